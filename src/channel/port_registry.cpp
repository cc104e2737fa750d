/*
 * Keeps COMn numbers for serial devices in a text file that people may edit. Load parses each line
 * into its text plus a number and path (number 0 for any line not understood), and Save writes
 * every line's text back, so unknown lines survive. Scan lists devices from sysfs and the by-id
 * links, matches them to lines, and when a device has no line it takes the folder lock, reloads,
 * matches again and appends the lowest free numbers before saving. Resolve, AddPath and ParsePort
 * reread the file on every call, and the first line of a number is the one used.
 */
#include "channel/port_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "base/config_dir.h"
#include "base/replacement_file.h"

namespace sparvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEndedLink =
    "a link to a pseudo-terminal whose program (a simulated unit) has ended; not opened, as the "
    "terminal behind it may now be another program's";

// All-whitespace input gives an empty string.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The n of "COMn" or "comn", and of a bare "n" when bare is allowed; 0 for anything else.
int PortNumber(const std::string& text, bool bare) {
  // The prefix is stripped only when digits follow it, so a bare "COM" is never a number. Four
  // digits at most keeps n within 9999. Examples: "com12" gives 12; "12" gives 12 only when bare;
  // "COM0" gives 0, which callers take as no port.
  std::string digits = text;
  if (digits.size() > 3 && (digits[0] == 'C' || digits[0] == 'c') &&
      (digits[1] == 'O' || digits[1] == 'o') && (digits[2] == 'M' || digits[2] == 'm'))
    digits.erase(0, 3);
  else if (!bare)
    return 0;
  if (digits.empty() || digits.size() > 4) return 0;
  int n = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Empty when the file cannot be opened.
std::string ReadFirstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return Trim(line);
}

// ttyUSB2 before ttyUSB10.
bool NaturalLess(const std::string& a, const std::string& b) {
  // Digit runs compare by value: leading zeros are dropped, then the shorter run is smaller, then
  // the text decides. For "ttyUSB2" against "ttyUSB10" the runs "2" and "10" differ in length, so
  // "ttyUSB2" comes first; "007" and "7" compare equal and the scan goes on.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) &&
        std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      std::string na = a.substr(i, ie - i), nb = b.substr(j, je - j);
      na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
      nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // When one name runs out first, the one with less left over is smaller.
  return a.size() - i < b.size() - j;
}

// stat follows links, so a link to a character device counts too.
bool IsCharDevice(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Empty when the path cannot be resolved, for instance when it does not exist.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::canonical(path, ec);
  return ec ? std::string() : p.string();
}

// "FTDI FT232R USB UART, serial A50285BI" from the USB device above the tty.
std::string UsbDescription(fs::path dev) {
  // Climbs at most four folders up from the tty's device folder to the first one with an idVendor
  // file. Without a product string the vendor and product ids stand in; the maker is put in front
  // only when the text does not already start with it. Empty when no such folder is found.
  for (int up = 0; up < 4 && !dev.empty(); ++up, dev = dev.parent_path()) {
    std::error_code ec;
    if (!fs::exists(dev / "idVendor", ec)) continue;
    std::string maker = ReadFirstLine(dev / "manufacturer");
    std::string product = ReadFirstLine(dev / "product");
    std::string serial = ReadFirstLine(dev / "serial");
    std::string text = product;
    if (product.empty())
      text = "USB " + ReadFirstLine(dev / "idVendor") + ":" + ReadFirstLine(dev / "idProduct");
    if (!maker.empty() && text.rfind(maker, 0) != 0) text = maker + " " + text;
    if (!serial.empty()) text += ", serial " + serial;
    return text;
  }
  return {};
}

// Holds the registry's folder locked while the file is read, changed and written.
class FolderLock {
 public:
  // Blocks until the folder's exclusive flock is held, retrying when a signal interrupts the wait.
  // When the folder cannot be opened no lock is held and the caller goes on unlocked; closing the
  // descriptor in the destructor releases the lock.
  explicit FolderLock(const fs::path& folder) {
    fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

// Only a symbolic link whose target starts with /dev/pts/ can qualify; a target that no longer
// exists counts as ended. Otherwise the node's change time is compared with the link's own
// modification time (lstat), to the nanosecond.
bool PortRegistry::EndedPtyLink(const std::string& path) {
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return false;
  std::error_code ec;
  const fs::path target = fs::read_symlink(path, ec);
  if (ec || target.string().rfind("/dev/pts/", 0) != 0) return false;
  struct stat pty {};
  if (stat(target.c_str(), &pty) != 0) return true;
  // A pseudo-terminal's node is made when it is opened; the link was made after that.
  const timespec& made = pty.st_ctim;
  const timespec& linked = link.st_mtim;
  return made.tv_sec > linked.tv_sec ||
         (made.tv_sec == linked.tv_sec && made.tv_nsec > linked.tv_nsec);
}

PortRegistry::PortRegistry(std::string file, std::string sysRoot, std::string devRoot)
    : file_(std::move(file)), sysRoot_(std::move(sysRoot)), devRoot_(std::move(devRoot)) {}

std::string PortRegistry::DefaultFile() {
  return ConfigDir() + "/ports.ini";
}

// A file that does not exist is an empty registry and returns 0; any other failure to read returns
// 1 with errorText_ set and no lines. A line is a port only as "COMn=path" with n of at least 1
// and a non-empty path.
int PortRegistry::Load() {
  lines_.clear();
  std::ifstream in(file_);
  if (!in) {
    std::error_code ec;
    if (!fs::exists(file_, ec) && !ec) return 0;
    errorText_ = "Port registry " + file_ + " cannot be read: " + std::strerror(errno);
    return 1;
  }
  std::string text;
  while (std::getline(in, text)) {
    // Strips the carriage return of CRLF line ends, so such files still parse; Save then writes
    // plain newlines.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    Line line{text, 0, {}};
    size_t eq = text.find('=');
    if (eq != std::string::npos) {
      int n = PortNumber(Trim(text.substr(0, eq)), false);
      std::string path = Trim(text.substr(eq + 1));
      if (n >= 1 && !path.empty()) {
        line.number = n;
        line.path = path;
      }
    }
    lines_.push_back(std::move(line));
  }
  if (in.bad()) {
    errorText_ = "Port registry " + file_ + " cannot be read: " + std::strerror(errno);
    lines_.clear();
    return 1;
  }
  return 0;
}

// Every line goes back as its kept text plus a newline, in the order read, with appended lines
// last.
int PortRegistry::Save() {
  std::string text;
  for (const auto& line : lines_) text += line.text + '\n';
  // A person may have made the file private; the new one keeps that.
  ReplacementFile out(file_);
  if (out.Write(text.data(), text.size()) != 0 || out.Commit() != 0) {
    errorText_ = "Port registry " + file_ + " cannot be written: " + std::strerror(out.error());
    return 1;
  }
  return 0;
}

// Non-port lines add 0 to the set, which the count from 1 never meets. Example: numbers 1 and 3 in
// use gives 2.
int PortRegistry::LowestFreeNumber() const {
  std::set<int> used;
  for (const auto& line : lines_) used.insert(line.number);
  int n = 1;
  while (used.count(n)) ++n;
  return n;
}

void PortRegistry::Append(int number, const std::string& path) {
  lines_.push_back(Line{"COM" + std::to_string(number) + "=" + path, number, path});
}

// By-id links are grouped by the file name of their target, so a relative target such as
// ../../ttyUSB0 groups under ttyUSB0. Entries in the tty class without a device link are skipped.
// A device's identity is its first by-id link in sorted order, or its node when it has none; its
// node is always the last alias. The list comes out in natural name order.
std::vector<PortRegistry::Device> PortRegistry::ListDevices() const {
  std::map<std::string, std::vector<std::string>> byId;  // kernel name -> by-id links
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(devRoot_ + "/serial/by-id", ec)) {
    std::error_code lec;
    fs::path target = fs::read_symlink(e.path(), lec);
    if (!lec) byId[target.filename().string()].push_back(e.path().string());
  }

  std::vector<Device> devices;
  for (const auto& e : fs::directory_iterator(sysRoot_ + "/class/tty", ec)) {
    const std::string name = e.path().filename().string();
    std::error_code dec;
    const fs::path dev = fs::canonical(e.path() / "device", dec);
    if (dec) continue;  // virtual consoles, ptmx and the like
    // The legacy 8250 driver makes placeholders for ports that may not exist; "type" says
    // whether a UART answered, but only root may read it. Without it they stay hidden.
    if (dev.string().find("/platform/serial8250") != std::string::npos) {
      std::string type = ReadFirstLine(e.path() / "type");
      if (type.empty() || type == "0") continue;
    }
    Device d;
    d.name = name;
    d.devicePath = devRoot_ + "/" + name;
    auto links = byId.find(name);
    if (links != byId.end()) {
      std::sort(links->second.begin(), links->second.end());
      d.aliases = links->second;
    }
    d.identity = d.aliases.empty() ? d.devicePath : d.aliases.front();
    d.aliases.push_back(d.devicePath);
    d.description = UsbDescription(dev);
    devices.push_back(std::move(d));
  }
  std::sort(devices.begin(), devices.end(),
            [](const Device& a, const Device& b) { return NaturalLess(a.name, b.name); });
  return devices;
}

std::vector<PortEntry> PortRegistry::Scan() {
  errorText_.clear();
  const std::vector<Device> devices = ListDevices();
  std::vector<std::string> canon;  // of each device node, to match lines that name a link
  // An empty canonical path never matches, as the check in match requires a non-empty one on the
  // line's side.
  for (const auto& d : devices) canon.push_back(Canonical(d.devicePath));

  // Which line holds each device: the first of each number counts.
  std::map<size_t, size_t> deviceOfLine;
  // For each line whose number is seen for the first time, takes the first device not yet matched
  // whose aliases hold the line's path as written, or whose canonical node equals the line's. A
  // line shadowed by an earlier one of the same number holds no device. Returns how many devices
  // are left without a line.
  auto match = [&]() {
    deviceOfLine.clear();
    std::set<int> seen;
    std::vector<bool> matched(devices.size(), false);
    for (size_t i = 0; i < lines_.size(); ++i) {
      const Line& line = lines_[i];
      if (line.number == 0 || !seen.insert(line.number).second) continue;
      const std::string lineCanon = Canonical(line.path);
      for (size_t k = 0; k < devices.size(); ++k) {
        if (matched[k]) continue;
        const auto& aliases = devices[k].aliases;
        if (std::find(aliases.begin(), aliases.end(), line.path) != aliases.end() ||
            (!lineCanon.empty() && lineCanon == canon[k])) {
          matched[k] = true;
          deviceOfLine[i] = k;
          break;
        }
      }
    }
    return devices.size() - deviceOfLine.size();
  };

  // A first pass without the lock; the lock is taken only when some device needs a number.
  Load();
  if (match() > 0) {
    std::error_code ec;
    fs::create_directories(fs::path(file_).parent_path(), ec);
    FolderLock lock(fs::path(file_).parent_path());
    const bool loaded = Load() == 0;  // another program may have written it meanwhile
    match();
    std::set<size_t> held;
    for (const auto& [line, device] : deviceOfLine) held.insert(device);
    for (size_t k = 0; k < devices.size(); ++k) {
      if (held.count(k)) continue;
      int n = LowestFreeNumber();
      Append(n, devices[k].identity);
      deviceOfLine[lines_.size() - 1] = k;
    }
    // When the locked reload failed, lines_ is empty, so the new numbers are counted from 1 and
    // hold for this list only, with errorText_ saying why.
    if (loaded) Save();
  }

  std::vector<PortEntry> entries;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    // Only the first line of each number makes an entry; the others are left out.
    if (line.number == 0) continue;
    if (std::any_of(entries.begin(), entries.end(),
                    [&](const PortEntry& p) { return p.number == line.number; }))
      continue;
    PortEntry entry;
    entry.number = line.number;
    entry.identity = line.path;
    auto found = deviceOfLine.find(i);
    // Three cases: a matched device, an ended pseudo-terminal link, or any other path, shown by
    // its canonical node and present when it names a character device.
    if (found != deviceOfLine.end()) {
      const Device& d = devices[found->second];
      entry.devicePath = d.devicePath;
      entry.description = d.description;
      entry.present = true;
    } else if (EndedPtyLink(line.path)) {
      entry.devicePath = line.path;
      entry.ended = true;
    } else {
      std::string c = Canonical(line.path);
      entry.devicePath = c.empty() ? line.path : c;
      entry.present = IsCharDevice(line.path);
    }
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const PortEntry& a, const PortEntry& b) { return a.number < b.number; });
  return entries;
}

std::optional<std::string> PortRegistry::Resolve(int number) {
  errorText_.clear();
  // A number below 1 gives none without reading the file; a read failure leaves errorText_ set,
  // which ParsePort uses to tell a failed read from a missing number.
  if (number < 1 || Load() != 0) return std::nullopt;
  for (const auto& line : lines_)
    if (line.number == number) return line.path;
  return std::nullopt;
}

int PortRegistry::AddPath(const std::string& path) {
  errorText_.clear();
  if (Trim(path).empty()) {
    errorText_ = "No path to register";
    return -1;
  }
  std::error_code ec;
  // The path is made absolute against the current directory and must match a line's path exactly
  // to count as registered.
  const std::string absolute = fs::absolute(Trim(path), ec).string();
  auto existing = [&]() {
    std::set<int> seen;
    for (const auto& line : lines_)
      if (line.number != 0 && seen.insert(line.number).second && line.path == absolute)
        return line.number;
    return 0;
  };
  // A quick check without the lock; the locked reload below catches a line another program wrote
  // in between.
  if (Load() == 0 && existing() != 0) return existing();

  fs::create_directories(fs::path(file_).parent_path(), ec);
  FolderLock lock(fs::path(file_).parent_path());
  if (Load() != 0) return -1;
  if (int n = existing()) return n;
  int n = LowestFreeNumber();
  Append(n, absolute);
  return Save() == 0 ? n : -1;
}

// Tries, in order: a COM number (a bare "3" is always a number, never a device name), anything
// with a slash as a path taken as typed, then a bare name under devRoot. Example: "ttyUSB0" is no
// number and has no slash, so it becomes devRoot + "/ttyUSB0" when that exists.
int PortRegistry::ParsePort(const std::string& typed, std::string& path) {
  errorText_.clear();
  const std::string text = Trim(typed);
  const std::string hint = " - give COM<n> or a device path such as /dev/ttyUSB0";
  if (text.empty()) {
    errorText_ = "No port given" + hint;
    return 1;
  }
  if (int n = PortNumber(text, true)) {
    std::optional<std::string> found = Resolve(n);
    // A device plugged in since the last list gets its number now.
    if (!found && errorText_.empty()) {
      Scan();
      found = Resolve(n);
    }
    if (found && EndedPtyLink(*found)) {
      errorText_ = "COM" + std::to_string(n) + " is " + *found + ", " + kEndedLink;
      return 1;
    }
    if (found) {
      path = *found;
      return 0;
    }
    if (errorText_.empty())
      errorText_ = "COM" + std::to_string(n) + " is not in the port registry " + file_;
    return 1;
  }
  // A path with a slash is passed on without checking that it exists; only an ended
  // pseudo-terminal link is refused.
  if (text.find('/') != std::string::npos) {
    if (EndedPtyLink(text)) {
      errorText_ = text + " is " + kEndedLink;
      return 1;
    }
    path = text;
    return 0;
  }
  std::error_code ec;
  if (fs::exists(devRoot_ + "/" + text, ec)) {
    path = devRoot_ + "/" + text;
    return 0;
  }
  errorText_ = "Unknown port \"" + text + "\"" + hint;
  return 1;
}

}  // namespace sparvane
