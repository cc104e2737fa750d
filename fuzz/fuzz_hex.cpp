// The HEX/S-record parser on arbitrary text, read both as package text and as a
// file; every image that loads must come back unchanged through StoreHex's text.
#include <stdio.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "files/hex_file.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void LoadAndRoundTrip(std::string_view text, uint32_t size, uint32_t imageStart) {
  sparvane::THexFile img(size);
  img.imageStart = imageStart;
  if (img.LoadHexText(text, "fuzz") != 0) {
    Check(!img.hexError.empty());
    return;
  }
  Check(img.usedPages > 0 && img.pageCount == static_cast<int>((size + 15) / 16));
  sparvane::THexFile back(size);
  Check(back.LoadHexText(img.HexText()) == 0);
  Check(back.data == img.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
  const std::string_view text(reinterpret_cast<const char*>(data), n);
  const uint32_t imageStart = n % 3 == 0 ? 0x20 : 0;
  // A small image reaches the address checks, a larger one the segment switches.
  LoadAndRoundTrip(text, 40, imageStart);
  LoadAndRoundTrip(text, 0x20010, imageStart);

  // The file reader on the same bytes.
  if (n > 0) {
    sparvane::THexFile img(0x20010);
    if (FILE* f = fmemopen(const_cast<uint8_t*>(data), n, "rb")) {
      const sparvane::HexResult r = img.ParseHex(f);
      Check(r.Ok() || !img.hexError.empty());
      fclose(f);
    }
  }
  return 0;
}
