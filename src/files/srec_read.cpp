/*
 * Parses one S-record line into the shared HexParseState: the type digit fixes the address width,
 * and the count, address, data and checksum bytes are read and summed. A valid record then sets
 * the header, stores data, checks the record count or finishes the image.
 */
#include "base/text_format.h"
#include "files/hex_parse.h"

namespace sparvane {

HexStep SrecLine(HexParseState& st, std::string_view s) {
  // A line that does not start with 'S' is not a record, whatever follows.
  if (s.empty() || s[0] != 'S') {
    return HexFail(st, HexStatus::kSyntax, 1, "record does not start with 'S'");
  }
  if (s.size() < 2) {
    return HexFail(st, HexStatus::kSyntax, 2, "S type digit missing (the line ends)");
  }
  const char t = s[1];
  size_t addrBytes;
  // Address bytes by type: S0, S1, S5 and S9 two; S2 and S8 three; S3 and S7 four.
  switch (t) {
    case '0':
    case '1':
    case '5':
    case '9':
      addrBytes = 2;
      break;
    case '2':
    case '8':
      addrBytes = 3;
      break;
    case '3':
    case '7':
      addrBytes = 4;
      break;
    default:
      return HexFail(st, HexStatus::kSyntax, 2, "S type digit not accepted");
  }
  uint8_t count;
  // Positions are 1-based columns: 'S' at 1, the type at 2, the count at 3-4, the address from 5.
  if (!HexByteAt(s, 3, count)) return HexSyntax(st, 3, 2, s, "byte count");
  // The count covers address, data and checksum, so an S1 needs at least 3.
  if (count < addrBytes + 1) {
    return HexFail(st, HexStatus::kSyntax, 3,
                   Format("byte count %u leaves no room for the address and checksum", count));
  }
  unsigned sum = count;
  uint32_t address = 0;
  for (size_t j = 0; j < addrBytes; ++j) {
    uint8_t b;
    if (!HexByteAt(s, 5 + 2 * j, b)) return HexSyntax(st, 5, 2 * addrBytes, s, "address");
    address = address << 8 | b;
    sum += b;
  }
  const size_t dataCount = count - addrBytes - 1;
  const size_t dataPos = 5 + 2 * addrBytes;
  // At most 255 - addrBytes - 1 data bytes, so the buffer cannot overflow.
  uint8_t d[256];
  for (size_t i = 0; i < dataCount; ++i) {
    if (!HexByteAt(s, dataPos + 2 * i, d[i])) {
      return HexSyntax(st, dataPos + 2 * i, 2, s, Format("data byte %zu", i + 1));
    }
    sum += d[i];
  }
  uint8_t check;
  const size_t checkPos = dataPos + 2 * dataCount;
  if (!HexByteAt(s, checkPos, check)) return HexSyntax(st, checkPos, 2, s, "checksum");
  sum += check;
  // The checksum byte makes the low byte of the whole sum 0xFF; e.g. in S9030000FC, 0x03 + 0xFC =
  // 0xFF.
  if ((sum & 0xFF) != 0xFF) {
    return HexFail(st, HexStatus::kChecksum, 0,
                   Format("record sum 0x%02X, checksum byte should be 0x%02X", sum & 0xFF,
                          (check + 0xFF - sum) & 0xFF));
  }
  switch (t) {
    case '0':
      st.img.headerText.assign(reinterpret_cast<const char*>(d), dataCount);
      st.counter = 0;
      return HexStep::kMore;
    case '1':
    case '2':
    case '3':
      // S1 to S3 each add one to the count that an S5 checks.
      ++st.counter;
      return HexStore(st, address, d, dataCount) ? HexStep::kMore : HexStep::kFail;
    case '5':
      // A count that does not match means records were lost or added: the
      // file is wrong at the count field.
      if (address != st.counter) {
        return HexFail(st, HexStatus::kSyntax, 5,
                       Format("S5 record count %u, but %u data records since the last S0", address,
                              st.counter));
      }
      return HexStep::kMore;
    default:  // 7, 8, 9
      return HexFinish(st);
  }
}

}  // namespace sparvane
