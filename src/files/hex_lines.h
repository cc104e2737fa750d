// The lines of a firmware file as the image loader reads them: from a file or
// stream in text mode, read in blocks, or from text in memory by the package's
// rules. Each source says why it ended.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>
#include <vector>

#include "files/hex_file.h"

namespace sparvane {

// Characters of one line read at a time (the system's 255-byte buffer).
constexpr size_t kMaxHexLine = 254;

class HexLineSource {
 public:
  enum class End { kEnd, kError, kStopped, kBound };

  virtual ~HexLineSource() = default;
  // The next line, without its line end; false when the input has ended.
  virtual bool Next(std::string_view& line) = 0;

  End end = End::kEnd;
  int error = 0;  // errno for kError
};

// Lines as a file in text mode gives them: CR LF counts as LF, at most 254
// characters a read (a longer line comes in pieces, each a line), the line
// ends at its LF, which is removed, and, as in a C string, at a NUL.
class BlockLines : public HexLineSource {
 public:
  bool Next(std::string_view& line) override;

 protected:
  // Up to n bytes into p; 0 at the end of the input, after setting `end`
  // unless the input simply ended.
  virtual size_t Fill(char* p, size_t n) = 0;

 private:
  void Refill();

  std::vector<char> buf_ = std::vector<char>(size_t{1} << 16);
  size_t pos_ = 0;
  size_t len_ = 0;
  bool eof_ = false;
};

// A descriptor: a regular file read as it is, anything else (a FIFO, a device)
// waited on in short steps and read as far as THexFile::kMaxStreamText.
class DescriptorLines : public BlockLines {
 public:
  DescriptorLines(int fd, bool regular, const HexStop& stop)
      : fd_(fd), regular_(regular), stop_(stop) {}

 protected:
  size_t Fill(char* p, size_t n) override;

 private:
  int fd_;
  bool regular_;
  const HexStop& stop_;
  size_t total_ = 0;
};

// A stdio stream, read from where it stands.
class StreamLines : public BlockLines {
 public:
  explicit StreamLines(std::FILE* f) : f_(f) {}

 protected:
  size_t Fill(char* p, size_t n) override;

 private:
  std::FILE* f_;
};

// Text in memory by the rules for the package entry: characters up to LF, NUL
// or 254 of them; the text ends at its end, at a read that meets NUL first,
// and at a read that meets a bare LF first; CR and LF end the line's text.
class TextLines : public HexLineSource {
 public:
  explicit TextLines(std::string_view text) : t_(text) {}
  bool Next(std::string_view& line) override;

 private:
  std::string_view t_;
  size_t pos_ = 0;
};

}  // namespace sparvane
