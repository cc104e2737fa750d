// sim::Unit: a control unit's bootloader as the host sees it on the line.
//
// The unit is passive: the link (SimulatedPort, or the pty server on top of it)
// hands it the host's bytes stamped with their arrival time on the link clock,
// and takes the bytes it sends once they are due. Everything is thread-safe
// (one mutex), so a test thread may power the unit or switch faults while the
// host's worker thread talks to it.
//
// Line behaviour:
// - Power-on (and every restart) announces with 0x00 and four 0xEF bytes, then
//   waits kProbeWindowUs for the probe byte 0xBF (or a frame). Without it, a
//   unit whose info block says stable firmware (bootState 0xA5) leaves for its
//   application and stays silent until the next power-on; any other unit stays
//   in the bootloader.
// - 0xBF outside a frame gets an ACK that repeats the last index; a good frame
//   gets an ACK (even codes) or a data reply (odd codes) with the next index
//   (1 after a restart, ..., 15, then 2); a bad CRC or a refused command gets a
//   NACK with the last index. A frame that stops arriving for kFrameGapUs is
//   dropped; bytes with bit 7 set outside a frame (other than 0xBF) are ignored.
// - RESET answers, then restarts. SET_SPEED answers at the old rate, then
//   switches.
//
// The page buffer: 256 bytes of RAM with a window base W and the current
// address A; p is the unit's true page size.
// - SET_ADR sets A (and W = A when it carries page bits).
// - The read-page bit loads p bytes of flash from A into buffer[0..p) and sets
//   W = A; the rest of the buffer keeps what it held.
// - GET_DATA n returns buffer[A-W .. A-W+n) and advances A by n.
// - SND_DATA starts a new window (W = A) when A-W lies outside [0, p), stores
//   its bytes at buffer[A-W..] and advances A.
// - The erase and write-page bits program buffer[0..p) into flash [W, W+p)
//   (erase fills with 0xFF, write clears bits), then set W = A.
// So patches need no alignment, consecutive page writes need no SET_ADR, and
// the page-size measurement sees the first p bytes reloaded: it finds p.
// Writes that would change the bootloader's own code are refused with a NACK;
// an erase of it is ignored. dsPIC30F and SH-2 keep their start vector in flash
// bytes 0..7: writes there are ignored.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/clock.h"
#include "sim/profile.h"
#include "sim/twi_eeprom.h"

namespace sparvane::sim {

// Faults on demand. Frame counts start at 1 with the first complete frame
// with a good CRC after SetFaults; 0 switches a fault off.
struct Faults {
  double dropRate = 0;        // each byte, both ways, is lost with this chance
  double corruptRate = 0;     // each byte, both ways, gets bits flipped with this chance
  uint32_t seed = 1;          // for the two rates: the same seed, the same bytes
  int nackFrame = 0;          // this frame is refused with a NACK and not carried out
  int badIndexFrame = 0;      // this frame is answered with an index one too far
  int silentFromFrame = 0;    // from this frame on nothing is answered, until the next power-on
  int powerCycleAtWrite = 0;  // the power fails at this page write (after the erase)
  int slowWriteMs = 0;        // every page programming answers this much later
  int deadCell = -1;          // this flash address stays erased whatever is written (-1: none)
  int baud = 0;               // the rate the unit starts at (0: 57600) and listens at now
  bool behindTunnel = false;  // reached through a tunnel: the 0x2F probe gets two bytes
};

enum class Mode {
  kOff,
  kWindow,  // announced, waiting for the probe
  kBoot,    // bootloader running
  kApp,     // left for the application: silent
};
const char* ModeName(Mode mode);

struct Status {
  Mode mode = Mode::kOff;
  int baud = 0;
  int index = 0;
  uint64_t frames = 0;     // good frames since power-on
  uint64_t badFrames = 0;  // bad CRC since power-on
  bool behindTunnel = false;
  uint64_t generation = 0;  // changes whenever flash, EEPROM or fuses change
  // Since the unit was made: the time its bytes took on the wire, both ways, at
  // the rates they were sent at, and the time it spent carrying out commands
  // (page programming, fuses, EEPROM, commits). Counted with or without pacing.
  int64_t wireUs = 0;
  int64_t workUs = 0;
};

class Unit {
 public:
  static constexpr int kBootBaud = 57600;
  static constexpr int64_t kProbeWindowUs = 250000;
  static constexpr int64_t kFrameGapUs = 20000;
  static constexpr int64_t kPowerCycleOffUs = 100000;
  static constexpr int64_t kTunnelRestartUs = 550000;

  // The unit starts powered off.
  explicit Unit(const Profile& profile, Clock& clock = RealClock());
  ~Unit();
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  // The clock of the link: virtual or real. With pacing, each byte takes its wire
  // time (10 bits) and page programming the profile's time; without, answers are
  // due at once (faults that delay still delay).
  void SetClock(Clock& clock);
  Clock& LinkClock() const { return *clock_; }
  void SetPacing(bool on);

  // PowerOn on a powered unit is a power cycle.
  void PowerOn();
  void PowerOff();

  void SetFaults(const Faults& faults);
  Status GetStatus() const;

  const Profile& GetProfile() const { return profile_; }
  const Layout& GetLayout() const { return layout_; }
  Memories GetMemories() const;
  // Replaces the memories, e.g. with a saved state. 0, or 1 with `error` saying
  // which one does not fit the profile (then nothing changes).
  int SetMemories(const Memories& m, std::string& error);

  // ---- The link side.
  // hostBaud 0 follows whatever rate the unit uses.
  void HostWrite(const uint8_t* p, size_t n, int hostBaud);
  // 1 with a byte due within timeoutMs of link time, else 0 once that time has
  // passed (on a virtual clock: the clock is moved, nothing waits).
  int HostRead(uint8_t& b, int hostBaud, int timeoutMs);
  // Drops what has arrived at the host and was not read.
  void HostPurge();
  // When the next byte for the host is due; -1 when none is queued.
  int64_t NextDueUs() const;

 private:
  struct OutByte {
    int64_t dueUs;
    uint8_t byte;
    int baud;
    bool announce;
  };
  struct Answer {
    bool ok = true;
    bool silent = false;  // power failed: no answer at all
    bool twice = false;   // the acknowledge goes out twice (through a tunnel)
    std::vector<uint8_t> data;
    int64_t delayUs = 0;
    enum class After { kNothing, kRestart, kSwitchBaud, kOpenTunnel } after = After::kNothing;
    int newBaud = 0;
  };

  // Under the lock.
  void Settle(int64_t t);
  void Restart(int64_t t, bool keepBaud = false);
  void Receive(uint8_t b, int64_t t);
  void HandleFrame(int64_t t);
  void Emit(const std::vector<uint8_t>& bytes, int64_t readyUs, bool announce = false);
  void EmitAck(bool ack, int index, int64_t readyUs);
  bool Chance(double rate);
  int64_t ByteUs(int baud) const;
  void Delivered(const OutByte& o);

  // Commands, in unit_commands.cpp.
  static Answer Refuse();
  Answer Execute(uint8_t command, std::vector<uint8_t>& payload, int64_t t);
  Answer Special(uint8_t code);
  Answer Program(uint8_t bits, int64_t t);
  void LoadPage();
  std::vector<uint8_t> HwReply() const;
  std::vector<uint8_t> DebugReply() const;
  uint8_t DataRead(uint32_t address);
  void DataWrite(uint32_t address, uint8_t value, int64_t t);
  int AddressWidth() const;
  bool VectorKept(int address) const;
  bool StableFirmware() const;

  const Profile profile_;
  const Layout layout_;
  Clock* clock_;
  bool virtual_ = false;
  bool pacing_ = false;

  mutable std::mutex mutex_;
  std::condition_variable changed_;

  // Memories.
  std::vector<uint8_t> flash_;
  std::vector<uint8_t> eeprom_;
  std::vector<uint8_t> fuses_;
  std::map<uint32_t, uint8_t> data_;
  std::unique_ptr<TwiEeprom> twi_;
  uint64_t generation_ = 0;

  // Power and line.
  Mode mode_ = Mode::kOff;
  int64_t awakeUs_ = 0;      // input before this time is lost (the unit is restarting)
  int64_t windowEndUs_ = 0;  // end of the probe window
  int baud_ = kBootBaud;
  bool silent_ = false;
  bool behindTunnel_ = false;
  int index_ = 0;
  uint8_t prevSpecial_ = 0;  // SND_SPEC code of the frame before, 0 if it was another
  uint64_t frames_ = 0;
  uint64_t badFrames_ = 0;
  int64_t wireUs_ = 0;
  int64_t workUs_ = 0;

  // Frame reception.
  std::vector<uint8_t> rx_;
  int64_t lastRxUs_ = 0;
  int64_t lastInUs_ = 0;
  int64_t lastOutUs_ = 0;
  std::deque<OutByte> out_;

  // Page buffer.
  uint8_t buffer_[256] = {};
  int64_t address_ = 0;  // A
  int64_t window_ = 0;   // W

  // Faults.
  Faults faults_;
  std::mt19937 random_{1};
  int faultFrames_ = 0;
  int faultWrites_ = 0;
};

}  // namespace sparvane::sim
