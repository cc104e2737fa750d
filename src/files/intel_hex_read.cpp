/*
 * Decodes one Intel HEX record per call: fields at fixed 1-based columns, a checksum over every
 * byte, then an action chosen by record type. The base address and the segment mode carry over
 * between calls in HexParseState.
 */
#include <algorithm>

#include "base/text_format.h"
#include "files/hex_parse.h"

namespace sparvane {

HexStep IntelLine(HexParseState& st, std::string_view s) {
  if (s.empty() || s[0] != ':') {
    return HexFail(st, HexStatus::kSyntax, 1, "record does not start with ':'");
  }
  uint8_t count, offHi, offLo, type;
  if (!HexByteAt(s, 2, count)) return HexSyntax(st, 2, 2, s, "byte count");
  if (!HexByteAt(s, 4, offHi) || !HexByteAt(s, 6, offLo)) return HexSyntax(st, 4, 4, s, "offset");
  if (!HexByteAt(s, 8, type)) return HexSyntax(st, 8, 2, s, "record type");
  // 255 is the largest count a byte can hold, so d always has room.
  uint8_t d[256];
  unsigned sum = count + offHi + offLo + type;
  for (unsigned i = 0; i < count; ++i) {
    const size_t pos = 10 + 2 * i;
    if (!HexByteAt(s, pos, d[i])) {
      return HexSyntax(st, pos, 2, s, Format("data byte %u", i + 1));
    }
    sum += d[i];
  }
  uint8_t check;
  const size_t checkPos = 10 + 2 * size_t{count};
  if (!HexByteAt(s, checkPos, check)) return HexSyntax(st, checkPos, 2, s, "checksum");
  sum += check;
  if ((sum & 0xFF) != 0) {
    // sum already includes check, so check - sum is the negated sum of the other bytes, the value
    // that would make the total zero.
    return HexFail(st, HexStatus::kChecksum, 0,
                   Format("record sum 0x%02X, checksum byte should be 0x%02X", sum & 0xFF,
                          (check - sum) & 0xFF));
  }
  const unsigned offset = offHi * 256u + offLo;
  switch (type) {
    case 0x00: {
      if (st.base >= st.img.addressLimit) {
        st.img.skippedBytes += count;
        return HexStep::kMore;
      }
      // In segment mode the offset wraps within the segment.
      const size_t first = st.segment ? std::min<size_t>(count, 0x10000 - offset) : count;
      if (!HexStore(st, st.base + offset, d, first)) return HexStep::kFail;
      if (!HexStore(st, st.base, d + first, count - first)) return HexStep::kFail;
      return HexStep::kMore;
    }
    case 0x01:
      return HexFinish(st);
    case 0x02:
    case 0x04:
      // The base comes from two data bytes; without them there is no base to
      // trust, and guessing one would put the data at the wrong address.
      if (count < 2) {
        return HexFail(st, HexStatus::kSyntax, 2, "an address record needs 2 data bytes");
      }
      st.segment = type == 0x02;
      // Type 02 scales the value by 16 and type 04 by 65536, so 0x1234 gives 0x12340 or
      // 0x12340000.
      st.base = (d[0] * 256u + d[1]) * uint64_t{type == 0x02 ? 16u : 65536u};
      return HexStep::kMore;
    // Type 03 (a start address) is accepted and ignored.
    case 0x03:
      return HexStep::kMore;
    default:
      return HexFail(st, HexStatus::kUnknownRecType, 0, Format("record type %02X", type));
  }
}

}  // namespace sparvane
