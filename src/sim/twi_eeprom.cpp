/*
 * Emulates the two-wire master peripheral and the EEPROM on its bus, one register store at a time.
 * A store to TWCR drives the bus state through Start, Transfer and Stop. Each step completes at
 * once and leaves its status code in TWSR. Written data bytes wait in pending_ and reach the
 * caller's memory only at the stop, which also begins a write cycle during which the EEPROM
 * ignores its address. Nothing answers unless the port register holds every pull-up bit in pins_.
 */
#include "sim/twi_eeprom.h"

namespace sparvane::sim {

namespace {

// TWCR bits.
constexpr uint8_t kTwint = 0x80;
constexpr uint8_t kTwea = 0x40;
constexpr uint8_t kTwsta = 0x20;
constexpr uint8_t kTwsto = 0x10;
constexpr uint8_t kTwen = 0x04;

// TWSR status codes of the master modes.
constexpr uint8_t kStartSent = 0x08;
constexpr uint8_t kRepeatedStartSent = 0x10;
constexpr uint8_t kSlaWAck = 0x18;
constexpr uint8_t kSlaWNack = 0x20;
constexpr uint8_t kDataSentAck = 0x28;
constexpr uint8_t kDataSentNack = 0x30;
constexpr uint8_t kSlaRAck = 0x40;
constexpr uint8_t kSlaRNack = 0x48;
constexpr uint8_t kDataReceivedAck = 0x50;
constexpr uint8_t kDataReceivedNack = 0x58;
constexpr uint8_t kNoState = 0xF8;
constexpr uint8_t kBusError = 0x00;

constexpr uint8_t kBusAddress = 0xA0;

}  // namespace

TwiEeprom::TwiEeprom(const TwiRegisters& registers, uint8_t pins, std::vector<uint8_t>& memory)
    : regs_(registers), pins_(pins), memory_(memory) {}

bool TwiEeprom::Handles(uint32_t a) const {
  return a == regs_.port || a == regs_.twbr || a == regs_.twsr || a == regs_.twdr ||
         a == regs_.twcr;
}

uint8_t TwiEeprom::Read(uint32_t a) const {
  if (a == regs_.port) return port_;
  if (a == regs_.twbr) return twbr_;
  if (a == regs_.twsr) return twsr_;
  if (a == regs_.twdr) return twdr_;
  return twcr_;
}

bool TwiEeprom::Write(uint32_t a, uint8_t value, int64_t nowUs) {
  if (a == regs_.port) {
    port_ = value;
  } else if (a == regs_.twbr) {
    twbr_ = value;
  } else if (a == regs_.twsr) {
    // The status bits 3..7 cannot be written. Only the prescaler bits 0..1 are taken from the
    // value, and bit 2 always reads 0.
    twsr_ = static_cast<uint8_t>((twsr_ & 0xF8) | (value & 0x03));  // only the prescaler
  } else if (a == regs_.twdr) {
    twdr_ = value;
  } else if (a == regs_.twcr) {
    // Each operation completes at once: TWINT reads back set, TWSTO clear.
    twcr_ = static_cast<uint8_t>((value | kTwint) & ~kTwsto);
    // Clearing TWEN resets the bus and discards an unfinished write without programming it.
    if (!(value & kTwen)) {
      bus_ = Bus::kIdle;
      pending_.clear();
      return false;
    }
    // A start wins over a stop, and a stop wins over a plain transfer. A TWCR store with TWEN but
    // none of TWSTA, TWSTO or TWINT only updates the register.
    if (value & kTwsta) {
      Start();
    } else if (value & kTwsto) {
      return Stop(nowUs);
    } else if (value & kTwint) {
      Transfer(value & kTwea, nowUs);
    }
  }
  return false;
}

void TwiEeprom::Start() {
  if (!BusPowered()) {
    // Without pull-ups the lines never rise: the start condition fails.
    bus_ = Bus::kIdle;
    twsr_ = kBusError;
    return;
  }
  // A repeated start abandons the bytes of an unfinished write.
  pending_.clear();
  // The status tells a first start from a repeated start, which a read after a pointer-setting
  // write relies on.
  twsr_ = bus_ == Bus::kIdle ? kStartSent : kRepeatedStartSent;
  bus_ = Bus::kStarted;
  addressBytes_ = 0;
}

bool TwiEeprom::Stop(int64_t nowUs) {
  bool changed = false;
  // Only a stop after a write phase with data bytes programs anything. A stop after a read, or
  // after a write that sent only the two address bytes to set the pointer, changes nothing and
  // starts no write cycle. Example: pointer 0x7E and three bytes land at 0x7E, 0x7F and then 0x40,
  // and the pointer ends at 0x41.
  if (bus_ == Bus::kTransmit && !pending_.empty()) {
    // The write stays inside its 64-byte page: the low address bits wrap.
    const uint32_t size = static_cast<uint32_t>(memory_.size());
    const uint32_t page = pointer_ & ~uint32_t{kPageSize - 1};
    uint32_t offset = pointer_ & (kPageSize - 1);
    for (uint8_t b : pending_) {
      uint32_t at = (page + offset) % size;
      if (memory_[at] != b) changed = true;
      memory_[at] = b;
      offset = (offset + 1) & (kPageSize - 1);
    }
    pointer_ = page + offset;
    busyUntilUs_ = nowUs + kWriteCycleUs;
  }
  pending_.clear();
  bus_ = Bus::kIdle;
  twsr_ = kNoState;
  return changed;
}

void TwiEeprom::Transfer(bool ack, int64_t nowUs) {
  const uint32_t size = static_cast<uint32_t>(memory_.size());
  switch (bus_) {
    case Bus::kStarted: {
      const bool read = twdr_ & 1;
      // Either direction of address 0xA0 is accepted. Requiring size > 0 keeps the later modulo
      // operations from dividing by zero.
      const bool answers =
          BusPowered() && (twdr_ & 0xFE) == kBusAddress && nowUs >= busyUntilUs_ && size > 0;
      if (!answers) {
        bus_ = Bus::kNoAnswer;
        twsr_ = read ? kSlaRNack : kSlaWNack;
      } else if (read) {
        bus_ = Bus::kReceive;
        twsr_ = kSlaRAck;
      } else {
        bus_ = Bus::kTransmit;
        addressBytes_ = 0;
        twsr_ = kSlaWAck;
      }
      break;
    }
    case Bus::kTransmit:
      if (addressBytes_ == 0) {
        // The high address byte comes first. Both address bytes are reduced modulo the size: on a
        // 4096-byte EEPROM, 0x12 then 0x34 gives 0x1200 % 0x1000 = 0x200 and then 0x234.
        pointer_ = (uint32_t{twdr_} << 8) % size;
        ++addressBytes_;
      } else if (addressBytes_ == 1) {
        pointer_ = (pointer_ | twdr_) % size;
        ++addressBytes_;
      } else {
        pending_.push_back(twdr_);
      }
      twsr_ = kDataSentAck;
      break;
    // Sequential reads wrap over the whole memory, not over a page. The ack bit only chooses which
    // status code is reported.
    case Bus::kReceive:
      twdr_ = memory_[pointer_];
      pointer_ = (pointer_ + 1) % size;
      twsr_ = ack ? kDataReceivedAck : kDataReceivedNack;
      break;
    // After an unanswered address, every further step reads 0xFF and reports a NACK status.
    case Bus::kNoAnswer:
      twdr_ = 0xFF;
      twsr_ = kDataSentNack;
      break;
    case Bus::kIdle:
      twsr_ = kNoState;
      break;
  }
}

}  // namespace sparvane::sim
