// COM numbers for Linux serial devices. Each device identity (its /dev/serial/by-id link, or
// its device path) gets the lowest free number on first sight and keeps it in the registry
// file ports.ini, one line "COM3=/dev/serial/by-id/usb-..." a port. People may edit the file;
// lines this class does not understand are kept as they are. Every call reads the file anew,
// and changes are written under a lock, so the window and a simulator may share it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sparvane {

struct PortEntry {
  int number = 0;           // the n of COMn
  std::string identity;     // the path the file keeps; the one to open
  std::string devicePath;   // the device node behind it, e.g. /dev/ttyUSB0
  std::string description;  // USB manufacturer, product and serial; empty when not known
  bool present = false;     // the device is there now
  bool ended = false;       // a link to a pseudo-terminal whose program has ended
};

class PortRegistry {
 public:
  // file: the registry file; sysRoot and devRoot: where /sys and /dev are (tests use a fake
  // tree).
  explicit PortRegistry(std::string file = DefaultFile(), std::string sysRoot = "/sys",
                        std::string devRoot = "/dev");

  // ports.ini in the settings folder.
  static std::string DefaultFile();

  // Lists the system's serial ports and every port of the file, ordered by number. New
  // devices get numbers and the file is saved; when it cannot be, the numbers still hold for
  // this list and ErrorText() says why.
  std::vector<PortEntry> Scan();
  // The path to open for COMn; none when the file has no such line.
  std::optional<std::string> Resolve(int number);
  // Registers a path (a simulated unit's pseudo-terminal, say). Returns its number, the one
  // it already has when it is registered, or -1 when the file cannot be written.
  int AddPath(const std::string& path);
  // What a person typed for a port: "COM3", "com3" or "3" (a registered number; a number
  // not yet registered makes a Scan first), a device path, or a bare device name such as
  // "ttyUSB0". 0 with the path to open, or 1 with ErrorText() saying what is wrong.
  int ParsePort(const std::string& text, std::string& path);

  // True when path is a symbolic link into /dev/pts whose pseudo-terminal is gone, or is
  // newer than the link: the program that made the link for its own pseudo-terminal (a
  // simulated unit) has ended, and the number may now belong to another program's terminal.
  static bool EndedPtyLink(const std::string& path);

  const std::string& ErrorText() const { return errorText_; }
  const std::string& File() const { return file_; }

 private:
  struct Line {
    std::string text;  // as read, kept on save
    int number = 0;    // 0 for a line that is not a port
    std::string path;
  };
  struct Device {
    std::string name;  // kernel name, e.g. ttyUSB0
    std::string devicePath;
    std::string identity;
    std::vector<std::string> aliases;  // every path that names it
    std::string description;
  };

  int Load();
  int Save();
  int LowestFreeNumber() const;
  void Append(int number, const std::string& path);
  std::vector<Device> ListDevices() const;

  std::string file_;
  std::string sysRoot_;
  std::string devRoot_;
  std::vector<Line> lines_;
  std::string errorText_;
};

}  // namespace sparvane
