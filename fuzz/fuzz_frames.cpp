// The host's frame layer reading whatever a unit (or line noise) sends back:
// every answer kind, the head read and a connect attempt on the same bytes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "channel/bla_chan.h"
#include "jobs/job_table.h"
#include "jobs/read_head.h"

namespace {

// Hands out the fuzz input as the bytes that arrive; swallows what is written.
class InputPort : public sparvane::SerialPort {
 public:
  InputPort(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int Open(const sparvane::PortName& name, int baud) override {
    name_ = name;
    baud_ = baud;
    open_ = true;
    return 0;
  }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  void SetReadTimeout(int) override {}
  int ReadByte(uint8_t& b) override {
    if (at_ >= size_) return 0;
    b = data_[at_++];
    return 1;
  }
  void Write(const uint8_t*, size_t) override {}
  void PurgeRx() override {}
  sparvane::Clock& LinkClock() override { return clock_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  bool open_ = false;
  sparvane::VirtualClock clock_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  sparvane::CBLAchan ch{sparvane::DefaultJobTable()};
  ch.referenceDir = "/nonexistent";
  ch.AttachPort(std::make_unique<InputPort>(data + 1, size - 1));
  ch.OpenPortDevice("fuzz", 57600);
  ch.expectedIndex = data[0] & 0x0F;
  ch.ackProbe = data[0] >> 7;
  switch ((data[0] >> 4) & 3) {
    case 0:
      sparvane::ReadHead(ch);
      break;
    case 1:
      ch.TryConnect();
      ch.SendCmd8(sparvane::frame::GET_DATA, 0);
      break;
    case 2:
      ch.MeasurePageSize();
      break;
    default:
      while (ch.SendCmd(sparvane::frame::GET_HW_T) != sparvane::FRAME_NO_ANSWER) {
      }
      break;
  }
  return 0;
}
