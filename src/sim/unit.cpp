// The unit's power, line and frame reception.
#include "sim/unit.h"

#include <thread>

#include <algorithm>
#include <chrono>

#include "wire/frame_format.h"

namespace sparvane::sim {

namespace {

// From the last byte of a frame to the first of the answer, with pacing.
constexpr int64_t kTurnaroundUs = 20;

// The announcement, sent at the unit's current rate and flagged so that a probe or a first frame
// can withdraw the bytes not yet due.
const uint8_t kAnnouncement[] = {0x00, frame::kAnnounceByte, frame::kAnnounceByte,
                                 frame::kAnnounceByte, frame::kAnnounceByte};

}  // namespace

const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::kOff:
      return "off";
    case Mode::kWindow:
      return "announced";
    case Mode::kBoot:
      return "bootloader";
    case Mode::kApp:
      return "application";
  }
  return "?";
}

// The bus keeps a reference to eeprom_. Later code therefore copies into that vector rather than
// replacing it. The bus exists only when the profile names pull-up pins and has EEPROM bytes.
Unit::Unit(const Profile& profile, Clock& clock)
    : profile_(profile), layout_(LayoutOf(profile)), clock_(&clock) {
  // virtual_ decides whether HostRead advances the clock itself or waits on changed_. SetClock
  // recomputes it.
  virtual_ = dynamic_cast<VirtualClock*>(clock_) != nullptr;
  Memories m = InitialMemories(profile_);
  flash_ = std::move(m.flash);
  eeprom_ = std::move(m.eeprom);
  fuses_ = std::move(m.fuses);
  if (profile_.twiPins != 0 && !eeprom_.empty()) {
    twi_ = std::make_unique<TwiEeprom>(profile_.twi, profile_.twiPins, eeprom_);
  }
}

Unit::~Unit() = default;

void Unit::SetClock(Clock& clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  clock_ = &clock;
  virtual_ = dynamic_cast<VirtualClock*>(clock_) != nullptr;
}

void Unit::SetPacing(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  pacing_ = on;
}

void Unit::PowerOn() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = clock_->NowUs();
  // What was still on its way is lost with the power.
  std::erase_if(out_, [now](const OutByte& o) { return o.dueUs > now; });
  // Resetting lastOutUs_ to now lets the announcement start now rather than after the slots of the
  // bytes just erased.
  lastOutUs_ = now;
  // Power-on ends a silence that has begun; one still to come stays armed, so
  // that a unit switched on after its faults were set can still fall silent.
  if (silent_) faults_.silentFromFrame = 0;
  Restart(now);
  changed_.notify_all();
}

void Unit::PowerOff() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = clock_->NowUs();
  std::erase_if(out_, [now](const OutByte& o) { return o.dueUs > now; });
  mode_ = Mode::kOff;
  // A half-received frame is discarded. The mode check in Receive then ignores anything that
  // arrives while off.
  rx_.clear();
  changed_.notify_all();
}

void Unit::SetFaults(const Faults& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The rate changes only when the fault rate itself changes. Setting the same faults again
  // therefore keeps a rate switched by SET_SPEED; for example, 0 followed by 0 leaves 115200 in
  // place.
  if (faults.baud != faults_.baud) baud_ = faults.baud != 0 ? faults.baud : kBootBaud;
  faults_ = faults;
  behindTunnel_ = faults.behindTunnel;
  // Reseeding here makes the drop and corruption pattern start over, together with the frame and
  // write counters.
  random_.seed(faults.seed);
  faultFrames_ = 0;
  faultWrites_ = 0;
}

Status Unit::GetStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Status s;
  s.mode = mode_;
  // Reports the mode the window has already ended in, even if no byte has arrived since to call
  // Settle. mode_ itself is left unchanged because this method is const.
  if (mode_ == Mode::kWindow && clock_->NowUs() >= windowEndUs_) {
    s.mode = StableFirmware() ? Mode::kApp : Mode::kBoot;
  }
  s.baud = baud_;
  s.index = index_;
  s.frames = frames_;
  s.badFrames = badFrames_;
  s.behindTunnel = behindTunnel_;
  s.generation = generation_;
  s.wireUs = wireUs_;
  s.workUs = workUs_;
  return s;
}

Memories Unit::GetMemories() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {flash_, eeprom_, fuses_};
}

int Unit::SetMemories(const Memories& m, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto fits = [&error](const char* what, size_t got, size_t want) {
    if (got == want) return true;
    error = std::string(what) + " has " + std::to_string(got) + " bytes, the unit needs " +
            std::to_string(want);
    return false;
  };
  if (!fits("flash", m.flash.size(), flash_.size()) ||
      !fits("EEPROM", m.eeprom.size(), eeprom_.size()) ||
      !fits("fuses", m.fuses.size(), fuses_.size())) {
    return 1;
  }
  flash_ = m.flash;
  std::copy(m.eeprom.begin(), m.eeprom.end(), eeprom_.begin());  // the bus holds a reference
  fuses_ = m.fuses;
  ++generation_;
  return 0;
}

// ---------------------------------------------------------------- link side

namespace {

// Ten bits a byte: start, eight data bits, stop.
int64_t WireUs(int baud) {
  // The division rounds to the nearest microsecond: at 57600 baud, 10028800 / 57600 gives 174 µs a
  // byte. A rate of 0 or less counts as no time.
  return baud > 0 ? (10'000'000 + baud / 2) / baud : 0;
}

}  // namespace

// Pacing affects only when bytes are due. Delivered and HostWrite add wire time to wireUs_ whether
// or not the link is paced.
int64_t Unit::ByteUs(int baud) const {
  return pacing_ ? WireUs(baud) : 0;
}

void Unit::Delivered(const OutByte& o) {
  wireUs_ += WireUs(o.baud);
}

// The last stretch before a real-clock wake-up that HostRead spends yielding instead of in a timed
// wait.
constexpr int64_t kSpinUs = 1500;

void Unit::HostWrite(const uint8_t* p, size_t n, int hostBaud) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Host bytes are stamped back to back. A write that begins before the previous write's last byte
  // has arrived continues after that byte, not at now.
  int64_t t = std::max(clock_->NowUs(), lastInUs_);
  for (size_t i = 0; i < n; ++i) {
    // The rate is read for each byte because a SET_SPEED frame earlier in the same write may
    // change baud_ through Receive. With hostBaud 0, the later bytes follow the new rate.
    const int rate = hostBaud != 0 ? hostBaud : baud_;
    wireUs_ += WireUs(rate);
    t += ByteUs(rate);
    lastInUs_ = t;
    // Settle runs before Receive, so a byte arriving after the window's end finds the unit already
    // in its application or bootloader.
    Settle(t);
    // Between two different rates nothing gets through.
    if (hostBaud != 0 && hostBaud != baud_) continue;
    Receive(p[i], t);
  }
  changed_.notify_all();
}

int Unit::HostRead(uint8_t& b, int hostBaud, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A negative time-out counts as zero: one pass that returns a due byte or 0.
  const int64_t deadline = clock_->NowUs() + int64_t{std::max(timeoutMs, 0)} * 1000;
  for (;;) {
    const int64_t now = clock_->NowUs();
    Settle(now);
    // Bytes sent at a rate other than the host's are discarded unread, but their wire time is
    // still counted.
    while (!out_.empty() && hostBaud != 0 && out_.front().baud != hostBaud) {
      Delivered(out_.front());
      out_.pop_front();
    }
    // Only the front byte needs checking, because Emit queues bytes with non-decreasing due times
    // and erasing keeps that order.
    if (!out_.empty() && out_.front().dueUs <= now) {
      b = out_.front().byte;
      Delivered(out_.front());
      out_.pop_front();
      return 1;
    }
    if (now >= deadline) return 0;
    // The loop wakes when the next byte is due or at the deadline, whichever comes first, and then
    // checks again.
    const int64_t wake = out_.empty() ? deadline : std::min(deadline, out_.front().dueUs);
    // The lock is released while the virtual clock is moved, so other threads can reach the unit
    // in the meantime.
    if (virtual_) {
      Clock& clock = *clock_;
      lock.unlock();
      clock.SleepUntilUs(wake);
      lock.lock();
    } else if (wake - now > kSpinUs) {
      // A timed wait wakes late by a few hundred microseconds on a busy machine;
      // the last stretch is spun so that a paced link keeps the wire's pace.
      changed_.wait_for(lock, std::chrono::microseconds(wake - now - kSpinUs));
    } else {
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
    }
  }
}

void Unit::HostPurge() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = clock_->NowUs();
  // Bytes still in flight stay queued and reach the host later. Only bytes already due are
  // dropped.
  std::erase_if(out_, [this, now](const OutByte& o) {
    if (o.dueUs > now) return false;
    Delivered(o);  // it was on the wire; nobody read it
    return true;
  });
}

int64_t Unit::NextDueUs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_.empty() ? -1 : out_.front().dueUs;
}

// ---------------------------------------------------------------- under the lock

bool Unit::StableFirmware() const {
  // bootState: logical byte 47, stored byte 41 in the word layout.
  const int at = layout_.infoAddress + (layout_.infoSize == 48 ? 47 : 41);
  return flash_[at] == 0xA5;
}

// The window ends lazily: mode_ leaves kWindow only when a later event carries a time at or past
// windowEndUs_.
void Unit::Settle(int64_t t) {
  if (mode_ == Mode::kWindow && t >= windowEndUs_) {
    mode_ = StableFirmware() ? Mode::kApp : Mode::kBoot;
  }
}

void Unit::Restart(int64_t t, bool keepBaud) {
  mode_ = Mode::kWindow;
  awakeUs_ = t;
  index_ = 0;
  // keepBaud leaves the rate as it is; the tunnel and a reset behind a tunnel use this.
  if (!keepBaud) baud_ = faults_.baud != 0 ? faults_.baud : kBootBaud;
  silent_ = false;
  prevSpecial_ = 0;
  frames_ = 0;
  badFrames_ = 0;
  rx_.clear();
  Emit(std::vector<uint8_t>(std::begin(kAnnouncement), std::end(kAnnouncement)), t, true);
  // The window is counted from the last announcement slot, including dropped bytes. With pacing at
  // 57600 baud and nothing queued, it ends 5 × 174 + 250000 = 250870 µs after the restart.
  windowEndUs_ = lastOutUs_ + kProbeWindowUs;
}

// A rate of zero or less draws nothing from the generator, so a run without faults leaves the
// random sequence untouched.
bool Unit::Chance(double rate) {
  if (rate <= 0) return false;
  return std::uniform_real_distribution<double>(0, 1)(random_) < rate;
}

void Unit::Emit(const std::vector<uint8_t>& bytes, int64_t readyUs, bool announce) {
  // Bytes queue after everything already queued, so answers never overtake one another. A dropped
  // byte still takes its slot on the wire.
  int64_t t = std::max(readyUs, lastOutUs_);
  for (uint8_t b : bytes) {
    t += ByteUs(baud_);
    lastOutUs_ = t;
    if (Chance(faults_.dropRate)) continue;
    // A corrupted byte has exactly one bit flipped, chosen from the same generator.
    if (Chance(faults_.corruptRate)) b ^= static_cast<uint8_t>(1u << (random_() % 8));
    out_.push_back({t, b, baud_, announce});
  }
}

void Unit::EmitAck(bool ack, int index, int64_t readyUs) {
  Emit({frame::AckByte(ack, index)}, readyUs);
}

void Unit::Receive(uint8_t b, int64_t t) {
  // Input is ignored while off, in the application, silenced, or stamped before awakeUs_, which
  // Restart sets.
  if (mode_ == Mode::kOff || mode_ == Mode::kApp || silent_ || t < awakeUs_) return;
  if (Chance(faults_.dropRate)) return;
  if (Chance(faults_.corruptRate)) b ^= static_cast<uint8_t>(1u << (random_() % 8));

  // A frame that stopped arriving is given up; this byte starts afresh.
  if (!rx_.empty() && t - lastRxUs_ > kFrameGapUs) rx_.clear();
  lastRxUs_ = t;
  if (rx_.empty()) {
    // The probe counts only between frames; inside a frame 0xBF is an ordinary byte. The ACK
    // repeats index_ unchanged.
    if (b == frame::kProbeByte) {
      if (mode_ == Mode::kWindow) {
        // Found: the rest of the announcement is not sent.
        mode_ = Mode::kBoot;
        std::erase_if(out_, [t](const OutByte& o) { return o.announce && o.dueUs > t; });
      }
      EmitAck(true, index_, t + (pacing_ ? kTurnaroundUs : 0));
      return;
    }
    if (b & 0x80) return;  // not a command byte: line noise
  }
  rx_.push_back(b);
  if (rx_.size() >= 2) {
    // A frame is command, length (0 meaning 256), the payload and two CRC bytes, so a length of 4
    // completes at 8 bytes.
    const size_t n = rx_[1] != 0 ? rx_[1] : 256;
    if (rx_.size() == n + 4) HandleFrame(t);
  }
}

void Unit::HandleFrame(int64_t t) {
  const int n = rx_[1] != 0 ? rx_[1] : 256;
  const uint8_t command = rx_[0];
  // The CRC covers command, length and payload, and is sent low byte first.
  const uint16_t crc = frame::Crc16(rx_.data(), 2 + n);
  const uint16_t sent = static_cast<uint16_t>(rx_[2 + n] | rx_[3 + n] << 8);
  std::vector<uint8_t> payload(rx_.begin() + 2, rx_.begin() + 2 + n);
  rx_.clear();
  int64_t ready = t + (pacing_ ? kTurnaroundUs : 0);

  // A bad CRC neither advances the index nor counts as a fault frame.
  if (crc != sent) {
    ++badFrames_;
    EmitAck(false, index_, ready);
    return;
  }
  ++frames_;
  const int frameNo = ++faultFrames_;
  // Once silent, the unit stays so until PowerOn clears silentFromFrame and Restart clears
  // silent_. The silencing frame itself is not carried out.
  if (faults_.silentFromFrame != 0 && frameNo >= faults_.silentFromFrame) {
    silent_ = true;
    return;
  }
  if (mode_ == Mode::kWindow) {
    mode_ = Mode::kBoot;
    std::erase_if(out_, [t](const OutByte& o) { return o.announce && o.dueUs > t; });
  }
  // The refused frame also clears prevSpecial_, which breaks any SND_SPEC sequence in progress.
  if (frameNo == faults_.nackFrame) {
    prevSpecial_ = 0;
    EmitAck(false, index_, ready);
    return;
  }

  const uint8_t code = command & 0x0F;
  if (code == frame::SND_DATA) frame::UnscramblePayload(payload.data(), payload.size());
  Answer a = Execute(command, payload, t);
  // prevSpecial_ holds the code of an accepted SND_SPEC only; any other frame resets it. The
  // payload is never empty, since a length of 0 means 256 bytes.
  prevSpecial_ = code == frame::SND_SPEC && a.ok ? payload[0] : 0;
  // A silent answer leaves the index unchanged and sends nothing.
  if (a.silent) return;
  ready += a.delayUs;
  workUs_ += a.delayUs;
  if (!a.ok) {
    EmitAck(false, index_, ready);
    return;
  }
  index_ = frame::NextIndex(index_);
  // The host sees one index skipped, and the unit carries on counting from that index.
  if (frameNo == faults_.badIndexFrame) index_ = frame::NextIndex(index_);

  if (command & 1) {
    // The reply header holds the command with bit 7 cleared, the new index, and the data length,
    // where 256 bytes wrap to 0.
    std::vector<uint8_t> reply = {static_cast<uint8_t>(command & 0x7F),
                                  static_cast<uint8_t>(index_),
                                  static_cast<uint8_t>(a.data.size() & 0xFF)};
    frame::ScrambleReply(a.data.data(), a.data.size());
    reply.insert(reply.end(), a.data.begin(), a.data.end());
    const uint16_t c = frame::Crc16(reply.data(), reply.size());
    reply.push_back(static_cast<uint8_t>(c));
    reply.push_back(static_cast<uint8_t>(c >> 8));
    Emit(reply, ready);
  } else {
    EmitAck(true, index_, ready);
    if (a.twice) EmitAck(true, index_, ready);
  }

  switch (a.after) {
    case Answer::After::kNothing:
      break;
    case Answer::After::kRestart:
      // Behind a tunnel the unit in front keeps the line's rate.
      Restart(lastOutUs_, behindTunnel_);
      break;
    case Answer::After::kSwitchBaud:
      baud_ = a.newBaud;
      break;
    case Answer::After::kOpenTunnel:
      // The unit behind the tunnel starts and announces itself.
      behindTunnel_ = true;
      // The unit ignores input for kTunnelRestartUs after the acknowledgement and then announces
      // at the rate it already uses.
      Restart(lastOutUs_ + kTunnelRestartUs, true);
      break;
  }
}

}  // namespace sparvane::sim
