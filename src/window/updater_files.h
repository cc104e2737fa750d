// The writes that make a special updater, one call a step, so that a test can
// fail any of them or look at the disk before it. The updater is built under a
// temporary name beside its final one and renamed once it is complete: a
// failed or interrupted creation never leaves a half-written updater behind.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace sparvane {

class CRidid;

class UpdaterFiles {
 public:
  virtual ~UpdaterFiles() = default;

  // A new empty file with a free name beside `output` and the permission bits
  // `mode`: its path, or "" (errno says why).
  virtual std::string CreateBeside(const std::string& output, mode_t mode);
  // The program's bytes into the file `path` made by CreateBeside. false (errno).
  virtual bool WriteCopy(const std::string& path, const uint8_t* bytes, size_t n);
  // Appends the package to its host (CRidid::Write): 0 success.
  virtual int WritePackage(CRidid& package);
  // Puts `from` on the disk and gives it the name `to`. false (errno).
  virtual bool Publish(const std::string& from, const std::string& to);
  // Removes what a failed creation left.
  virtual void Remove(const std::string& path);
};

}  // namespace sparvane
