// The commands of sparvane-cli. Each runs to its end, reports through the
// Reporter (ending with Reporter::Finish) and returns the exit code.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/cli_report.h"
#include "app/cli_session.h"
#include "window/upload_checks.h"

namespace sparvane::cli {

struct UploadOptions {
  std::string file;
  std::optional<std::string> note;  // the unit's note to write; none keeps the unit's
  bool yes = false;
  bool dryRun = false;
};

int RunPorts(Reporter& out);
int RunInfo(Reporter& out, const SessionOptions& options);
int RunUpload(Reporter& out, const SessionOptions& options, const UploadOptions& upload);
// RunUpload in two parts, so that several units share the checks of the
// command line: CheckUpload looks at the note and the file without a unit and
// gives an exit code (not yet Finish'ed); UploadToUnit does the rest.
int CheckUpload(Reporter& out, const UploadOptions& upload);
// The upload checks on the unit and the file in their order: a refusal is
// reported as its event, a question goes to `ask`. The check that stops the
// upload (refused, or answered No), or nothing.
std::optional<UploadCheck> StoppingCheck(Reporter& out, const DeviceHead& head,
                                         const std::string& file,
                                         const std::function<bool(const UploadCheck&)>& ask);
int UploadToUnit(Reporter& out, const SessionOptions& options, const UploadOptions& upload);
int RunDownload(Reporter& out, const SessionOptions& options, const std::string& file);
int RunEepromRead(Reporter& out, const SessionOptions& options, int from, int to,
                  const std::string& file);
int RunEepromWrite(Reporter& out, const SessionOptions& options, int from, int to,
                   const std::string& file);
int RunLoad(Reporter& out, const SessionOptions& options, int address);
int RunStore(Reporter& out, const SessionOptions& options, int address, int value);
int RunHexInfo(Reporter& out, const std::string& file, int pageSize);

}  // namespace sparvane::cli
