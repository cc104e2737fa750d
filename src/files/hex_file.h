// A firmware image in memory: a flat byte array indexed by device address, 0xFF
// meaning nothing to program, read from Intel HEX or Motorola S-record text,
// written back as Intel HEX, and divided into pages for the upload job.
// Not thread-safe; one owner at a time (the channel's worker, or a private copy).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace sparvane {

enum class HexStatus : int {
  kOk = 0,
  kCantOpen,         // "LoadHex: Can't open file !"
  kNoMemory,         // "LoadHex: Not enought memory !"
  kFailAccess,       // "LoadHex: Fail access to file !"
  kUnexpectedEnd,    // "LoadHex: Unexpected end of file !"
  kAddressOverflow,  // "LoadHex: Address space overflow (line:%i) !"
  kChecksum,         // "LoadHex: Checksum error (line:%i) !"
  kUnknownRecType,   // "LoadHex: Unknown rectype (line:%i) !"
  kSyntax,           // "LoadHex: Error in file (line:%i, char:%i) !", S5 count mismatch too
  kPageNoMemory,     // "LoadHex: PageHex - Not enought memory !"
  kPageEmpty,        // "LoadHex: PageHex - Empty hex file !"
  kCantCreate,       // "StoreHex: Can't create file !"
  kWriteError,       // "StoreHex: error writing to hex file !"
};

// The outcome of a parse: the kind, the line (from 1; each 254-character piece
// of a longer line counts as a line), the character position (from 1) for
// syntax errors, and a detail in words ("" when there is none).
struct HexResult {
  HexStatus status = HexStatus::kOk;
  int line = 0;
  int column = 0;
  std::string reason;

  bool Ok() const { return status == HexStatus::kOk; }
};

// The operator's text for a result, without any detail ("" for kOk).
std::string HexSystemText(const HexResult& r);

class THexFile {
 public:
  THexFile() = default;
  explicit THexFile(uint32_t n);  // as AllocHex(n)
  THexFile(const THexFile&) = delete;
  THexFile& operator=(const THexFile&) = delete;

  // A fresh image of n bytes of 0xFF; imageStart := 0; pageUsed is kept.
  // 0, or 1 when the memory cannot be had (then there is no buffer, size 0).
  int AllocHex(uint32_t n);

  // Reads the image from an Intel HEX or S-record file (UTF-8 path) into the
  // allocated buffer and pages it with 16-byte pages. 0, or 1 with hexError:
  // the operator's text followed by " (path: detail)".
  int LoadHex(const std::string& path);

  // The same from text in memory, such as an extracted package entry, cut into
  // lines by the package's rules: a line ends at LF, NUL or after 254
  // characters, its CR and LF are dropped, and the text ends at its end, at a
  // NUL or at an empty line of a bare LF. `sourceName` goes into the detail.
  int LoadHexText(std::string_view text, std::string_view sourceName = {});

  // The parsers behind the two loads, without paging. ParseHex rewinds the
  // stream and reads it like a file in text mode (CR LF or LF). Both leave the
  // failure in hexError as well.
  HexResult ParseHex(std::FILE* stream);
  HexResult ParseHexText(std::string_view text);

  // Flags the pages of pageSize bytes that hold a byte other than 0xFF and
  // returns their number; -1 when the flags cannot be had or pageSize < 1.
  int PageHex(int pageSize);

  // Writes the image as Intel HEX with CR LF line ends. The text goes to a new
  // file beside `path` that is renamed over it once complete, so a failed or
  // interrupted store leaves the old file whole. 0, or 1 with hexError.
  int StoreHex(const std::string& path);

  // The text StoreHex writes. Addresses from 0x100000 on get extended linear
  // address records, which segment records cannot reach.
  std::string HexText() const;

  int format = 0;           // 0 not yet known, 1 Intel HEX, 2 Motorola S-record
  uint32_t imageStart = 0;  // bytes below it are set back to 0xFF after a load
  uint32_t size = 0;
  std::vector<uint8_t> data;  // `size` bytes; empty = no buffer
  int usedPages = 0;
  int pageCount = 0;
  int pageSize = 0;
  uint32_t addressLimit = 0;      // Intel HEX: data at a base at or above it is skipped
  std::vector<uint8_t> pageUsed;  // pageCount flags, 1 = the page holds data
  std::string headerText;         // data bytes of the last S0 record, raw
  std::string hexError;           // the last failure of a load or store

 private:
  template <class Reader>
  HexResult Parse(Reader& reader);
  int FinishLoad(const HexResult& r, std::string_view source);
  int SetError(const HexResult& r, std::string_view source);
};

}  // namespace sparvane
