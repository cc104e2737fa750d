// Package reader over arbitrary host bytes: Open (from memory, the same code
// as from a file), then every lookup and extraction the tree offers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "files/ridid.h"

namespace {

void ExtractAll(sparvane::CRidid& p, const sparvane::RIDID_FILE& dir, const std::string& path) {
  for (const sparvane::RIDID_FILE& e : dir.table) {
    const std::string name(e.Name());
    if (e.IsDir()) {
      p.FindDir(nullptr, path + "\\" + name);
      ExtractAll(p, e, path + "\\" + name);
    } else {
      p.Extract(path, name);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sparvane::CRidid p;
  int r = p.OpenMemory(data, size, false);
  if (r == 0 || r == 3) {
    sparvane::RIDID_FILE root = p.root;  // a copy: Extract may cache into the tree
    ExtractAll(p, root, "");
    p.FindFile("RIDID", "a\\b");
  }
  sparvane::CRidid skipped;
  skipped.OpenMemory(data, size, true);
  return 0;
}
