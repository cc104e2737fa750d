// Hosts for the simulated unit's tests: raw bytes on the wire, and the real
// channel attached to the unit, both on a virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "channel/bla_chan.h"
#include "jobs/job_table.h"
#include "jobs/read_head.h"
#include "sim/simulated_port.h"
#include "sim/unit.h"
#include "wire/frame_format.h"

namespace sparvane::sim {

using Bytes = std::vector<uint8_t>;

inline const Profile& ProfileNamed(const std::string& name) {
  const Profile* p = FindProfile(name);
  if (p == nullptr) throw std::runtime_error("no profile " + name);
  return *p;
}

// A command frame as the host puts it on the wire.
inline Bytes Frame(uint8_t command, Bytes payload) {
  if (payload.empty()) payload.push_back(0);
  if ((command & 0x0F) == frame::SND_DATA) frame::ScramblePayload(payload.data(), payload.size());
  Bytes f;
  f.reserve(payload.size() + 4);
  f.push_back(command);
  f.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
  for (uint8_t b : payload) f.push_back(b);
  uint16_t crc = frame::Crc16(f.data(), f.size());
  f.push_back(static_cast<uint8_t>(crc));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  return f;
}

// Bytes straight on the line, no channel in between.
class RawHost {
 public:
  explicit RawHost(const std::string& profile) : unit(ProfileNamed(profile)), port(unit, clock) {
    port.Open("sim", 57600);
  }

  void Send(const Bytes& bytes) { port.Write(bytes.data(), bytes.size()); }

  // Everything that arrives until the line has been quiet for quietMs.
  Bytes Read(int quietMs = 50) {
    Bytes got;
    port.SetReadTimeout(quietMs);
    uint8_t b;
    while (port.ReadByte(b)) got.push_back(b);
    return got;
  }

  // Powers on, reads the announcement and answers it with the probe.
  Bytes PowerOnAndProbe() {
    unit.PowerOn();
    Bytes announcement = Read(5);
    Send({frame::kProbeByte});
    Read(5);
    return announcement;
  }

  Bytes Exchange(uint8_t command, const Bytes& payload) {
    Send(Frame(command, payload));
    return Read();
  }

  // The plain data of a data reply with its index, checking its CRC.
  static Bytes ReplyData(const Bytes& reply, int* index = nullptr) {
    if (reply.size() < 6 || (reply[0] & 0x80)) return {};
    size_t n = reply[2] != 0 ? reply[2] : 256;
    if (reply.size() != n + 5) return {};
    uint16_t crc = frame::Crc16(reply.data(), n + 3);
    if ((reply[n + 3] | reply[n + 4] << 8) != crc) return {};
    Bytes data(reply.begin() + 3, reply.begin() + 3 + n);
    frame::UnscrambleReply(data.data(), data.size());
    if (index != nullptr) *index = reply[1];
    return data;
  }

  VirtualClock clock;
  Unit unit;
  SimulatedPort port;
};

// The host's channel on a simulated unit, driven from the test thread (no worker).
class ChannelHost {
 public:
  explicit ChannelHost(const std::string& profile) : unit(ProfileNamed(profile)) {
    auto p = std::make_unique<SimulatedPort>(unit, clock);
    port = p.get();
    ch.AttachPort(std::move(p));
    ch.OpenPortDevice("sim", 57600);
  }

  // As the worker finds a unit that was just powered on.
  bool Connect() {
    unit.PowerOn();
    for (int i = 0; i < 50 && !ch.connected.load(); ++i) {
      ch.Sleep(1);
      ch.TryConnect();
    }
    return ch.connected.load() != 0;
  }

  bool ConnectAndReadHead() { return Connect() && ReadHead(ch) == 0; }

  // Device bytes through the host's read sequence.
  Bytes ReadBytes(int address, int count) {
    if (ch.SetAddress(address) != 0 || ch.SendCmd(frame::NOP | frame::kReadPage) != 0 ||
        ch.SetAddress(address) != 0 ||
        ch.SendCmd8(frame::GET_DATA, static_cast<uint32_t>(count & 0xFF)) != 0) {
      return {};
    }
    return Bytes(ch.rxData, ch.rxData + ch.rxLength);
  }

  Bytes Flash(int address, int count) const {
    Bytes f = unit.GetMemories().flash;
    return Bytes(f.begin() + address, f.begin() + address + count);
  }

  VirtualClock clock;
  Unit unit;
  SimulatedPort* port = nullptr;
  CBLAchan ch{DefaultJobTable()};
};

}  // namespace sparvane::sim
