/*
 * Reads a unit's head into DeviceHead. The GET_HW_T reply picks the path: a one-byte reply goes to
 * the Atmel table read, and a longer one is an identification record for the other families.
 * Either path fills the memory map, info block and note through ReadDevice. ReadHead then derives
 * the command-set level, names the processor and hardware, rates the info block and sizes the
 * channel's hex image. It reads fuses when the level allows and, on Atmel, copies the bootloader
 * and checks it against reference HEX files.
 */
#include "jobs/read_head.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/own_executable.h"
#include "jobs/fuse_rules.h"
#include "jobs/identify.h"
#include "jobs/info_layout.h"
#include "jobs/memory_layouts.h"

namespace sparvane {

namespace {

using frame::GET_DATA;
using frame::kReadPage;
using frame::NOP;

// The read sequence: address, load the page, address again, the bytes.
int ReadDevice(CBLAchan& ch, int address, int count, uint8_t* out) {
  // The first of the four commands that fails ends the read with 1 and leaves `out` untouched.
  if (ch.SetAddress(address) != 0 || ch.SendCmd(NOP | kReadPage) != 0 ||
      ch.SetAddress(address) != 0 || ch.SendCmd8(GET_DATA, static_cast<uint32_t>(count)) != 0) {
    return 1;
  }
  // A short answer would leave stale bytes in the head.
  if (ch.ReplyShort(count, address)) return 1;
  std::copy(ch.rxData, ch.rxData + count, out);
  return 0;
}

// Example: type 130 gives SH-2. Any type outside 96..175 counts as Atmel, and FamilyLayoutOf then
// lays it out with its last row.
int FamilyOfType(int type) {
  if (type >= 96 && type <= 127) return FAMILY_DSPIC30F;
  if (type >= 128 && type <= 159) return FAMILY_SH2;
  if (type >= 160 && type <= 175) return FAMILY_SAMC;
  return FAMILY_ATMEL;
}

// Stores the state in the head whatever it is. 0 passes. 255 reports an empty table and any other
// state a corrupted one, both returning 1.
int HwTableFail(CBLAchan& ch, int state) {
  ch.head.hwTableState = state;
  if (state == 0) return 0;
  ch.traceText = state == 255 ? "HW table is empty" : "HW table is corrupted";
  return 1;
}

// `e` is the reply byte * 512 + 256, and the six-byte table sits at e + 250. A table of all 0xFF
// reads as empty (255); a boot length above 32 reads as corrupted (8).
int ReadAtmel(CBLAchan& ch, int e) {
  DeviceHead& h = ch.head;
  h.flashSize = e;
  uint8_t t[6];
  if (ReadDevice(ch, e + 250, 6, t) != 0) return 1;
  h.commandSetByte = t[0];
  h.bootLength = t[1];
  h.hardwareKey = static_cast<uint16_t>(t[2] | t[3] << 8);
  h.customerCode = t[4];
  h.processorType = t[5];
  bool empty = std::all_of(t, t + 6, [](uint8_t b) { return b == 0xFF; });
  if (HwTableFail(ch, empty ? 255 : h.bootLength > 32 ? 8 : 0) != 0) return 1;

  // Example: e 32512 and boot length 4 give length 1024 and bootStart 31744. The info block ends
  // at bootStart. The note ends at the info block, except for processor types 21 and 25, whose
  // note lies 256 below bootStart. The image runs from 0 up to the note.
  int length = h.bootLength * 256;
  h.bootStart = e + 256 - length;
  h.infoAddress = h.bootStart - INFO_SIZE;
  h.noteAddress = (h.processorType == 21 || h.processorType == 25) ? h.bootStart - 256
                                                                   : h.infoAddress - kNoteSize;
  h.imageSize = h.noteAddress;
  h.imageStart = 0;
  h.protectedStart = h.bootStart;
  h.protectedEnd = e;
  if (ReadDevice(ch, h.infoAddress, INFO_SIZE, h.info.data()) != 0) return 1;
  return ReadDevice(ch, h.noteAddress, kNoteSize, h.note.data());
}

// The memory map of a family's row for a unit with `flash` bytes of flash.
void ApplyLayout(DeviceHead& h, const FamilyLayout& l, int flash) {
  // Each sentinel is resolved from the fields set before it, so this order matters. Example: flash
  // 0x10000 and boot length 8 give bootStart 0xF800; the info block lies below it and the note 256
  // below that. Any imageSize other than kToNote becomes the whole flash.
  h.bootStart = l.bootStart == kAtTop ? flash - h.bootLength * 256 : l.bootStart;
  const int infoSize = l.wordInfo ? kWordInfoSize : INFO_SIZE;
  h.infoAddress = l.infoAddress == kUnderBoot ? h.bootStart - infoSize : l.infoAddress;
  h.noteAddress = l.noteAddress == kUnderInfo ? h.infoAddress - 256 : l.noteAddress;
  h.imageStart = l.imageStart;
  h.imageSize = l.imageSize == kToNote ? h.noteAddress : flash;
  h.protectedStart = l.protectedStart == kAtBoot ? h.bootStart : l.protectedStart;
  h.protectedEnd = l.protectedEnd == kToEnd ? flash : l.protectedEnd;
}

int ReadOther(CBLAchan& ch, int flash) {
  DeviceHead& h = ch.head;
  const auto& r = h.identRecord;
  // The record is little-endian: pages in bytes 0-1, key in 4-5, device id word in 10-11. Byte 6
  // is not read here.
  h.flashPages = static_cast<uint16_t>(r[0] | r[1] << 8);
  h.commandSetByte = r[2];
  h.bootLength = r[3];
  h.hardwareKey = static_cast<uint16_t>(r[4] | r[5] << 8);
  h.customerCode = r[7];
  h.processorType = r[8];
  h.deviceId = r[9];
  h.deviceIdWord = static_cast<uint16_t>(r[10] | r[11] << 8);
  h.flashSize = flash;
  // There is no empty-table case on this path. Example: 200 pages with boot length 101 is
  // corrupted (8), since the bootloader would take more than half the pages.
  bool corrupted = h.bootLength > 128 || h.flashPages < 2 * h.bootLength;
  if (HwTableFail(ch, corrupted ? 8 : 0) != 0) return 1;

  const FamilyLayout& layout = FamilyLayoutOf(h.family);
  ApplyLayout(h, layout, flash);
  // Word-layout families keep kWordInfoSize stored bytes, which DecodeWordInfo unpacks into
  // h.info. The other families keep INFO_SIZE plain bytes.
  if (layout.wordInfo) {
    uint8_t stored[kWordInfoSize];
    if (ReadDevice(ch, h.infoAddress, kWordInfoSize, stored) != 0) return 1;
    DecodeWordInfo(stored, h.info);
  } else if (ReadDevice(ch, h.infoAddress, INFO_SIZE, h.info.data()) != 0) {
    return 1;
  }
  // Without a note the head holds zeros rather than an earlier unit's note.
  if (!layout.hasNote) {
    h.note.fill(0);
    return 0;
  }
  return ReadDevice(ch, h.noteAddress, kNoteSize, h.note.data());
}

// Low bits 10 give advanced, anything else basic. On SH-2 and SAM C, a byte above 18 replaces this
// with ADVANCED_REV and 48 or more adds the tunnel. Bit 8 adds HS on every family. Example: 26
// gives ADVANCED_REV + HS on SH-2 and ADVANCED + HS on Atmel.
int LevelOfCommandSet(int family, uint8_t v) {
  int level = (v & 3) == 2 ? COMMAND_SET_ADVANCED : COMMAND_SET_BASIC;
  if (family == FAMILY_SH2 || family == FAMILY_SAMC) {
    if (v > 18) level = COMMAND_SET_ADVANCED_REV;
    if (v & 8) level += COMMAND_SET_HS;
    if (v >= 48) level += COMMAND_SET_TUNNEL;
    return level;
  }
  if (v & 8) level += COMMAND_SET_HS;
  return level;
}

bool OutOfRange(uint8_t b, int lo, int hi) {
  return b != 0xFF && (b < lo || b > hi);
}

// Returns 255 for an all-erased block, else a bit set: 1 boot state not stable, 2 reserved flag
// above 1, 4 a serial time field out of range, 8 a programming time below 1000000000, 16 a bad hex
// stamp. FinishBoot makes a new serial number when bit 4 is set.
int FirmwareState(const DeviceHead& h) {
  const auto& i = h.info;
  if (std::all_of(i.begin(), i.end(), [](uint8_t b) { return b == 0xFF; })) return 255;
  int state = 0;
  if (i[INFO_BOOT_STATE] != 0xFF && i[INFO_BOOT_STATE] != kStableFirmware) state |= 1;
  uint8_t reserved = i[INFO_RESERVED_FLAG];
  if (reserved != 0xFF && reserved > 1) state |= 2;
  const uint8_t* s = &i[INFO_SERIAL_NUMBER];  // random, level, sec, min, hour, day, month, year
  if (OutOfRange(s[7], 10, 100) || OutOfRange(s[6], 1, 12) || OutOfRange(s[5], 1, 31) ||
      OutOfRange(s[4], 0, 23) || OutOfRange(s[3], 0, 59) || OutOfRange(s[2], 0, 59)) {
    state |= 4;
  }
  uint32_t t = i[INFO_PROGRAMMED_TIME] | i[INFO_PROGRAMMED_TIME + 1] << 8 |
               i[INFO_PROGRAMMED_TIME + 2] << 16 | uint32_t{i[INFO_PROGRAMMED_TIME + 3]} << 24;
  if (t != 0xFFFFFFFF && t < 1000000000) state |= 8;
  const uint8_t* v = &i[INFO_HEX_STAMP];  // letter, day, month, year
  if (OutOfRange(v[3], 6, 100) || OutOfRange(v[2], 1, 12) || OutOfRange(v[1], 1, 31) ||
      (v[0] != 0xFF && !(v[0] & 0x40))) {
    state |= 16;
  }
  return state;
}

void AtmelFuseChecks(DeviceHead& h) {
  // The unit counts as locked when lock bits 0 and 1 are both 0.
  h.locked = (h.fuseBytes[FUSE_LOCK] & 3) == 0;
  h.fuseErrors = AtmelFuseErrors(h.processorType, h.fuseBytes.data());
}

void SamcFuseChecks(DeviceHead& h) {
  const auto& u = h.fuseBytes;
  h.locked = u[8] & 1;
  // Only type 160 has its fuses judged. Example: u[0] & 7 = 5 selects 0x400, which matches only
  // boot length 4; otherwise bit 4 is set. Only EEPROM field 7 (size 0) avoids bit 8.
  if (h.processorType != 160) return;
  static constexpr int kBootProtection[8] = {0x8000, 0x4000, 0x2000, 0x1000,
                                             0x800,  0x400,  0x200,  0};
  static constexpr int kEepromSize[8] = {0x4000, 0x2000, 0x1000, 0x800, 0x400, 0x200, 0x100, 0};
  int e = 0;
  if (kBootProtection[u[0] & 7] != h.bootLength * 256) e |= 4;
  if (kEepromSize[(u[0] >> 4) & 7] != 0) e |= 8;
  // Levels 24..48 pass, 18..23 set 0x80, and below 18 set both 2 and 0x80.
  int bod = u[1] & 0x3F;
  if (bod < 18) e |= 2;
  if (bod < 24 || bod > 48) e |= 0x80;
  if (u[1] & 0x40) e |= 2;
  int action = (u[1] >> 7 & 1) | (u[2] & 1) << 1;
  if (action != 1) e |= 2;
  if (!(u[5] & 2)) e |= 0x80;
  if (u[3] & 0x0C) e |= 0x10;
  if ((u[6] | u[7] << 8) != 0xFFFF) e |= 0x20;
  h.fuseErrors = static_cast<uint8_t>(e);
}

int ReadFuses(CBLAchan& ch) {
  DeviceHead& h = ch.head;
  if (ch.SendCmd(frame::RD_FUSES) != 0) return 1;
  // Each fuse count is indexed by the family's value and capped at the reply length. Bytes past
  // the reply keep the 0xFF fill.
  static constexpr int kFuseBytes[4] = {8, 16, 1, 9};
  h.fuseCount = std::min(ch.rxLength, kFuseBytes[h.family]);
  h.fuseBytes.fill(0xFF);
  std::copy(ch.rxData, ch.rxData + h.fuseCount, h.fuseBytes.begin());
  switch (h.family) {
    case FAMILY_ATMEL:
      AtmelFuseChecks(h);
      break;
    case FAMILY_DSPIC30F:
      // SH-2 sets no lock state here and keeps the 1 set by ReadHead.
      h.locked = !(h.fuseBytes[10] & 2);
      break;
    case FAMILY_SAMC:
      SamcFuseChecks(h);
      break;
    default:
      break;
  }
  return 0;
}

std::string ExecutableDir() {
  const std::string exe = OwnExecutablePath();
  return exe.empty() ? std::string(".") : std::filesystem::path(exe).parent_path().string();
}

// Reference names are matched without regard to case: installations carry
// "0X1042-....HEX" as well as "0x1042-....hex".
bool IsReferenceFor(const std::string& name, const char* prefix) {
  // The name must be at least the prefix plus four characters long, start with the prefix and end
  // in ".hex", ignoring case.
  auto equal = [](const std::string_view a, const std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) ==
             std::tolower(static_cast<unsigned char>(y));
    });
  };
  const std::string_view n = name;
  const std::string_view p = prefix;
  return n.size() >= p.size() + 4 && equal(n.substr(0, p.size()), p) &&
         equal(n.substr(n.size() - 4), ".hex");
}

// -1 pass, 0 fail: the unit's bootloader against the reference images for its key.
int VerifyBootloader(CBLAchan& ch) {
  // Passes when any loaded reference equals the copy over its length, or when no reference loads
  // at all. It fails only when at least one reference loaded and every one differed. Files that
  // fail to load are not counted.
  const DeviceHead& h = ch.head;
  const std::string dir =
      ch.referenceDir.empty() ? ReferenceDirFor(ExecutableDir()) : ch.referenceDir;
  char prefix[16];
  // Key 0x1042 gives "0x1042-".
  std::snprintf(prefix, sizeof prefix, "0x%04x-", h.hardwareKey);
  int length = std::min(h.bootLength * 256, h.bootCopyLength);
  int differing = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!IsReferenceFor(entry.path().filename().string(), prefix)) continue;
    THexFile reference(static_cast<uint32_t>(h.bootStart + h.bootLength * 256));
    if (reference.LoadHex(entry.path()) != 0) continue;
    if (std::equal(h.bootCopy.begin(), h.bootCopy.begin() + length,
                   reference.data.begin() + h.bootStart)) {
      return -1;
    }
    ++differing;
  }
  return differing == 0 ? -1 : 0;
}

int CheckAtmelBootloader(CBLAchan& ch) {
  DeviceHead& h = ch.head;
  int length = h.bootLength * 256;
  // Pages fill bootCopy up to kBootCopySize and up to what each reply brought. A stop returns
  // before verification with the copy cut short.
  for (int a = h.bootStart; a < h.bootStart + length; a += h.pageSize) {
    if (ch.StopRequested()) return 0;
    if (ch.ReadPageData(a, h.pageSize) != 0) return 1;
    int o = a - h.bootStart;
    if (o > kBootCopySize - 1) break;
    int n = std::min({h.pageSize, kBootCopySize - o, ch.rxLength});
    std::copy(ch.rxData, ch.rxData + n, h.bootCopy.begin() + o);
    h.bootCopyLength += n;
  }
  // Firmware state 0 with a serial year byte below 18 clears the copy, which skips verification.
  if (h.firmwareState == 0 && h.info[INFO_SERIAL_NUMBER + 7] < 18) h.bootCopyLength = 0;
  if (h.bootCopyLength > 0 && VerifyBootloader(ch) == 0) return 3;
  return 0;
}

}  // namespace

std::string ReferenceDirFor(const std::string& exeDir) {
  const std::string beside = exeDir + "/TESTBL";
  std::error_code ec;
  // An is_directory error counts as no directory, so the installed path is used.
  if (std::filesystem::is_directory(beside, ec)) return beside;
  return exeDir + "/" + SPARVANE_REFERENCE_FROM_BIN;
}

int ReadHead(CBLAchan& ch) {
  DeviceHead& h = ch.head;
  // These fields start as unknown (-1) so that an early failure leaves no values from a previous
  // read.
  h.hwTableState = h.firmwareState = h.commandSetLevel = -1;
  h.flashSize = 0;
  h.locked = 1;
  h.fuseErrors = 0;
  h.bootCopyLength = 0;

  if (ch.SendCmd(frame::GET_HW_T) != 0) return 1;
  int replyLength = ch.rxLength;
  std::array<uint8_t, 256> reply{};
  std::copy(ch.rxData, ch.rxData + replyLength, reply.begin());

  // The tunnel probe: a unit reached through another answers with two bytes.
  h.closeSequence = false;
  // The probe's own result is ignored, so a unit that does not answer it is still read.
  ch.ackProbe = 1;
  ch.SendCmd8(frame::SND_SPEC, frame::SPEC_TUNNEL_PROBE);
  h.closeSequence = ch.ackProbe != 0;
  ch.ackProbe = 0;

  int rc;
  // A longer reply needs the 14-byte record, whose first two bytes count 256-byte pages. Example:
  // 0x00 0x01 gives 65536 bytes.
  if (replyLength == 1) {
    h.family = FAMILY_ATMEL;
    rc = ReadAtmel(ch, reply[0] * 512 + 256);
  } else {
    if (replyLength < 14) {
      ch.traceText = "HW table is corrupted";
      return 1;
    }
    h.family = FamilyOfType(reply[8]);
    std::copy(reply.begin(), reply.begin() + 14, h.identRecord.begin());
    rc = ReadOther(ch, (reply[0] | reply[1] << 8) * 256);
  }
  if (rc != 0) return 1;

  h.commandSetLevel = LevelOfCommandSet(h.family, h.commandSetByte);
  ProcessorIdentity processor =
      IdentifyProcessor(h.processorType, h.family, h.deviceId, h.deviceIdWord);
  h.processorName = processor.processorName;
  h.pageSize = processor.pageSize;
  HardwareIdentity hardware =
      IdentifyHardware(h.hardwareKey, h.customerCode, std::nullopt, std::nullopt);
  h.hardwareName = hardware.hardwareName;
  h.acceptedStems = hardware.acceptedStems;
  h.hardwareCustomer = hardware.hardwareCustomer;
  if (h.pageSize < 0 && ch.MeasurePageSize() != 0) return 1;

  h.firmwareState = FirmwareState(h);
  // A negative image size is clamped to 0 before the unsigned conversion.
  ch.hexImage.AllocHex(static_cast<uint32_t>(std::max(h.imageSize, 0)));
  ch.hexImage.imageStart = static_cast<uint32_t>(h.imageStart);
  ch.hexImage.PageHex(h.pageSize);

  // Level 0 skips the fuse read and keeps locked 1 and fuseErrors 0.
  if (h.commandSetLevel != 0 && ReadFuses(ch) != 0) return 1;
  if (h.family == FAMILY_SH2) ch.SendCmd(frame::GET_DEBUG);
  if (h.family == FAMILY_ATMEL) {
    int check = CheckAtmelBootloader(ch);
    if (check != 0) return check;
  }
  // A stop (it may have cut the bootloader copy short) leaves the rate alone:
  // the closing commands go out at the rate the unit listens at.
  if (ch.StopRequested()) return 0;
  // High speed comes only after every read, so all the reads go out at the starting rate.
  if (h.commandSetLevel & COMMAND_SET_HS) ch.ChangeSpeed(1);
  return 0;
}

int ReadHeadStep(CBLAchan& ch) {
  int rc = ReadHead(ch);
  // Return 3 ends the job as a bootloader failure and reports it handled. 0 and 1 are passed back
  // unchanged.
  if (rc == 3) {
    ch.EndJob(1, FailureKind::kBootloader, text::kBootloaderFailed, text::kBootloaderFailed);
    return kStepHandled;
  }
  return rc;
}

}  // namespace sparvane
