/*
 * Writes the traffic log through one process-wide record and mutex: each entry takes the lock,
 * then Available opens the file on first use and starts a new timestamped line when one was asked
 * for, before the entry appends its bytes, text or frame. Times are milliseconds from the first
 * clock read, gaps between entries are marked inline, and the file is flushed at most once a
 * second. LogRestart closes the file and resets the record, so the next entry reopens and
 * truncates it.
 */
#include "channel/traffic_log.h"

#ifdef SPARVANE_TRAFFIC_LOG

#include <chrono>
#include <cstdio>
#include <mutex>

namespace sparvane {

namespace {

// lineStart and lastEntry are the clock at the start of the line and at the last marked entry;
// direction 0xFF matches neither 0 nor 1, so the first byte of a line always writes its R: or W:
// prefix.
struct Log {
  std::FILE* file = nullptr;
  int64_t lineStart = 0;
  int64_t lastEntry = 0;
  int64_t lastFlush = 0;
  int direction = 0xFF;
  bool newLinePending = false;
};

Log& TheLog() {
  static Log log;
  return log;
}

// Several units at once have a worker each, all writing to the one log.
std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}

int64_t NowMs() {
  // The clock starts at its first read, so the first entry's time is near 0.
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

void FlushCheck(Log& log, int64_t now) {
  // Buffered entries reach the file only when more than a second has passed since the last flush,
  // not after each entry.
  if (now - log.lastFlush > 1000) {
    std::fflush(log.file);
    log.lastFlush = now;
  }
}

// Writes the gap marker when the clock moved since the last entry.
void Gap(Log& log, int64_t now) {
  if (now != log.lastEntry) {
    std::fprintf(log.file, "<+%04ims>", static_cast<int>(now - log.lastEntry));
    log.lastEntry = now;
  }
}

const char* const kCommandTags[16] = {
    "NOP:",      "GET_HW_T:",  "SET_SPEED:", "GET_ADR:",  "SET_ADR:",  "RD_FUSES:",
    "LK_FUSES:", "GET_DEBUG:", "SND_DATA:",  "GET_DATA:", "SND_SPEC:", "GET_CRC:",
    "ST:",       "LD:",        "?:",         "RESET:"};

int Available() {
  Log& log = TheLog();
  int64_t now = NowMs();
  if (!log.file) {
    log.lineStart = log.lastEntry = log.lastFlush = now;
    log.file = std::fopen("log.log", "w");
    // Returns 1 with the times already set and no file, so the next call tries the open again.
    if (!log.file) return 1;
    log.newLinePending = true;
  }
  if (log.newLinePending) {
    log.newLinePending = false;
    // Prints the time since the previous line start: 1234 ms later gives a new line beginning
    // 1234ms:.
    std::fprintf(log.file, "\n%04ims:", static_cast<int>(now - log.lineStart));
    log.lineStart = log.lastEntry = now;
    log.direction = 0xFF;
  }
  return 0;
}

}  // namespace

int LogAvailable() {
  const std::lock_guard<std::mutex> hold(LogLock());
  return Available();
}

int LogByte(int direction, uint8_t b) {
  const std::lock_guard<std::mutex> hold(LogLock());
  if (Available() != 0) return 1;
  Log& log = TheLog();
  int64_t now = NowMs();
  if (direction != log.direction) {
    log.direction = direction;
    std::fputs(direction == 0 ? "R:" : "W:", log.file);
  }
  if (now == log.lastEntry) {
    std::fprintf(log.file, "%02x,", b);
  } else {
    std::fprintf(log.file, "<+%04ims>%02x,", static_cast<int>(now - log.lastEntry), b);
    log.lastEntry = now;
  }
  FlushCheck(log, now);
  return 0;
}

int LogText(const char* text) {
  const std::lock_guard<std::mutex> hold(LogLock());
  if (Available() != 0) return 1;
  Log& log = TheLog();
  int64_t now = NowMs();
  Gap(log, now);
  std::fprintf(log.file, "%s ", text);
  FlushCheck(log, now);
  return 0;
}

int LogFrame(int direction, const uint8_t* bytes, int length, int commandOrIndex) {
  const std::lock_guard<std::mutex> hold(LogLock());
  if (Available() != 0) return 1;
  Log& log = TheLog();
  if (direction == 0) {
    std::fprintf(log.file, "[in(%i):", commandOrIndex);
  } else {
    std::fputs("[out:", log.file);
    // Flags in bits 4 to 6 are printed before the tag picked by the low four bits; the mask keeps
    // the index within the 16 tags.
    if (commandOrIndex & 0x10) std::fputs("(rdpg)", log.file);
    if (commandOrIndex & 0x20) std::fputs("(erpg)", log.file);
    if (commandOrIndex & 0x40) std::fputs("(wrpg)", log.file);
    std::fputs(kCommandTags[commandOrIndex & 0x0F], log.file);
  }
  for (int i = 0; i < length; ++i) std::fprintf(log.file, "%02x", bytes[i]);
  std::fputs("] ", log.file);
  FlushCheck(log, NowMs());
  return 0;
}

int LogNewLine() {
  const std::lock_guard<std::mutex> hold(LogLock());
  if (Available() != 0) return 1;
  TheLog().newLinePending = true;
  return 0;
}

void LogRestart() {
  const std::lock_guard<std::mutex> hold(LogLock());
  Log& log = TheLog();
  if (log.file) std::fclose(log.file);
  log = Log{};
}

}  // namespace sparvane

#endif
