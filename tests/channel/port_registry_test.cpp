/*
 * Tests PortRegistry against a fake /sys and /dev built in a temporary folder, with the registry
 * file kept beside them. A registry is built on the file, sys and dev roots. Scan lists the ttys
 * under class/tty, keeps COM<n>=identity lines in the file and gives new devices the lowest free
 * number. Resolve, AddPath and ParsePort read the same file. A fresh Registry() per call stands
 * for a restart, and two registries on one file stand for two programs sharing it.
 */
#include "channel/port_registry.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sparvane {
namespace {

namespace fs = std::filesystem;

// A fake /sys and /dev in a temp folder, laid out as the kernel and udev lay them out.
class PortRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/sparvane-registry-XXXXXX";
    // mkdtemp fills in the XXXXXX of the writable array itself. On failure the ASSERT leaves
    // SetUp, and the test does not run.
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
    sys_ = root_ + "/sys";
    dev_ = root_ + "/dev";
    // Only the path is set: neither the file nor its folder exists yet, which
    // NothingNewWritesNothing relies on.
    file_ = root_ + "/config/sparvane/ports.ini";
    fs::create_directories(sys_ + "/class/tty");
    fs::create_directories(dev_ + "/serial/by-id");
    // Things every system has that are not serial ports.
    fs::create_directories(sys_ + "/class/tty/tty0");
    fs::create_directories(sys_ + "/class/tty/ptmx");
  }
  void TearDown() override { fs::remove_all(root_); }

  // A tty whose "device" link points at devicePath under /sys/devices.
  void AddTty(const std::string& name, const std::string& devicePath) {
    const std::string device = sys_ + "/devices/" + devicePath;
    fs::create_directories(device);
    const std::string tty = sys_ + "/devices/" + devicePath + "/tty/" + name;
    fs::create_directories(tty);
    // Seen from tty/<name>, three levels up is the parent of devicePath, so the relative link
    // lands back on the device folder.
    fs::create_directory_symlink("../../../" + fs::path(devicePath).filename().string(),
                                 tty + "/device");
    // The class entry is an absolute link to the tty folder under devices.
    fs::create_directory_symlink(tty, sys_ + "/class/tty/" + name);
  }
  // A USB serial adapter: usb device 1-<port>, interface, ttyUSB<n> below it, and its by-id
  // link when byId is not empty.
  void AddUsb(const std::string& name, int port, const std::string& product,
              const std::string& serial, const std::string& byId) {
    const std::string usb = "pci0000:00/usb1/1-" + std::to_string(port);
    // The tty sits under interface 1-<port>:1.0, and the USB attributes go two levels up, on the
    // device 1-<port>.
    AddTty(name, usb + "/1-" + std::to_string(port) + ":1.0/" + name);
    const std::string dir = sys_ + "/devices/" + usb;
    Write(dir + "/idVendor", "0403\n");
    Write(dir + "/idProduct", "6001\n");
    Write(dir + "/manufacturer", "FTDI\n");
    if (!product.empty()) Write(dir + "/product", product + "\n");
    if (!serial.empty()) Write(dir + "/serial", serial + "\n");
    // The by-id link is relative: from dev/serial/by-id, ../../name is dev/name.
    if (!byId.empty()) fs::create_symlink("../../" + name, dev_ + "/serial/by-id/" + byId);
  }
  // Only the class entry and the by-id links that end in this name go away. The sysfs device
  // folders stay, as a replugged device may reuse them.
  void Unplug(const std::string& name) {
    fs::remove(sys_ + "/class/tty/" + name);
    for (const auto& e : fs::directory_iterator(dev_ + "/serial/by-id"))
      if (fs::read_symlink(e.path()).filename() == name) fs::remove(e.path());
  }
  static void Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
  }
  std::string ReadFile() const {
    std::ifstream in(file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  PortRegistry Registry() const { return PortRegistry(file_, sys_, dev_); }
  std::string ById(const std::string& link) const { return dev_ + "/serial/by-id/" + link; }

  std::string root_, sys_, dev_, file_;
};

// Returns null when no entry has the number.
const PortEntry* Find(const std::vector<PortEntry>& list, int number) {
  for (const auto& e : list)
    if (e.number == number) return &e;
  return nullptr;
}

// Numbers follow name order with the digits read as a number, so ttyUSB2 comes before ttyUSB10.
// The identity is the by-id link when there is one, otherwise dev/<name>. A device with no USB
// attributes gets an empty description. A product-less adapter gets manufacturer, "USB" and
// vendor:product. Otherwise the description is manufacturer, product and serial.
TEST_F(PortRegistryTest, FirstScanNumbersDevicesFromOneInNameOrder) {
  AddTty("ttyS0", "pnp0/00:05");
  AddUsb("ttyUSB10", 3, "FT232R USB UART", "A50285BI",
         "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  AddUsb("ttyUSB2", 2, "", "", "");  // no udev link, no product text
  auto list = Registry().Scan();

  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].number, 1);
  EXPECT_EQ(list[0].identity, dev_ + "/ttyS0");
  EXPECT_EQ(list[0].description, "");
  EXPECT_EQ(list[1].number, 2);
  EXPECT_EQ(list[1].identity, dev_ + "/ttyUSB2");
  EXPECT_EQ(list[1].description, "FTDI USB 0403:6001");
  EXPECT_EQ(list[2].number, 3);
  EXPECT_EQ(list[2].identity, ById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
  EXPECT_EQ(list[2].devicePath, dev_ + "/ttyUSB10");
  EXPECT_EQ(list[2].description, "FTDI FT232R USB UART, serial A50285BI");
  for (const auto& e : list) EXPECT_TRUE(e.present) << e.number;

  EXPECT_EQ(ReadFile(), "COM1=" + dev_ + "/ttyS0\nCOM2=" + dev_ + "/ttyUSB2\nCOM3=" +
                            ById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0") + "\n");
}

TEST_F(PortRegistryTest, NumbersStayAcrossRescansRestartsAndReplugging) {
  AddUsb("ttyUSB0", 1, "A", "1", "usb-A_1-if00-port0");
  AddUsb("ttyUSB1", 2, "B", "2", "usb-B_2-if00-port0");
  auto first = Registry().Scan();
  ASSERT_EQ(first.size(), 2u);

  // Unplug A and plug B back in where A was: B keeps its number.
  Unplug("ttyUSB0");
  Unplug("ttyUSB1");
  // B comes back as ttyUSB0 under its own by-id name. Its number must follow the by-id identity,
  // not the tty name.
  fs::create_symlink("../../ttyUSB0", ById("usb-B_2-if00-port0"));
  fs::create_directory_symlink(sys_ + "/devices/pci0000:00/usb1/1-2/1-2:1.0/ttyUSB1/tty/ttyUSB1",
                               sys_ + "/class/tty/ttyUSB0");
  PortRegistry restarted = Registry();
  auto again = restarted.Scan();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].number, 1);
  EXPECT_EQ(again[0].identity, ById("usb-A_1-if00-port0"));
  EXPECT_FALSE(again[0].present);
  EXPECT_EQ(again[1].number, 2);
  EXPECT_EQ(again[1].identity, ById("usb-B_2-if00-port0"));
  EXPECT_EQ(again[1].devicePath, dev_ + "/ttyUSB0");
  EXPECT_TRUE(again[1].present);

  // A new adapter does not take the absent one's number.
  AddUsb("ttyUSB5", 3, "C", "3", "usb-C_3-if00-port0");
  // A stays listed as absent and keeps 1, so C gets 3 even though a number below is unused by a
  // present device.
  auto third = restarted.Scan();
  ASSERT_EQ(third.size(), 3u);
  EXPECT_EQ(third[2].number, 3);
  EXPECT_EQ(Registry().Scan().size(), 3u);
  // Resolve gives the stored identity whether or not the device is plugged in.
  EXPECT_EQ(Registry().Resolve(1), ById("usb-A_1-if00-port0"));
}

TEST_F(PortRegistryTest, NewDeviceGetsTheLowestFreeNumber) {
  Write(file_, "COM1=/dev/serial/by-id/usb-X\nCOM3=/dev/serial/by-id/usb-Y\n");
  AddUsb("ttyUSB0", 1, "A", "1", "usb-A_1-if00-port0");
  AddUsb("ttyUSB1", 2, "B", "2", "usb-B_2-if00-port0");
  // COM1 and COM3 are taken by lines for absent devices, so the new devices fill 2 and then 4.
  auto list = Registry().Scan();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(Find(list, 2)->identity, ById("usb-A_1-if00-port0"));
  EXPECT_EQ(Find(list, 4)->identity, ById("usb-B_2-if00-port0"));
  EXPECT_FALSE(Find(list, 1)->present);
}

TEST_F(PortRegistryTest, HandEditsAndSimulatorLinesAreKept) {
  const std::string edited =
      "# ports of the test bench\r\n"
      "\n"
      "  com5 = " +
      ById("usb-A_1-if00-port0") +
      "  \n"
      "COM9=/tmp/sparvane-sim-not-running\n"
      "Owner=bench 4\n"
      "COM0=/dev/nonsense\n"
      "COMX=/dev/nonsense\n";
  Write(file_, edited);
  AddUsb("ttyUSB0", 1, "A", "1", "usb-A_1-if00-port0");
  AddUsb("ttyUSB1", 2, "B", "2", "usb-B_2-if00-port0");
  // The key is matched without regard to case or spaces, so "com5 = ..." holds A. COM0 and COMX
  // name no number, so B gets 1. Owner is not a COM line and does not affect numbering.
  auto list = Registry().Scan();

  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].number, 1);  // the new one
  EXPECT_EQ(list[0].identity, ById("usb-B_2-if00-port0"));
  EXPECT_EQ(list[1].number, 5);  // the person's choice holds
  EXPECT_EQ(list[1].devicePath, dev_ + "/ttyUSB0");
  EXPECT_TRUE(list[1].present);
  EXPECT_EQ(list[2].number, 9);
  EXPECT_EQ(list[2].identity, "/tmp/sparvane-sim-not-running");
  EXPECT_FALSE(list[2].present);

  // Every line as it was, CR included; the new port after them.
  EXPECT_EQ(ReadFile(), "# ports of the test bench\n\n  com5 = " + ById("usb-A_1-if00-port0") +
                            "  \nCOM9=/tmp/sparvane-sim-not-running\nOwner=bench 4\n"
                            "COM0=/dev/nonsense\nCOMX=/dev/nonsense\nCOM1=" +
                            ById("usb-B_2-if00-port0") + "\n");
  EXPECT_EQ(Registry().Resolve(9), "/tmp/sparvane-sim-not-running");
  // 0 is not a port number, so COM0's line never resolves.
  EXPECT_EQ(Registry().Resolve(0), std::nullopt);
}

TEST_F(PortRegistryTest, DevicePathLineHoldsTheDeviceEvenWithAByIdLink) {
  // A line naming the device node itself holds the device, so no by-id line is added and the file
  // stays as written.
  Write(file_, "COM4=" + dev_ + "/ttyUSB0\n");
  AddUsb("ttyUSB0", 1, "A", "1", "usb-A_1-if00-port0");
  auto list = Registry().Scan();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].number, 4);
  EXPECT_TRUE(list[0].present);
  EXPECT_EQ(ReadFile(), "COM4=" + dev_ + "/ttyUSB0\n");
}

TEST_F(PortRegistryTest, LineNamingALinkToTheDeviceHoldsIt) {
  AddUsb("ttyUSB0", 1, "A", "1", "usb-A_1-if00-port0");
  // Write makes a plain file at the node's path. The link to it stands for a link a person made.
  Write(dev_ + "/ttyUSB0", "");  // the device node
  fs::create_symlink(dev_ + "/ttyUSB0", root_ + "/bench-port");
  Write(file_, "COM7=" + root_ + "/bench-port\n");
  auto list = Registry().Scan();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].number, 7);
  // The description still comes from sysfs, found through the link's target.
  EXPECT_EQ(list[0].description, "FTDI A, serial 1");
}

TEST_F(PortRegistryTest, FirstLineOfANumberCounts) {
  Write(file_, "COM2=/tmp/first\nCOM2=" + dev_ + "/ttyS0\n");
  AddTty("ttyS0", "pnp0/00:05");
  auto list = Registry().Scan();
  ASSERT_EQ(list.size(), 2u);
  // The second COM2 line loses to the first, so ttyS0 counts as new and takes the lowest free
  // number, 1.
  EXPECT_EQ(list[0].number, 1);  // ttyS0: its line was a duplicate number
  EXPECT_EQ(list[1].identity, "/tmp/first");
  EXPECT_EQ(Registry().Resolve(2), "/tmp/first");
}

TEST_F(PortRegistryTest, LegacyPlaceholderPortsAreHidden) {
  AddTty("ttyS0", "pnp0/00:05/00:05:0/00:05:0.0");
  AddTty("ttyS1", "platform/serial8250/serial8250:0/serial8250:0.1");
  // serial8250 ports are judged by their type file. ttyS1 (type 0) and ttyS3 (no type file) are
  // left out, and ttyS2 (type 4) stays. ttyS0, which sits elsewhere, is listed without a type
  // file.
  AddTty("ttyS2", "platform/serial8250/serial8250:0/serial8250:0.2");
  AddTty("ttyS3", "platform/serial8250/serial8250:0/serial8250:0.3");
  Write(sys_ + "/class/tty/ttyS1/type", "0\n");
  Write(sys_ + "/class/tty/ttyS2/type", "4\n");  // a UART answered there
  auto list = Registry().Scan();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].devicePath, dev_ + "/ttyS0");
  EXPECT_EQ(list[1].devicePath, dev_ + "/ttyS2");
}

TEST_F(PortRegistryTest, NothingNewWritesNothing) {
  auto list = Registry().Scan();
  EXPECT_TRUE(list.empty());
  // With nothing to record, the config folder is never created.
  EXPECT_FALSE(fs::exists(fs::path(file_).parent_path()));
}

TEST_F(PortRegistryTest, AddPathRegistersOnceAndSurvivesScans) {
  const std::string link = root_ + "/sparvane-sim";
  fs::create_symlink("/dev/null", link);  // a character device stands in for the pty
  PortRegistry sim = Registry();
  PortRegistry window = Registry();
  AddUsb("ttyUSB0", 1, "A", "1", "usb-A_1-if00-port0");
  EXPECT_EQ(window.Scan().size(), 1u);
  // AddPath takes the lowest free number, 2. A second call returns the same number without adding
  // a line.
  EXPECT_EQ(sim.AddPath(link), 2);
  EXPECT_EQ(sim.AddPath(link), 2);
  // window sees sim's line, so each Scan reads the file again. devicePath is the link's target.
  auto list = window.Scan();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].identity, link);
  EXPECT_EQ(list[1].devicePath, "/dev/null");
  EXPECT_TRUE(list[1].present);
  EXPECT_EQ(window.Resolve(2), link);
  EXPECT_EQ(ReadFile(), "COM1=" + ById("usb-A_1-if00-port0") + "\nCOM2=" + link + "\n");

  fs::remove(link);
  // The line stays, but with the link gone the entry is no longer present.
  EXPECT_FALSE(window.Scan()[1].present);
  EXPECT_EQ(sim.AddPath(""), -1);
}

TEST_F(PortRegistryTest, UnreadableFileIsNeverOverwritten) {
  // A folder at the file's path makes the file unreadable. The registry must then refuse to write
  // rather than replace it.
  fs::create_directories(file_);  // a folder where the file should be: cannot be read
  AddUsb("ttyUSB0", 1, "A", "1", "usb-A_1-if00-port0");
  PortRegistry registry = Registry();
  EXPECT_EQ(registry.AddPath("/tmp/x"), -1);
  EXPECT_NE(registry.ErrorText().find(file_), std::string::npos) << registry.ErrorText();
  auto list = registry.Scan();
  ASSERT_EQ(list.size(), 1u);  // still listed, numbered for this list only
  EXPECT_TRUE(fs::is_directory(file_));
}

// On success path is the expected result. On failure it is a piece of text that ErrorText must
// contain.
struct Typed {
  std::string text;
  int result;
  std::string path;  // or a part of the error text
};

TEST_F(PortRegistryTest, ParsePortTakesNumbersAndPaths) {
  Write(file_, "COM3=/dev/serial/by-id/usb-X\nCOM12=/tmp/sim\n");
  Write(dev_ + "/ttyACM0", "");
  // COM<n> is matched in any case, with spaces trimmed, or as a bare number. Paths with a slash
  // pass through unchecked. A bare name is looked up under dev. A failing case leaves path
  // untouched.
  const Typed cases[] = {
      {"COM3", 0, "/dev/serial/by-id/usb-X"},
      {"com3", 0, "/dev/serial/by-id/usb-X"},
      {" Com12 ", 0, "/tmp/sim"},
      {"12", 0, "/tmp/sim"},
      {"/dev/ttyUSB7", 0, "/dev/ttyUSB7"},
      {"./relative/pty", 0, "./relative/pty"},
      {"ttyACM0", 0, dev_ + "/ttyACM0"},
      {"COM4", 1, "COM4 is not in the port registry " + file_},
      {"COM0", 1, "Unknown port \"COM0\""},
      {"COM3x", 1, "Unknown port \"COM3x\""},
      {"ttyUSB9", 1, "Unknown port \"ttyUSB9\" - give COM<n> or a device path"},
      {"", 1, "No port given"},
  };
  PortRegistry registry = Registry();
  for (const auto& c : cases) {
    std::string path = "unchanged";
    EXPECT_EQ(registry.ParsePort(c.text, path), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(path, c.path) << c.text;
    } else {
      EXPECT_EQ(path, "unchanged") << c.text;
      EXPECT_NE(registry.ErrorText().find(c.path), std::string::npos)
          << c.text << ": " << registry.ErrorText();
    }
  }
}

TEST_F(PortRegistryTest, ParsePortNumbersADeviceNotYetListed) {
  AddUsb("ttyUSB0", 1, "A", "1", "usb-A_1-if00-port0");
  std::string path;
  // COM1 is not in the file yet, so ParsePort scans first. The scan numbers the adapter 1 and
  // writes its line.
  EXPECT_EQ(Registry().ParsePort("COM1", path), 0);
  EXPECT_EQ(path, ById("usb-A_1-if00-port0"));
  EXPECT_EQ(ReadFile(), "COM1=" + path + "\n");
}

}  // namespace
}  // namespace sparvane
