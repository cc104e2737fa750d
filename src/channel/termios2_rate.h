// Line settings of a tty through termios2, so that any baud rate can be set, not only the
// standard ones. Kept in a unit of its own: <asm/termbits.h> and <termios.h> do not mix.
#pragma once

namespace sparvane::termios2 {

// One termios2 record, opaque to the callers.
struct LineSettings {
  alignas(8) unsigned char bytes[64];
};

// Each returns 0, or the errno value of the failed call.
int GetLine(int fd, LineSettings& out);
// Waits until the output went out, so that the last bytes leave at the old rate.
int SetLine(int fd, const LineSettings& settings);
// Raw 8N1 at baud, no flow control, no echo, no translation; a read waits for one byte.
int SetRaw8N1(int fd, int baud);

// The output rate the driver reports now; -1 when it cannot be read.
int ReadBaud(int fd);

}  // namespace sparvane::termios2
