/*
 * Creates the serial port the channel talks through, always a PosixSerialPort.
 */
#include "channel/bla_chan.h"
#include "channel/posix_serial_port.h"

namespace sparvane {

std::unique_ptr<SerialPort> MakeDevicePort() {
  return std::make_unique<PosixSerialPort>();
}

}  // namespace sparvane
