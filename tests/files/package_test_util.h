// Helpers of the package and settings tests: a temporary folder, whole-file
// reads and writes, and a package writer of the tests' own that lays the
// documented format out by hand (it shares no code with CRidid).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file_contents.h"
#include "temp_dir.h"

namespace sparvane::testing {

using Bytes = std::vector<uint8_t>;

inline void WriteAll(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline void WriteText(const std::string& path, const std::string& s) {
  WriteAll(path, Bytes(s.begin(), s.end()));
}

inline uint16_t Le16(const Bytes& b, size_t at) {
  return uint16_t(b.at(at) | b.at(at + 1) << 8);
}
inline uint32_t Le32(const Bytes& b, size_t at) {
  return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
         uint32_t(b.at(at + 3)) << 24;
}
inline uint64_t Le64(const Bytes& b, size_t at) {
  return uint64_t(Le32(b, at)) | uint64_t(Le32(b, at + 4)) << 32;
}
inline void SetLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + size_t(i)) = uint8_t(v >> (8 * i));
}
inline void SetLe16(Bytes& b, size_t at, uint16_t v) {
  b.at(at) = uint8_t(v);
  b.at(at + 1) = uint8_t(v >> 8);
}

// The 32 bytes in front of every package.
inline Bytes Magic() {
  const char text[] = "##RIDID_HEADER##";
  Bytes m(text, text + 16);
  for (uint8_t b : {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D,
                    0x2E, 0x3A, 0x3E}) {
    m.push_back(b);
  }
  return m;
}

// Field offsets of a 79-byte entry record.
enum : size_t {
  kRecName = 0,
  kRecOffset = 53,
  kRecSize = 57,
  kRecPacked = 61,
  kRecTime = 65,
  kRecFlags = 73,
  kRecMemRef = 75,
  kRecLen = 79
};

// One entry of a hand-made package.
struct Node {
  std::string name;
  bool dir = false;
  std::vector<Node> children;
  Bytes stored;         // file: the bytes as they lie in the package
  uint32_t size = 0;    // file: unpacked length
  uint32_t packed = 0;  // file: zlib stream length, 0 = raw
  uint64_t time = 0;
  uint32_t offset = 0;  // set by LayOut

  static Node File(std::string n, Bytes raw, uint64_t t = 0) {
    Node f;
    f.name = std::move(n);
    f.size = uint32_t(raw.size());
    f.stored = std::move(raw);
    f.time = t;
    return f;
  }
  static Node Dir(std::string n, std::vector<Node> kids = {}) {
    Node d;
    d.name = std::move(n);
    d.dir = true;
    d.children = std::move(kids);
    return d;
  }
};

inline Bytes Record(const Node& n) {
  Bytes r(kRecLen, 0);
  std::memcpy(r.data(), n.name.data(), std::min<size_t>(n.name.size(), 52));
  SetLe32(r, kRecOffset, n.offset);
  SetLe32(r, kRecSize, n.dir ? 1580 : n.size);
  SetLe32(r, kRecPacked, n.dir ? 0 : n.packed);
  for (int i = 0; i < 8; ++i) r[kRecTime + size_t(i)] = uint8_t(n.time >> (8 * i));
  SetLe16(r, kRecFlags, n.dir ? uint16_t(0x8000 | n.children.size()) : 0);
  return r;
}

inline uint32_t LayOut(Node& n, uint32_t pos) {
  n.offset = pos;
  if (!n.dir) return pos + uint32_t(n.stored.size());
  pos += uint32_t(n.children.size() * kRecLen);
  for (Node& c : n.children) pos = LayOut(c, pos);
  return pos;
}

inline void Emit(const Node& n, Bytes& out) {
  if (!n.dir) {
    out.insert(out.end(), n.stored.begin(), n.stored.end());
    return;
  }
  for (const Node& c : n.children) {
    Bytes r = Record(c);
    out.insert(out.end(), r.begin(), r.end());
  }
  for (const Node& c : n.children) Emit(c, out);
}

// Magic, root record and body of a package whose root holds `entries`.
inline Bytes BuildPackage(std::vector<Node> entries) {
  Node root = Node::Dir("", std::move(entries));
  LayOut(root, 79);
  Bytes out = Magic();
  Bytes r = Record(root);
  out.insert(out.end(), r.begin(), r.end());
  Emit(root, out);
  return out;
}

// `host` bytes, zeros up to a multiple of 256, then the package.
inline Bytes Append(Bytes host, const Bytes& package) {
  host.resize((host.size() + 255) / 256 * 256, 0);
  host.insert(host.end(), package.begin(), package.end());
  return host;
}

}  // namespace sparvane::testing
