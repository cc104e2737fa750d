/*
 * Turns a device head into display strings. MakeHeadTexts fills the hardware texts only when the
 * hardware table state is 0. It always sets a firmware verdict, and it fills the firmware texts
 * only for correct firmware. ConnectedStatus builds the status lines shown after a head read, and
 * they differ by run mode. The shared helpers render a fuse byte as bits, a command set level as a
 * name, and the note block as text.
 */
#include "window/head_text.h"

#include <algorithm>
#include <cstdio>

#include "base/text_format.h"
#include "jobs/identify.h"
#include "jobs/version_stamp.h"
#include "window/status_texts.h"

namespace sparvane {

namespace {

// Only an Atmel unit with this hardware key shows a calibration value.
constexpr uint16_t kCalibratedKey = 0x1088;

// Lock mode numbers of the two boot-lock pairs and of the lock pair.
int BootLockMode(int bits) {
  // A lookup on the low two bits: bits 0b10 give mode 2, and 0b00 give 3.
  static constexpr int kModes[4] = {3, 4, 2, 1};
  return kModes[bits & 3];
}
int LockMode(int bits) {
  static constexpr int kModes[4] = {3, 0, 2, 1};
  return kModes[bits & 3];
}

std::string AtmelProcessorText(const DeviceHead& h) {
  // Bits 5–4 and 3–2 of this byte are the two boot-lock pairs, and bits 1–0 are the lock pair. For
  // example, 0xFF shows BLB1=1, BLB0=1 and LB=1.
  const uint8_t lock = h.fuseBytes[1];
  return Format("0x%02x - %s /pagesize: %i/", h.processorType, h.processorName.c_str(),
                h.pageSize) +
         Format("  (Lock fuse:BLB1=%i  BLB0=%i   LB=%i)", BootLockMode(lock >> 4),
                BootLockMode(lock >> 2), LockMode(lock)) +
         "[0-FL]" + FormatBits(h.fuseBytes[0]) + "[1-Lock]" + FormatBits(h.fuseBytes[1]) +
         "[2-FE]" + FormatBits(h.fuseBytes[2]) + "[3-FH]" + FormatBits(h.fuseBytes[3]);
}

std::string IdentProcessorText(const DeviceHead& h) {
  std::string text = Format("0x%02x(0x%02x) - %s /pagesize: %i/", h.processorType, h.deviceId,
                            h.processorName.c_str(), h.pageSize);
  switch (h.family) {
    case FAMILY_DSPIC30F:
      text +=
          Format("  (Lock fuse:GCP=%i  GWRP=%i)", (h.fuseBytes[10] >> 1) & 1, h.fuseBytes[10] & 1);
      break;
    case FAMILY_SH2:
      text += (h.fuseBytes[0] & 0x80) ? "  (Flash write enabled)" : "  (Flash write DISABLED !)";
      break;
    default:
      text += "  (TODO fuses info)";
      break;
  }
  return text;
}

std::string HwKeyText(const DeviceHead& h) {
  if (h.family != FAMILY_ATMEL || h.hardwareKey != kCalibratedKey)
    return Format("0x%04x - %s", h.hardwareKey, h.hardwareName.c_str());
  const uint8_t c = h.info[INFO_CALIBRATION];
  // A calibration counts only when the complement byte is its exact inverse and the value is
  // neither 0 nor 0xFF. For example, 0x5A with 0xA5 shows "calib=90".
  if (c == (h.info[INFO_CALIBRATION_COMPLEMENT] ^ 0xFF) && c != 0xFF && c != 0)
    return Format("0x%04x - %s (calib=%i)", h.hardwareKey, h.hardwareName.c_str(), c);
  return Format("0x%04x - %s (not valid calib)", h.hardwareKey, h.hardwareName.c_str());
}

std::string BootLengthText(const DeviceHead& h) {
  // The boot length counts 256-byte units for Atmel and SH2 and 128-word units otherwise. For
  // example, 8 shows "2048 bytes", and 4 of 64 pages shows 6%.
  if (h.family == FAMILY_ATMEL) return Format("%i bytes", h.bootLength * 256);
  // A table with no flash pages passes the head's checks only with a zero
  // boot length; show that as 0 % rather than divide by zero.
  const int percent = h.flashPages == 0 ? 0 : h.bootLength * 100 / h.flashPages;
  if (h.family == FAMILY_SH2) return Format("%i bytes (%i%%)", h.bootLength * 256, percent);
  return Format("%i words (%i%%)", h.bootLength * 128, percent);
}

uint32_t ProgrammedTime(const DeviceHead& h) {
  const uint8_t* p = &h.info[INFO_PROGRAMMED_TIME];
  // Little-endian, with the top byte widened before its 24-bit shift.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void FillHardware(const DeviceHead& h, HeadTexts& t) {
  // A negative level is treated as 0 only for the flag tests. The name still gets the raw level.
  const int level = h.commandSetLevel < 0 ? 0 : h.commandSetLevel;
  t.processor = h.family == FAMILY_ATMEL ? AtmelProcessorText(h) : IdentProcessorText(h);
  t.customer = Format("0x%02x - '%c'", h.customerCode, CustomerChar(h.customerCode));
  t.hwKey = HwKeyText(h);
  t.blLength = BootLengthText(h);
  t.blVersion = Format("0x%02x (%s command set)", h.commandSetByte,
                       CommandSetName(h.commandSetLevel, h.family).c_str());
  t.viaTunnel = h.closeSequence;
  if (t.viaTunnel) t.blLength += "\t\t\t\t(CONNECTED VIA TUNNEL)";
  t.highSpeed = (level & COMMAND_SET_HS) != 0;
  // The button is offered when the command set allows a tunnel or one is already open, and its
  // text follows which of the two holds.
  if ((level & COMMAND_SET_TUNNEL) != 0 || h.closeSequence)
    t.tunnelButton = h.closeSequence ? "END TUNNEL" : "TUNNEL";
}

void FillFirmware(const DeviceHead& h, HeadTexts& t) {
  // 255 means empty, 1 to 254 means corrupted, and any other nonzero value is unknown. None of
  // these show the firmware fields.
  if (h.firmwareState != 0) {
    if (h.firmwareState == 255)
      t.verdict = "---EMPTY---";
    else if (h.firmwareState > 0 && h.firmwareState < 255)
      t.verdict = "---CORRUPTED---";
    else
      t.verdict = "---unknown---";
    return;
  }
  t.verdict = "---CORRECT---";
  t.firmwareShown = true;
  t.boot = h.bootState() == kStableFirmware ? "Go to run (stable HEX loaded)"
                                            : "Stay in boot (no stable HEX)";
  SerialNumber serial;
  std::copy_n(&h.info[INFO_SERIAL_NUMBER], serial.size(), serial.begin());
  t.serial = SerialText(serial);
  t.lastProg = TimeText(ProgrammedTime(h));
  VersionStamp stamp;
  std::copy_n(&h.info[INFO_HEX_STAMP], stamp.size(), stamp.begin());
  t.verHex = StampText(stamp);
  t.note = NoteText(h.note);
}

}  // namespace

std::string FormatBits(uint8_t b) {
  // Most significant bit first, with the nibbles split by an underscore and two trailing spaces as
  // a field separator. For example, 0xA5 gives "1010_0101  ".
  return Format("%i%i%i%i_%i%i%i%i  ", b >> 7 & 1, b >> 6 & 1, b >> 5 & 1, b >> 4 & 1, b >> 3 & 1,
                b >> 2 & 1, b >> 1 & 1, b & 1);
}

std::string CommandSetName(int level, int family) {
  switch (level) {
    case 0:
      return "BASIC";
    case COMMAND_SET_ADVANCED:
      return "ADVANCED";
    case COMMAND_SET_ADVANCED_REV:
      return "ADVANCED REV";
    case COMMAND_SET_ADVANCED | COMMAND_SET_HS:
      return "ADVANCED HS";
    case COMMAND_SET_ADVANCED_REV | COMMAND_SET_HS:
      return "ADVANCED REV HS";
    case COMMAND_SET_ADVANCED_REV | COMMAND_SET_HS | COMMAND_SET_TUNNEL:
      // For Atmel units this full combination is reported as unknown.
      return family == FAMILY_ATMEL ? "unknown" : "ADVANCED REV HS+TUNNEL";
    default:
      return "unknown";
  }
}

std::string NoteText(const std::array<uint8_t, kNoteSize>& note) {
  std::string text;
  bool skipped = false;
  for (uint8_t b : note) {
    // Each run of 0x00 or 0xFF bytes becomes one "~" before the next printed byte, and a trailing
    // run leaves nothing. For example, 'A', 0xFF, 0xFF, 'B', 0x00 gives "A~B", and a leading run
    // gives a leading "~".
    if (b == 0x00 || b == 0xFF) {
      skipped = true;
      continue;
    }
    if (skipped) text += '~';
    skipped = false;
    text += static_cast<char>(b);
  }
  return text;
}

HeadTexts MakeHeadTexts(const DeviceHead& head) {
  HeadTexts t;
  if (head.hwTableState == 0) FillHardware(head, t);
  FillFirmware(head, t);
  return t;
}

std::vector<StatusLine> ConnectedStatus(const DeviceHead& head, int runMode) {
  const StatusLine kConnected{"Ignition connected", StatusTone::kPlain};
  // Run mode 1 gets only the plain line. Mode 2 tests only the low two fuse-error bits, while the
  // normal mode flags any nonzero bits.
  if (runMode == 1) return {kConnected};
  std::vector<StatusLine> lines;
  if (runMode == 2) {
    lines.push_back({"Ignition connected - OK", StatusTone::kGood});
    if (head.locked == 0) lines.push_back({text::kNotLocked, StatusTone::kWarning});
    if (head.fuseErrors & 3)
      lines.push_back({"Ignition connected - Fuse JTAG or BOD error", StatusTone::kError});
    return lines;
  }
  lines.push_back(kConnected);
  if (head.locked == 0) lines.push_back({text::kNotLocked, StatusTone::kWarning});
  if (head.fuseErrors != 0)
    lines.push_back({"Ignition connected - Fuse error", StatusTone::kError});
  return lines;
}

}  // namespace sparvane
