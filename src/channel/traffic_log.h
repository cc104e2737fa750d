// The serial traffic log "log.log" in the current directory: every byte, frame,
// protocol event and job change, one exchange a line. Off unless the build
// switches it on (SPARVANE_TRAFFIC_LOG); then every call is a no-op returning 1.
// Safe from several threads (a worker each when several units run at once);
// their entries then share the one file.
#pragma once

#include <cstdint>

namespace sparvane {

#ifdef SPARVANE_TRAFFIC_LOG
int LogAvailable();
int LogByte(int direction, uint8_t b);  // 0 received, 1 sent
int LogText(const char* text);
// Sent frame: command byte and plain payload. Received reply: plain data and index.
int LogFrame(int direction, const uint8_t* bytes, int length, int commandOrIndex);
int LogNewLine();
// Closes the file so that the next entry starts a new log (tests).
void LogRestart();
#else
inline int LogAvailable() {
  return 1;
}
inline int LogByte(int, uint8_t) {
  return 1;
}
inline int LogText(const char*) {
  return 1;
}
inline int LogFrame(int, const uint8_t*, int, int) {
  return 1;
}
inline int LogNewLine() {
  return 1;
}
inline void LogRestart() {}
#endif

}  // namespace sparvane
