/*
 * Builds a special updater from a firmware file by handing CreateUpdater a copy of the window
 * program, either the one given or sparvane beside this tool, with the build mark read from that
 * program's resolved file, then reports the updater and its accepted keys, or the failure with a
 * refused or file exit code.
 */
#include "app/cli_create_updater.h"

#include <stdlib.h>

#include <memory>

#include "app/cli_exit_codes.h"
#include "base/own_executable.h"
#include "files/version_marks.h"
#include "window/create_updater.h"

namespace sparvane::cli {

namespace {

constexpr const char* kWindowProgram = "sparvane";

// The file the program would find as its own: links resolved.
std::string ProgramFile(const std::string& path) {
  // realpath allocates the result, which is freed by free; if the path cannot be resolved, it is
  // used as given.
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  return real ? std::string(real.get()) : path;
}

std::string DefaultProgram() {
  const std::string self = OwnExecutablePath();
  const size_t cut = self.rfind('/');
  // A path with no slash puts the window program in the current folder.
  return (cut == std::string::npos ? std::string(".") : self.substr(0, cut)) + "/" + kWindowProgram;
}

std::string TrimEnd(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

int RunCreateUpdater(Reporter& out, const std::string& firmware,
                     const std::optional<std::string>& from) {
  const char* cmd = "create-updater";
  UpdaterRequest request;
  request.program = ProgramFile(from ? *from : DefaultProgram());
  request.buildMark = BuildMarkOfProgram(request.program);
  request.firmware = firmware;
  const UpdaterOutcome o = CreateUpdater(request);

  // Program and build mark go into the extras even when creation fails.
  out.Extra().Add("program", request.program).Add("build_mark", request.buildMark);
  if (!o.output.empty()) out.Extra().Add("output", o.output);
  if (!o.created) {
    // The box text, when there is one, is shown in place of the status.
    out.SetOutcome(o.box.empty() ? o.status : o.box, o.detail);
    // Only a refusal gives kExitRefused; every other failure is a file error.
    return out.Finish(cmd, o.failure == UpdaterFailure::kRefused ? kExitRefused : kExitFile,
                      nullptr);
  }
  out.Line("Updater:        " + o.output);
  out.Line("Accepted keys:  " + TrimEnd(o.acceptedKeys));
  out.Extra().Add("accepted_keys", o.acceptedKeys);
  out.SetOutcome(o.status);
  return out.Finish(cmd, kExitOk, nullptr);
}

}  // namespace sparvane::cli
