// An Atmel two-wire peripheral, driven register by register through the
// bootloader's single-byte load and store, with a 24-series EEPROM on its bus
// (bus address 0xA0, two address bytes, 64-byte write pages). Not thread-safe:
// the unit calls it under its own lock.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/profile.h"

namespace sparvane::sim {

class TwiEeprom {
 public:
  static constexpr int kPageSize = 64;
  static constexpr int64_t kWriteCycleUs = 5000;

  // memory: the EEPROM's bytes, owned by the caller; pins: the pull-up mask the
  // bus needs on the port register before anything on it answers.
  TwiEeprom(const TwiRegisters& registers, uint8_t pins, std::vector<uint8_t>& memory);

  bool Handles(uint32_t address) const;
  uint8_t Read(uint32_t address) const;
  // Returns true when the EEPROM's memory changed.
  bool Write(uint32_t address, uint8_t value, int64_t nowUs);

 private:
  enum class Bus { kIdle, kStarted, kTransmit, kReceive, kNoAnswer };

  bool BusPowered() const { return (port_ & pins_) == pins_; }
  void Start();
  bool Stop(int64_t nowUs);
  void Transfer(bool ack, int64_t nowUs);

  TwiRegisters regs_;
  uint8_t pins_;
  std::vector<uint8_t>& memory_;

  uint8_t port_ = 0;
  uint8_t twbr_ = 0;
  uint8_t twsr_ = 0xF8;
  uint8_t twdr_ = 0xFF;
  uint8_t twcr_ = 0;

  Bus bus_ = Bus::kIdle;
  int addressBytes_ = 0;          // of the two address bytes, how many came
  uint32_t pointer_ = 0;          // the EEPROM's address counter
  std::vector<uint8_t> pending_;  // bytes of a write, programmed at the stop
  int64_t busyUntilUs_ = 0;       // write cycle: the EEPROM does not answer its address
};

}  // namespace sparvane::sim
