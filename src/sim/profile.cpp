/*
 * Builds the simulator's catalogue of units and the memory each one starts with. BaseProfiles
 * lists six processors; AllProfiles adds an empty and a corrupt variant of each, with AdjustLocks
 * changing their fuses. Profiles caches the 18 results, and FindProfile searches them by name.
 * InitialMemories takes addresses from LayoutOf and places the bootloader code, an application
 * image, the info block (re-encoded by EncodeWordInfo for word families 1 and 2), a service note
 * and an EEPROM header, then copies the fuses.
 */
#include "sim/profile.h"

#include <algorithm>
#include <cstring>

namespace sparvane::sim {

namespace {

constexpr int kInfoSize = 48;
// The stored word form is an 8-byte start vector followed by nine 4-byte groups, each carrying two
// logical info bytes.
constexpr int kWordInfoSize = 44;
constexpr int kNoteSize = 128;
constexpr int kAppCodeSize = 6144;

// Customer codes: digits 0..9, letters from 200.
constexpr uint8_t Letter(char c) {
  // 'A' gives 200, 'B' 201, 'C' 202 and 'F' 205.
  return static_cast<uint8_t>(200 + (c - 'A'));
}

std::vector<Profile> BaseProfiles() {
  // Family 0 has three profiles and families 1, 2 and 3 one each; fields a profile does not name
  // keep Profile's defaults.
  std::vector<Profile> v;
  v.push_back({
      .name = "atmega128",
      .description = "ATmega128, 256-byte pages, Zentor4 (key 0x1042), two-wire EEPROM, "
                     "advanced command set, high speed",
      .family = 0,
      .processorType = 7,
      .hardwareKey = 0x1042,
      .customerCode = Letter('B'),
      .commandSetByte = 0x0A,
      .bootLength = 32,
      .flashSize = 0x20000,
      .pageSize = 256,
      .twiPins = 0x03,
      .twi = {.port = 0x35, .twbr = 0x70, .twsr = 0x71, .twdr = 0x73, .twcr = 0x74},
      .eepromSize = 0x4000,
      .fuses = {0x2E, 0xCC, 0xFF, 0xC8},
      .pageWriteUs = 4500,
      .commitUs = 0,
  });
  v.push_back({
      .name = "atmega328",
      .description = "ATmega328, 128-byte pages, Zentor2 CAL (key 0x1088) with calibration "
                     "value, basic command set",
      .family = 0,
      .processorType = 21,
      .hardwareKey = 0x1088,
      .customerCode = 3,
      .commandSetByte = 0x01,
      .bootLength = 16,
      .flashSize = 0x8000,
      .pageSize = 128,
      .twiPins = 0x30,
      .twi = {.port = 0x28, .twbr = 0xB8, .twsr = 0xB9, .twdr = 0xBB, .twcr = 0xBC},
      .eepromSize = 0x4000,
      .calibration = 0x9C,
      .fuses = {0xE6, 0xCC, 0xFC, 0xD8},
      .pageWriteUs = 4500,
      .commitUs = 0,
  });
  v.push_back({
      .name = "dspic30f4011",
      .description = "dsPIC30F4011, 128-byte pages, Pyron4 (key 0x2010), load and store "
                     "only, advanced command set",
      .family = 1,
      .processorType = 114,
      .deviceId = 36,
      .deviceIdWord = 0x0101,
      .hardwareKey = 0x2010,
      .customerCode = 0,
      .commandSetByte = 0x06,
      .bootLength = 16,
      .flashSize = 0x10000,
      .pageSize = 128,
      .fuses = {0x07, 0xC3, 0x3F, 0x80, 0xB3, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xC0, 0xFF, 0xFF,
                0x03, 0xC0},
      .pageWriteUs = 2000,
      .commitUs = 0,
  });
  v.push_back({
      .name = "sh7047",
      .description = "SH-2 sh7047, 128-byte pages, Strato16 (key 0x3001), no EEPROM service, "
                     "basic command set, slow flash",
      .family = 2,
      .processorType = 130,
      .deviceId = 71,
      .deviceIdWord = 0x7047,
      .hardwareKey = 0x3001,
      .customerCode = Letter('F'),
      .commandSetByte = 0x11,
      .bootLength = 48,
      .flashSize = 0x40000,
      .pageSize = 128,
      .fuses = {0x80},
      .pageWriteUs = 30000,
      .commitUs = 300000,
  });
  v.push_back({
      .name = "samc21",
      .description = "SAM C21 ATSAMC21G18, 256-byte pages, Zentor8 (key 0x4020), direct "
                     "block EEPROM, advanced revised command set, high speed, tunnel",
      .family = 3,
      .processorType = 160,
      .deviceId = 23,
      .deviceIdWord = 0x1006,
      .hardwareKey = 0x4020,
      .customerCode = Letter('C'),
      .commandSetByte = 0x3A,
      .bootLength = 128,
      .flashSize = 0x40000,
      .pageSize = 256,
      .eepromSize = 0x8000,
      .blockEeprom = true,
      .tunnel = true,
      .fuses = {0x70, 0xA7, 0x00, 0x70, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
      .pageWriteUs = 3000,
      .commitUs = 0,
  });
  v.push_back({
      .name = "atmega-unknown",
      .description = "Atmel processor type 9 that the host's tables do not know (128-byte "
                     "pages, to be measured), Zentor4 (key 0x1042), advanced command set",
      .family = 0,
      .processorType = 9,
      .hardwareKey = 0x1042,
      .customerCode = Letter('B'),
      .commandSetByte = 0x02,
      .bootLength = 8,
      .flashSize = 0x10000,
      .pageSize = 128,
      .fuses = {0x2E, 0xCC, 0xFF, 0xC8},
      .pageWriteUs = 4500,
      .commitUs = 0,
  });
  return v;
}

// The lock state a unit has in a variant: production leaves it open, the
// first upload locks the boot section.
void AdjustLocks(Profile& p) {
  // Correct units keep the base fuses, and family 2 keeps its fuses in every variant.
  if (p.variant == Variant::kCorrect) return;
  switch (p.family) {
    case 0:
      // Only family 0 tells the two variants apart: empty gets 0xFF, corrupt 0xCF. Families 1 and
      // 3 set the same value for both.
      p.fuses[1] = p.variant == Variant::kEmpty ? 0xFF : 0xCF;
      break;
    case 1:
      p.fuses[10] = 0x03;
      break;
    case 3:
      p.fuses[8] = 0x00;
      break;
    default:
      break;
  }
}

std::vector<Profile> AllProfiles() {
  std::vector<Profile> all;
  for (const Profile& base : BaseProfiles()) {
    all.push_back(base);
    Profile empty = base;
    empty.name += "-empty";
    empty.description += "; erased, no firmware";
    empty.variant = Variant::kEmpty;
    // AdjustLocks reads variant, so the variant must be set before it is called.
    AdjustLocks(empty);
    all.push_back(empty);
    Profile corrupt = base;
    corrupt.name += "-corrupt";
    corrupt.description += "; interrupted upload, info block out of range";
    corrupt.variant = Variant::kCorrupt;
    AdjustLocks(corrupt);
    all.push_back(corrupt);
  }
  return all;
}

// Bytes that look like machine code: no long runs, few 0xFF.
void FillCode(std::vector<uint8_t>& flash, int from, int to, uint32_t seed) {
  // A linear congruential sequence starts from the scrambled seed, so one seed always gives the
  // same bytes. Each byte is the top byte of the state, with 0xFF turned into 0x0F so that no
  // generated byte is 0xFF.
  uint32_t x = seed * 2654435761u + 1;
  // The range is clamped to the flash: a negative start begins at 0, and an end past the size
  // stops there.
  for (int a = std::max(from, 0); a < to && a < static_cast<int>(flash.size()); ++a) {
    x = x * 1664525u + 1013904223u;
    uint8_t b = static_cast<uint8_t>(x >> 24);
    flash[a] = b == 0xFF ? 0x0F : b;
  }
}

void PutLe32(uint8_t* p, uint32_t v) {
  // Least significant byte first: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> InfoBlock(const Profile& p) {
  std::vector<uint8_t> info(kInfoSize, 0xFF);
  // An empty unit's info block stays all 0xFF.
  if (p.variant == Variant::kEmpty) return info;
  // Only family 0 carries the hardware header in bytes 0..5, with the customer code repeated at
  // byte 28.
  if (p.family == 0) {
    info[0] = p.commandSetByte;
    info[1] = p.bootLength;
    info[2] = static_cast<uint8_t>(p.hardwareKey);
    info[3] = static_cast<uint8_t>(p.hardwareKey >> 8);
    info[4] = p.customerCode;
    info[5] = p.processorType;
    info[28] = p.customerCode;
  }
  // A calibration is stored with its complement beside it: 0x9C gives 0x63 at byte 27.
  if (p.calibration >= 0) {
    info[29] = static_cast<uint8_t>(p.calibration);
    info[27] = static_cast<uint8_t>(~p.calibration);
  }
  const uint8_t stamp[4] = {0xC3, 14, 3, 24};  // 'C' stable, 14.3.2024
  std::memcpy(&info[30], stamp, 4);
  PutLe32(&info[34], 1710421200);  // 2024-03-14 13:00 UTC
  const uint8_t serial[8] = {0x5A, 1, 12, 34, 9, 14, 3, 24};
  std::memcpy(&info[38], serial, 8);
  info[47] = 0xA5;
  if (p.variant == Variant::kCorrupt) {
    info[47] = 0x00;  // the upload cleared the stable sign and broke off
    info[44] = 13;    // month 13 in the serial number
  }
  return info;
}

// The bootloader's own start vector (dsPIC30F and SH-2 keep it at address 0).
std::vector<uint8_t> BootVector(const Profile& p, const Layout& l) {
  // Family 1 builds the jump from bootStart. For dsPIC30F4011, bootStart is 0xF000: bootStart / 2
  // = 0x7800 keeps only its low byte 0x00, and bootStart / 512 = 0x78.
  if (p.family == 1) {
    return {0x04,
            static_cast<uint8_t>(l.bootStart / 2),
            static_cast<uint8_t>(l.bootStart / 512),
            0x00,
            0x00,
            0x00,
            0x00,
            0x00};
  }
  return {0x00, 0x03, 0xD0, 0x00, 0xFF, 0xFF, 0xF0, 0x00};
}

std::vector<uint8_t> AppVector(const Profile& p) {
  if (p.family == 1) return {0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
  return {0x00, 0x00, 0x10, 0x00, 0xFF, 0xFF, 0xE8, 0x00};
}

}  // namespace

Layout LayoutOf(const Profile& p) {
  Layout l;
  // bootLength counts 256-byte blocks. For atmega128, 32 blocks give 8192 bytes, so bootStart is
  // 0x20000 - 0x2000 = 0x1E000, the info block is at 0x1DFD0 and the note at 0x1DF50.
  const int length = p.bootLength * 256;
  switch (p.family) {
    case 0:
      l.bootStart = p.flashSize - length;
      l.infoAddress = l.bootStart - kInfoSize;
      // Types 21 and 25 keep the note 256 bytes below the bootloader instead: atmega328 gets its
      // note at 0x6F00 and its info block at 0x6FD0.
      l.noteAddress = (p.processorType == 21 || p.processorType == 25) ? l.bootStart - 256
                                                                       : l.infoAddress - kNoteSize;
      l.imageEnd = l.noteAddress;
      l.codeStart = l.bootStart;
      l.codeEnd = p.flashSize - 256;  // the last block holds the hardware table
      break;
    case 1:
      l.bootStart = p.flashSize - length;
      l.infoSize = kWordInfoSize;
      l.infoAddress = l.bootStart - kWordInfoSize;
      l.noteAddress = l.infoAddress - 256;
      // Family 1 has no note; its noteAddress only bounds the image and the region the application
      // skips.
      l.hasNote = false;
      l.imageEnd = l.noteAddress;
      l.codeStart = l.bootStart;
      l.codeEnd = p.flashSize;
      break;
    case 2:
      l.bootStart = 0x3D000;
      l.infoSize = kWordInfoSize;
      l.infoAddress = 0xFD4;
      l.noteAddress = 0xF54;
      l.imageEnd = p.flashSize;
      l.codeStart = 0x3D000;
      l.codeEnd = p.flashSize;
      break;
    default:
      // Family 3 puts the bootloader at address 0, and it is the only case that moves imageStart,
      // to 0xC000.
      l.bootStart = 0;
      l.infoAddress = 0x8000;
      l.noteAddress = 0x8030;
      l.imageStart = 0xC000;
      l.imageEnd = p.flashSize;
      l.codeStart = 0;
      l.codeEnd = 0x8000;
      break;
  }
  return l;
}

const std::vector<Profile>& Profiles() {
  // The list is built once on the first call and kept for the program's life, so pointers from
  // FindProfile stay valid.
  static const std::vector<Profile> all = AllProfiles();
  return all;
}

const Profile* FindProfile(std::string_view name) {
  for (const Profile& p : Profiles()) {
    // Names must match exactly, variants included (samc21-empty); an unknown name gives nullptr.
    if (p.name == name) return &p;
  }
  return nullptr;
}

std::vector<uint8_t> EncodeWordInfo(const uint8_t* info48, const uint8_t* startVector) {
  std::vector<uint8_t> stored(kWordInfoSize);
  std::copy(startVector, startVector + 8, stored.begin());
  // Groups 0 and 1 hold the start vector. Groups 2..10 each take two logical bytes from offset 30
  // on, padded with 0xFF and 0x00, so group 3 carries bytes 32 and 33; logical bytes 0..29 are not
  // stored.
  for (int g = 2; g < kWordInfoSize / 4; ++g) {
    int logical = 30 + 2 * (g - 2);
    stored[4 * g] = info48[logical];
    stored[4 * g + 1] = info48[logical + 1];
    stored[4 * g + 2] = 0xFF;
    stored[4 * g + 3] = 0x00;
  }
  return stored;
}

Memories InitialMemories(const Profile& p) {
  Memories m;
  const Layout l = LayoutOf(p);
  m.flash.assign(p.flashSize, 0xFF);
  const bool words = p.family == 1 || p.family == 2;

  // The bootloader: code at the start of its area, the rest erased.
  const int codeSize = p.family == 2 ? 8192 : p.family == 3 ? 6144 : 2048;
  // Code runs from codeStart for codeSize bytes or up to codeEnd, whichever comes first. Family
  // 0's codeEnd stops 256 bytes short of the end, which leaves room for the table written below.
  FillCode(m.flash, l.codeStart, std::min(l.codeStart + codeSize, l.codeEnd), p.hardwareKey);
  if (words) {
    std::vector<uint8_t> v = BootVector(p, l);
    // The start vector goes to address 0 before the application is written, and the application
    // loop skips those 8 bytes, so the vector survives.
    std::copy(v.begin(), v.end(), m.flash.begin());
  }
  if (p.family == 0) {
    const uint8_t table[6] = {p.commandSetByte,
                              p.bootLength,
                              static_cast<uint8_t>(p.hardwareKey),
                              static_cast<uint8_t>(p.hardwareKey >> 8),
                              p.customerCode,
                              p.processorType};
    // The last six bytes of flash repeat the header that InfoBlock writes in bytes 0..5.
    std::copy(table, table + 6, m.flash.end() - 6);
  }

  // The application, around the info block and the note where those lie inside it.
  if (p.variant != Variant::kEmpty) {
    // A corrupt unit gets half the code: 6144 becomes 3072 when the image allows the full size.
    int size = std::min(kAppCodeSize, l.imageEnd - l.imageStart);
    if (p.variant == Variant::kCorrupt) size /= 2;
    std::vector<uint8_t> app(p.flashSize, 0xFF);
    // The image is generated in a separate full-size buffer with seed hardwareKey + 1, so its
    // bytes differ from the bootloader's and its addresses line up with the flash.
    FillCode(app, l.imageStart, l.imageStart + size, p.hardwareKey + 1u);
    for (int a = l.imageStart; a < l.imageStart + size; ++a) {
      // Addresses from the note to the end of the info block are left for the blocks written next.
      bool inHead = a >= l.noteAddress && a < l.infoAddress + l.infoSize;
      if (!inHead && !(words && a < 8)) m.flash[a] = app[a];
    }
  }

  std::vector<uint8_t> info = InfoBlock(p);
  if (words) {
    // Empty word-family units get no info block at all. Non-word families copy it even when empty,
    // where it is all 0xFF anyway.
    if (p.variant != Variant::kEmpty) {
      std::vector<uint8_t> stored = EncodeWordInfo(info.data(), AppVector(p).data());
      std::copy(stored.begin(), stored.end(), m.flash.begin() + l.infoAddress);
    }
  } else {
    std::copy(info.begin(), info.end(), m.flash.begin() + l.infoAddress);
  }
  if (l.hasNote && p.variant != Variant::kEmpty) {
    std::string note = "Zentor service " + p.name + ", 14.03.2024";
    // Zero-filling first pads the note text out to kNoteSize with zero bytes.
    std::fill_n(m.flash.begin() + l.noteAddress, kNoteSize, 0x00);
    std::copy(note.begin(), note.end(), m.flash.begin() + l.noteAddress);
  }

  m.eeprom.assign(p.eepromSize, 0xFF);
  // The four-byte header is written only for units with firmware and an EEPROM of at least four
  // bytes.
  if (p.variant != Variant::kEmpty && p.eepromSize >= 4) {
    const uint8_t header[4] = {'Z', 'E', 'E', 1};
    std::copy(header, header + 4, m.eeprom.begin());
  }
  // Fuses come last and carry any change AdjustLocks made for the variant.
  m.fuses = p.fuses;
  return m;
}

}  // namespace sparvane::sim
