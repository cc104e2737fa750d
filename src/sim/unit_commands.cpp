// The unit's commands: page buffer, flash programming, fuses, data memory and
// the special functions.
#include <algorithm>

#include "sim/unit.h"
#include "wire/frame_format.h"

namespace sparvane::sim {

namespace {

// Both durations are in microseconds and reach an answer's delayUs only while pacing_ is set.
constexpr int64_t kLockWriteUs = 5000;
constexpr int64_t kEepromBlockWriteUs = 3000;

}  // namespace

// Execute returns this at once, so a refused command never reaches the page programming step at
// its end.
Unit::Answer Unit::Refuse() {
  Answer a;
  a.ok = false;
  return a;
}

// The number of little-endian bytes SET_ADR must carry. Family 2 always takes four; others take
// two below 0x10000, else three. Example: a 65536-byte flash sizes as 65280 on family 0 and takes
// two bytes, but takes three on family 1.
int Unit::AddressWidth() const {
  if (profile_.family == 2) return 4;
  // The host sizes an Atmel's flash as the start of its last 256-byte block.
  const int size = profile_.family == 0 ? profile_.flashSize - 256 : profile_.flashSize;
  return size < 0x10000 ? 2 : 3;
}

// Program skips these eight bytes, so erase, write and the power-fail path all leave them as they
// are.
bool Unit::VectorKept(int address) const {
  return (profile_.family == 1 || profile_.family == 2) && address >= 0 && address < 8;
}

// Reads pageSize bytes at address_ into buffer_, with 0xFF for any byte outside flash, and anchors
// window_ there so SND_DATA and GET_DATA offsets and Program's base all refer to this page.
void Unit::LoadPage() {
  for (int i = 0; i < profile_.pageSize; ++i) {
    const int64_t a = address_ + i;
    buffer_[i] = a >= 0 && a < profile_.flashSize ? flash_[a] : 0xFF;
  }
  window_ = address_;
}

// Family 0 gets one byte s. Example: a 32768-byte flash gives (32768 - 512) / 512 = 63, and 63 *
// 512 + 256 = 32512.
std::vector<uint8_t> Unit::HwReply() const {
  if (profile_.family == 0) {
    // E = s * 512 + 256, E being the start of the last 256-byte block.
    return {static_cast<uint8_t>((profile_.flashSize - 512) / 512)};
  }
  // Flash size in 256-byte pages, sent low byte first: 131072 bytes gives 512 pages, sent as 0x00
  // then 0x02.
  const int pages = profile_.flashSize / 256;
  return {static_cast<uint8_t>(pages), static_cast<uint8_t>(pages >> 8), profile_.commandSetByte,
          profile_.bootLength, static_cast<uint8_t>(profile_.hardwareKey),
          static_cast<uint8_t>(profile_.hardwareKey >> 8), 0x00, profile_.customerCode,
          profile_.processorType, profile_.deviceId, static_cast<uint8_t>(profile_.deviceIdWord),
          static_cast<uint8_t>(profile_.deviceIdWord >> 8), 0xFF, 0xFF,
          // Behind the record: the bootloader's build number.
          0x17, 0x03};
}

// Frame counters go out as little-endian 16-bit values; only the page size's low byte is sent, so
// a 256-byte page reports 0.
std::vector<uint8_t> Unit::DebugReply() const {
  return {profile_.commandSetByte,
          static_cast<uint8_t>(mode_),
          static_cast<uint8_t>(index_),
          static_cast<uint8_t>(frames_),
          static_cast<uint8_t>(frames_ >> 8),
          static_cast<uint8_t>(badFrames_),
          static_cast<uint8_t>(badFrames_ >> 8),
          static_cast<uint8_t>(profile_.pageSize & 0xFF)};
}

// Addresses twi_ claims go to it; all others come from the sparse data_ map, where an address
// never written reads 0x00.
uint8_t Unit::DataRead(uint32_t address) {
  if (twi_ && twi_->Handles(address)) return twi_->Read(address);
  auto it = data_.find(address);
  return it == data_.end() ? 0x00 : it->second;
}

// Only a twi_ write that reports true bumps generation_; plain data memory writes leave it alone.
void Unit::DataWrite(uint32_t address, uint8_t value, int64_t t) {
  if (twi_ && twi_->Handles(address)) {
    if (twi_->Write(address, value, t)) ++generation_;
    return;
  }
  data_[address] = value;
}

// The order matters: SET_ADR sets the address before any page read, the command's own work
// follows, and erase or write flags run last against window_, so one frame can position, load and
// program a page. Any refusal returns before programming.
Unit::Answer Unit::Execute(uint8_t command, std::vector<uint8_t>& p, int64_t t) {
  Answer a;
  const uint8_t code = command & 0x0F;
  // The page flags come from the same byte as the command code, so any command can carry a page
  // read, erase or write.
  const uint8_t bits = command & (frame::kReadPage | frame::kErasePage | frame::kWritePage);
  const int n = static_cast<int>(p.size());
  const int page = profile_.pageSize;

  if (code == frame::SET_ADR) {
    // Example: on a three-byte unit, [0x00, 0x10, 0x01] sets address_ to 0x011000.
    if (n != AddressWidth()) return Refuse();
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t{p[i]} << (8 * i);
    address_ = v;
    // With any page flag set the window follows the new address even without kReadPage, so
    // programming targets it.
    if (bits != 0) window_ = address_;
  }
  // Runs for any command carrying the flag, reloading buffer_ from flash and dropping data sent
  // into it before.
  if (bits & frame::kReadPage) LoadPage();

  switch (code) {
    case frame::NOP:
    case frame::SET_ADR:
      break;
    case frame::GET_HW_T:
      a.data = HwReply();
      break;
    case frame::SET_SPEED: {
      if (n != 1) return Refuse();
      const int rate = frame::BaudOfSpeedCode(p[0]);
      // A rate other than kBootBaud needs bit 3 of commandSetByte; the switch is requested through
      // a.after rather than made here.
      if (rate != kBootBaud && !(profile_.commandSetByte & 8)) return Refuse();
      a.after = Answer::After::kSwitchBaud;
      a.newBaud = rate;
      break;
    }
    case frame::GET_ADR:
      // Always four bytes, low first, whatever AddressWidth is.
      for (int i = 0; i < 4; ++i) a.data.push_back(static_cast<uint8_t>(address_ >> (8 * i)));
      break;
    case frame::RD_FUSES:
      a.data = fuses_;
      break;
    case frame::LK_FUSES: {
      // Lock bits can only be programmed; the complement guards against noise.
      if (profile_.family != 0 || n != 2 || p[1] != static_cast<uint8_t>(~p[0])) return Refuse();
      // AND lets bits only go from 1 to 0: stored 0xFF with 0xFC gives 0xFC, a later 0xF3 gives
      // 0xF0, and nothing sets them back.
      const uint8_t lock = fuses_[1] & p[0];
      if (lock != fuses_[1]) ++generation_;
      fuses_[1] = lock;
      a.delayUs = pacing_ ? kLockWriteUs : 0;
      break;
    }
    case frame::GET_DEBUG:
      a.data = DebugReply();
      break;
    case frame::SND_DATA: {
      int64_t offset = address_ - window_;
      // An address outside the current window restarts it at address_. Example: window 0x1000,
      // page 128, address 0x1040, 32 bytes: offset 64, and address_ ends at 0x1060.
      if (offset < 0 || offset >= page) {
        window_ = address_;
        offset = 0;
      }
      // Data running past 256 bytes of buffer_ is refused before anything is copied.
      if (offset + n > 256) return Refuse();
      std::copy(p.begin(), p.end(), buffer_ + offset);
      address_ += n;
      break;
    }
    case frame::GET_DATA: {
      if (n != 1) return Refuse();
      // A count byte of 0 stands for 256.
      const int count = p[0] != 0 ? p[0] : 256;
      const int64_t offset = address_ - window_;
      if (offset < 0 || offset + count > 256) return Refuse();
      a.data.assign(buffer_ + offset, buffer_ + offset + count);
      address_ += count;
      break;
    }
    case frame::SND_SPEC:
      if (n != 1) return Refuse();
      a = Special(p[0]);
      // Special's answer replaces a; the page flags still run afterwards.
      if (!a.ok) return a;
      break;
    case frame::GET_CRC: {
      // The CRC covers buffer_, not flash, and goes out low byte first.
      const uint16_t crc = frame::Crc16(buffer_, page);
      a.data = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)};
      break;
    }
    case frame::ST:
      if (n == 1) {
        DataWrite(static_cast<uint32_t>(address_), p[0], t);
      } else if (profile_.blockEeprom && n >= 4 && p[2] >= 1 && p[2] <= 64 && n == p[2] + 3) {
        const size_t at = p[0] | p[1] << 8;
        if (at + p[2] > eeprom_.size()) return Refuse();
        if (!std::equal(p.begin() + 3, p.end(), eeprom_.begin() + at)) ++generation_;
        std::copy(p.begin() + 3, p.end(), eeprom_.begin() + at);
        a.delayUs = pacing_ ? kEepromBlockWriteUs : 0;
      } else {
        return Refuse();
      }
      break;
    case frame::LD:
      if (n == 1) {
        a.data = {DataRead(static_cast<uint32_t>(address_))};
      } else if (profile_.blockEeprom && n == 3 && p[2] >= 1 && p[2] <= 32) {
        const size_t at = p[0] | p[1] << 8;
        if (at + p[2] > eeprom_.size()) return Refuse();
        a.data = {p[0], p[1], p[2]};
        a.data.insert(a.data.end(), eeprom_.begin() + at, eeprom_.begin() + at + p[2]);
      } else {
        return Refuse();
      }
      break;
    case frame::RESET:
      a.data = {0x00};
      a.after = Answer::After::kRestart;
      break;
    default:
      return Refuse();
  }

  // A refusal or a silent power-cycle answer from Program replaces the command's answer entirely,
  // dropping its data; otherwise the delays add.
  if (bits & (frame::kErasePage | frame::kWritePage)) {
    Answer programmed = Program(bits, t);
    if (!programmed.ok || programmed.silent) return programmed;
    a.delayUs += programmed.delayUs;
  }
  return a;
}

Unit::Answer Unit::Special(uint8_t code) {
  Answer a;
  switch (code) {
    case frame::SPEC_TUNNEL_PROBE:
      // The probe is answered twice while behindTunnel_ is set.
      a.twice = behindTunnel_;
      break;
    case frame::SPEC_TUNNEL_OPEN:
    case frame::SPEC_TUNNEL_CLOSE:
    case frame::SPEC_BEFORE_WRITE:
    case frame::SPEC_SAMC_FINISH:
      break;
    case frame::SPEC_TUNNEL_THROUGH:
      // TUNNEL_THROUGH opens the tunnel only when prevSpecial_ holds TUNNEL_OPEN and the profile
      // has one; TUNNEL_CLOSED likewise needs TUNNEL_CLOSE.
      if (prevSpecial_ == frame::SPEC_TUNNEL_OPEN && profile_.tunnel) {
        a.after = Answer::After::kOpenTunnel;
      }
      break;
    case frame::SPEC_TUNNEL_CLOSED:
      if (prevSpecial_ == frame::SPEC_TUNNEL_CLOSE) behindTunnel_ = false;
      break;
    case frame::SPEC_COMMIT:
      a.delayUs = pacing_ ? profile_.commitUs : 0;
      break;
    default:
      return Refuse();
  }
  return a;
}

Unit::Answer Unit::Program(uint8_t bits, int64_t t) {
  Answer a;
  const bool erase = bits & frame::kErasePage;
  const bool write = bits & frame::kWritePage;
  const int page = profile_.pageSize;
  // Programming works on the page at window_, not at address_.
  const int64_t base = window_;
  auto inCode = [this](int64_t at) { return at >= layout_.codeStart && at < layout_.codeEnd; };
  auto inFlash = [this](int64_t at) { return at >= 0 && at < profile_.flashSize; };

  // faultWrites_ counts each write; when it reaches powerCycleAtWrite the page is left erased,
  // output due after t is dropped, and the unit restarts kPowerCycleOffUs later with no answer at
  // all.
  if (write && ++faultWrites_ == faults_.powerCycleAtWrite) {
    // The power fails between the erase and the write.
    for (int i = 0; i < page; ++i) {
      const int64_t at = base + i;
      if (inFlash(at) && !inCode(at) && !VectorKept(static_cast<int>(at))) flash_[at] = 0xFF;
    }
    ++generation_;
    std::erase_if(out_, [t](const OutByte& o) { return o.dueUs > t; });
    lastOutUs_ = t;
    Restart(t + kPowerCycleOffUs);
    a.silent = true;
    return a;
  }

  // Changes are collected first so that a refusal leaves the whole page untouched.
  std::vector<std::pair<int64_t, uint8_t>> changes;
  for (int i = 0; i < page; ++i) {
    const int64_t at = base + i;
    if (!inFlash(at) || VectorKept(static_cast<int>(at))) continue;
    uint8_t v = flash_[at];
    if (erase) v = 0xFF;
    // Writing only clears bits: without erase, flash 0xF0 written with 0x0F becomes 0x00.
    if (write) v &= buffer_[i];
    if (at == faults_.deadCell) v = 0xFF;
    if (v == flash_[at]) continue;
    // A code-area byte that would change is skipped on erase alone, but refuses the whole page on
    // a write.
    if (inCode(at)) {
      // The bootloader never erases itself, and will not be rewritten.
      if (!write) continue;
      return Refuse();
    }
    changes.emplace_back(at, v);
  }
  for (const auto& [at, v] : changes) flash_[at] = v;
  if (!changes.empty()) ++generation_;
  // Moving the window to address_ lets the next page's SND_DATA start at offset 0.
  window_ = address_;
  // The delay is charged even when no byte changed.
  a.delayUs = (pacing_ ? profile_.pageWriteUs : 0) + int64_t{faults_.slowWriteMs} * 1000;
  return a;
}

}  // namespace sparvane::sim
