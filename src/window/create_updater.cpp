#include "window/create_updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "base/text_format.h"
#include "files/hex_file.h"
#include "files/ridid.h"
#include "files/version_marks.h"
#include "jobs/identify.h"
#include "jobs/updater_keys.h"
#include "jobs/version_stamp.h"
#include "window/updater_paths.h"

namespace sparvane {

namespace {

// The image the firmware must fit: data at 250000 and above is refused.
constexpr uint32_t kUpdaterImageSize = 250000;
// The creation asks with this customer, so a firmware made for one customer is refused.
constexpr uint8_t kAnyCustomer = 255;

class InputFile {
 public:
  // A regular file opened for reading; fd() < 0 and why() otherwise. A FIFO
  // is refused without waiting for a writer.
  explicit InputFile(const std::string& path) {
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
      why_ = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
      why_ = "not a regular file";
    } else {
      length_ = st.st_size;
      mode_ = st.st_mode;
      return;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  ~InputFile() {
    if (fd_ >= 0) close(fd_);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  int fd() const { return fd_; }
  const std::string& why() const { return why_; }
  int64_t length() const { return length_; }
  mode_t mode() const { return mode_; }

  // The whole file into `bytes` (sized to length()); false when fewer came.
  bool ReadAll(std::vector<uint8_t>& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t r = pread(fd_, bytes.data() + done, bytes.size() - done, off_t(done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      done += size_t(r);
    }
    return true;
  }

 private:
  int fd_ = -1;
  std::string why_;
  int64_t length_ = 0;
  mode_t mode_ = 0;
};

// Removes the unfinished updater unless it was published.
class TempGuard {
 public:
  TempGuard(UpdaterFiles& files, std::string path) : files_(files), path_(std::move(path)) {}
  ~TempGuard() {
    if (!path_.empty()) files_.Remove(path_);
  }
  TempGuard(const TempGuard&) = delete;
  TempGuard& operator=(const TempGuard&) = delete;
  void Release() { path_.clear(); }

 private:
  UpdaterFiles& files_;
  std::string path_;
};

UpdaterOutcome Refuse(UpdaterOutcome& o, UpdaterFailure kind, std::string box,
                      std::string detail = {}) {
  o.failure = kind;
  o.acceptedKeys.clear();
  o.box = std::move(box);
  o.detail = std::move(detail);
  return std::move(o);
}

std::string ErrnoText() {
  return std::strerror(errno);
}

// Characters 1-6 digits, 7 between '@' and 'z', 8 '_'; and the mark start-up
// keeps, which takes only '@', a lower-case letter or '_' for character 7: an
// updater whose firmware start-up would drop could never run.
bool HasVersionMark(std::string_view name) {
  if (name.size() < 8 || name[6] < '@' || name[6] > 'z' || name[7] != '_') return false;
  for (size_t i = 0; i < 6; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return HasFirmwareVersionMark(name);
}

// The bytes to copy: the program without a package it may carry (a special
// updater's copy would bring its old firmware along).
size_t ProgramLength(const std::vector<uint8_t>& program) {
  CRidid probe;
  const int r = probe.OpenMemory(program.data(), program.size(), true);
  return r == 2 ? program.size() : size_t(probe.offset);
}

// The package read back from the written file holds both entries, the firmware
// as it was read.
bool PackageReadsBack(CRidid& package, const std::string& host, const std::string& entry,
                      const std::string& marker, const std::vector<uint8_t>& firmware) {
  package.Clear();
  if (package.Open(host, false) != 0 || package.root.Count() < 1) return false;
  const std::optional<std::vector<uint8_t>> stored = package.Extract("\\", entry);
  return stored && *stored == firmware && package.FindFile("\\", marker) != nullptr;
}

}  // namespace

UpdaterOutcome CreateUpdater(const UpdaterRequest& request, UpdaterFiles& files) {
  UpdaterOutcome o;
  const std::string name(FileNamePart(request.firmware));
  const SplitPathResult split = SplitPath(request.firmware);

  if (!HasVersionMark(name)) {
    return Refuse(o, UpdaterFailure::kRefused,
                  Format("Hex name missing version mark - yymmddx-\n%s", name.c_str()));
  }
  for (uint16_t key : kUpdaterKeys) {
    const HardwareIdentity id = IdentifyHardware(key, kAnyCustomer, std::nullopt, request.firmware);
    if (id.matchFlags == 0) o.acceptedKeys += Format("0x%04x(%s) ", key, id.hardwareName.c_str());
  }
  // Start-up finds the firmware by its entry name: it must hold ".hex" or ".mot"
  // and fit a package's entry name whole.
  std::string whyNot;
  if (!IsMarkedFirmwareEntry(split.name)) {
    whyNot = "the name holds neither .hex nor .mot";
  } else if (split.name.size() > RIDID_FILE::kMaxName) {
    whyNot = Format("the name is longer than %zu characters", RIDID_FILE::kMaxName);
  }
  if (o.acceptedKeys.empty() || !whyNot.empty()) {
    return Refuse(o, UpdaterFailure::kRefused, Format("Hex name not accepted\n%s", name.c_str()),
                  whyNot);
  }
  const std::string marker = Format("%s_ZIR.exe", request.buildMark.c_str());
  if (request.buildMark.size() != 7 || MarkOfMarkerEntry(marker).empty()) {
    // Start-up reads the mark back from the marker entry and drops one that
    // lacks '@' or a lower-case letter.
    return Refuse(o, UpdaterFailure::kRefused,
                  Format("Exe name missing version mark - yymmddx\n%s", request.program.c_str()));
  }

  o.output = UpdaterOutputPath(request.firmware);
  const InputFile program(request.program);
  if (program.fd() < 0) {
    return Refuse(o, UpdaterFailure::kFile,
                  Format("Exe file can't be open ! \n%s", request.program.c_str()), program.why());
  }
  const InputFile firmware(request.firmware);
  if (firmware.fd() < 0) {
    return Refuse(o, UpdaterFailure::kFile,
                  Format("Hex file can't be open ! \n%s", request.firmware.c_str()),
                  firmware.why());
  }
  const std::string cantOpenOutput = Format("Output file can't be open ! \n%s", o.output.c_str());
  struct stat st;
  if (stat(o.output.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || access(o.output.c_str(), W_OK))) {
    if (S_ISDIR(st.st_mode)) errno = EISDIR;
    return Refuse(o, UpdaterFailure::kFile, cantOpenOutput, ErrnoText());
  }
  const std::string temp = files.CreateBeside(o.output, program.mode());
  if (temp.empty()) return Refuse(o, UpdaterFailure::kFile, cantOpenOutput, ErrnoText());
  TempGuard unfinished(files, temp);

  std::vector<uint8_t> programBytes;
  std::vector<uint8_t> firmwareBytes;
  try {
    programBytes.resize(size_t(program.length()));
  } catch (const std::bad_alloc&) {
    return Refuse(o, UpdaterFailure::kFile,
                  Format("EXE memory alocation error %lld bytes", (long long)program.length()));
  }
  try {
    firmwareBytes.resize(size_t(firmware.length()));
  } catch (const std::bad_alloc&) {
    return Refuse(o, UpdaterFailure::kFile,
                  Format("HEX memory alocation error %lld bytes", (long long)firmware.length()));
  }
  if (!program.ReadAll(programBytes)) return Refuse(o, UpdaterFailure::kFile, "EXE load error");
  if (!firmware.ReadAll(firmwareBytes)) return Refuse(o, UpdaterFailure::kFile, "HEX load error");

  THexFile image(kUpdaterImageSize);
  if (image.LoadHex(request.firmware) != 0) {
    return Refuse(o, UpdaterFailure::kFile, Format("HEX load error\n%s", image.hexError.c_str()),
                  image.hexDetail);
  }
  if (!files.WriteCopy(temp, programBytes.data(), ProgramLength(programBytes))) {
    return Refuse(o, UpdaterFailure::kFile, "EXE store error", ErrnoText());
  }

  CRidid package;
  package.Open(temp, true);
  uint64_t lastWrite = 0;
  uint64_t size = 0;
  if (CRidid::GetFileInfo(request.firmware, lastWrite, size) == 1) {
    package.AddFile("\\", request.firmware, split.name, lastWrite, false, uint32_t(size));
  }
  package.AddEntry("\\", marker);
  files.WritePackage(package);

  const auto notCreated = [&o](std::string detail) {
    o.failure = UpdaterFailure::kFile;
    o.acceptedKeys.clear();
    o.status = "UPLOADER wasn't succesfully created !!!";
    o.detail = std::move(detail);
    return std::move(o);
  };
  if (!PackageReadsBack(package, temp, split.name, marker, firmwareBytes)) {
    // What the package refused to take, such as a firmware file over 5 MiB.
    std::string refused;
    for (const std::string& line : package.failureLines) refused += line;
    return notCreated(refused);
  }
  if (!files.Publish(temp, o.output)) return notCreated(ErrnoText());
  unfinished.Release();
  o.created = true;
  o.status = "UPLOADER succesfully created";
  return o;
}

UpdaterOutcome CreateUpdater(const UpdaterRequest& request) {
  UpdaterFiles files;
  return CreateUpdater(request, files);
}

}  // namespace sparvane
