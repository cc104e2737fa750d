// A firmware image in memory: a flat byte array indexed by device address, 0xFF
// meaning nothing to program, read from Intel HEX or Motorola S-record text,
// written back as Intel HEX, and divided into pages for the upload job.
// Not thread-safe; one owner at a time (the channel's worker, or a private copy).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sparvane {

class CRidid;
class HexLineSource;

// Where LoadHex reads an image from: a file, or an entry of a package (the
// firmware a special updater carries). A path converts to its file.
struct FirmwareSource {
  FirmwareSource(std::string file) : name(std::move(file)) {}
  FirmwareSource(const char* file) : name(file) {}
  FirmwareSource(const std::filesystem::path& file) : name(file.string()) {}
  // The entry `entry` in the folder `dir` of `package`; without a package (the
  // program carries none) the load fails as for a missing entry.
  static FirmwareSource Packaged(std::shared_ptr<CRidid> package, std::string dir,
                                 std::string entry);

  std::string name;  // the file, or the package's entry
  std::shared_ptr<CRidid> package;
  std::string dir;
  bool packaged = false;  // read the entry `name` of `package`, not a file
};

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
  kInterrupted,      // "LoadHex: Interrupted !"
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

// Asked between blocks of input: true stops a load with kInterrupted.
using HexStop = std::function<bool()>;

class THexFile {
 public:
  THexFile() = default;
  explicit THexFile(uint32_t n);  // as AllocHex(n)
  THexFile(const THexFile&) = delete;
  THexFile& operator=(const THexFile&) = delete;

  // A fresh image of n bytes of 0xFF; imageStart := 0; pageUsed is kept.
  // 0, or 1 when the memory cannot be had (then there is no buffer, size 0).
  int AllocHex(uint32_t n);
  // An image of n bytes whose buffers reach only as far as the data loaded
  // into it: `data` and `pageUsed` may be shorter than size and pageCount, and
  // what lies beyond them is 0xFF and unused (Byte, PageUsed). For callers
  // that want room for any file without paying for it. 0 (nothing is
  // allocated yet).
  int ReserveHex(uint32_t n);

  // Reads the image from an Intel HEX or S-record file (UTF-8 path) or a
  // package entry into the allocated buffer and pages it with 16-byte pages.
  // 0, or 1 with hexError and hexDetail; an entry the package does not hold is
  // the memory failure. A file that is not a regular file (a FIFO, a device)
  // is read as far as kMaxStreamText; opening it does not wait for a writer.
  // `stop` is asked between blocks and while waiting for input.
  int LoadHex(const FirmwareSource& source, const HexStop& stop = {});

  // The same from text in memory, such as an extracted package entry, cut into
  // lines by the package's rules: a line ends at LF, NUL or after 254
  // characters, its CR and LF are dropped, and the text ends at its end, at a
  // NUL or at an empty line of a bare LF. `sourceName` goes into the detail.
  int LoadHexText(std::string_view text, std::string_view sourceName = {});

  // The parsers behind the two loads, without paging. ParseHex rewinds the
  // stream and reads it like a file in text mode (CR LF or LF). Both leave the
  // failure in hexError and hexDetail as well.
  HexResult ParseHex(std::FILE* stream);
  HexResult ParseHexText(std::string_view text);

  // Flags the pages of pageSize bytes that hold a byte other than 0xFF and
  // returns their number; -1 when the flags cannot be had or pageSize < 1.
  int PageHex(int pageSize);

  // Writes the image as Intel HEX with CR LF line ends. A regular file is
  // written beside `path` and renamed over it once complete, so a failed or
  // interrupted store leaves the old file whole; a FIFO or a device is written
  // in place. 0, or 1 with hexError.
  int StoreHex(const std::string& path);

  // The text StoreHex writes. Addresses from 0x100000 on get extended linear
  // address records, which segment records cannot reach.
  std::string HexText() const;

  // The byte at a device address below size (0xFF beyond the loaded data).
  uint8_t Byte(uint32_t address) const {
    return address < data.size() ? data[address] : uint8_t{0xFF};
  }
  // The flag of page k below pageCount.
  bool PageUsed(int k) const {
    return k >= 0 && static_cast<size_t>(k) < pageUsed.size() && pageUsed[k] != 0;
  }

  // What a load reads at most from an input that is not a regular file: more
  // text than the largest image needs.
  static constexpr size_t kMaxStreamText = size_t{64} << 20;

  int format = 0;           // 0 not yet known, 1 Intel HEX, 2 Motorola S-record
  uint32_t imageStart = 0;  // bytes below it are set back to 0xFF after a load
  uint32_t size = 0;
  std::vector<uint8_t> data;  // `size` bytes (ReserveHex: as far as loaded); empty = no buffer
  int usedPages = 0;
  int pageCount = 0;
  int pageSize = 0;
  uint32_t addressLimit = 0;      // Intel HEX: data at a base at or above it is skipped
  std::vector<uint8_t> pageUsed;  // pageCount flags, 1 = the page holds data
  std::string headerText;         // data bytes of the last S0 record, raw
  std::string hexError;           // the operator's text of the last failure of a load or store
  std::string hexDetail;          // what went wrong there, in words ("" when nothing to add)
  uint32_t skippedBytes = 0;      // Intel HEX data bytes the last load skipped (addressLimit)
  bool reserved = false;          // the buffers grow with the data (ReserveHex)

 private:
  HexResult ParseFrom(HexLineSource& lines);
  int FinishLoad(const HexResult& r, std::string_view source);
  int SetError(const HexResult& r, std::string_view source);
};

}  // namespace sparvane
