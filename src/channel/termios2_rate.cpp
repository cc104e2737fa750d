#include "channel/termios2_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

// The namespace below shadows the kernel's record.
using KernelTermios2 = ::termios2;

namespace sparvane::termios2 {

static_assert(sizeof(KernelTermios2) <= sizeof(LineSettings::bytes));

namespace {

// The classic rate codes, for a driver that answers with one of them instead of BOTHER.
struct RateCode {
  unsigned code;
  int baud;
};
constexpr RateCode kRateCodes[] = {
    {B0, 0},
    {B50, 50},
    {B75, 75},
    {B110, 110},
    {B134, 134},
    {B150, 150},
    {B200, 200},
    {B300, 300},
    {B600, 600},
    {B1200, 1200},
    {B1800, 1800},
    {B2400, 2400},
    {B4800, 4800},
    {B9600, 9600},
    {B19200, 19200},
    {B38400, 38400},
    {B57600, 57600},
    {B115200, 115200},
    {B230400, 230400},
    {B460800, 460800},
    {B500000, 500000},
    {B576000, 576000},
    {B921600, 921600},
    {B1000000, 1000000},
    {B1152000, 1152000},
    {B1500000, 1500000},
    {B2000000, 2000000},
    {B2500000, 2500000},
    {B3000000, 3000000},
    {B3500000, 3500000},
    {B4000000, 4000000},
};

int Get(int fd, KernelTermios2& t) {
  return ioctl(fd, TCGETS2, &t) == 0 ? 0 : errno;
}

int Set(int fd, const KernelTermios2& t, unsigned long request) {
  return ioctl(fd, request, &t) == 0 ? 0 : errno;
}

}  // namespace

int GetLine(int fd, LineSettings& out) {
  KernelTermios2 t{};
  int err = Get(fd, t);
  if (err == 0) std::memcpy(out.bytes, &t, sizeof t);
  return err;
}

int SetLine(int fd, const LineSettings& settings) {
  KernelTermios2 t{};
  std::memcpy(&t, settings.bytes, sizeof t);
  return Set(fd, t, TCSETSW2);
}

int SetRaw8N1(int fd, int baud) {
  KernelTermios2 t{};
  if (int err = Get(fd, t)) return err;
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
                 INPCK | IUCLC | IMAXBEL);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  // An input rate of zero in CIBAUD means "same as the output rate".
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | CIBAUD);
  t.c_cflag |= CS8 | CLOCAL | CREAD | BOTHER;
  t.c_ispeed = static_cast<speed_t>(baud);
  t.c_ospeed = static_cast<speed_t>(baud);
  // VMIN 1 keeps a non-blocking read with nothing to give at EAGAIN; with VMIN 0 it would
  // return 0, which is what a hung-up tty returns.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return Set(fd, t, TCSETS2);
}

int ReadBaud(int fd) {
  KernelTermios2 t{};
  if (Get(fd, t) != 0) return -1;
  unsigned code = t.c_cflag & CBAUD;
  if (code == BOTHER) return static_cast<int>(t.c_ospeed);
  for (const auto& r : kRateCodes)
    if (r.code == code) return r.baud;
  return -1;
}

}  // namespace sparvane::termios2
