// Several units at once, one per port, as a production station with a serial
// adapter per fixture runs them: each port gets its own thread, channel and
// worker, waits for its unit on its own, and reports through a Reporter of its
// own whose lines and JSON events carry the port. A unit's failure or vanished
// adapter touches no other; Ctrl-C stops them all, each with its closing
// commands. The exit code is 0 when every unit succeeded, else the highest code
// of the units.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/cli_report.h"
#include "app/cli_session.h"

namespace sparvane::cli {

// What one port does, on that port's own thread: any command that runs on a
// SessionOptions and ends with out.Finish (RunInfo, UploadToUnit, or a series
// that finishes once a unit). Returns the unit's exit code.
using UnitJob = std::function<int(Reporter& out, const SessionOptions& options)>;

// Runs `job` on every port of `ports` at once and waits for all of them; then
// the summary (a line, or a "summary" event). `options` gives the wait; its
// port is each of `ports` in turn. The gang's exit code.
int RunGang(bool json, const std::string& command, const std::vector<std::string>& ports,
            const SessionOptions& options, const UnitJob& job);

// The gang's exit code from the units': 0 when all are 0, else the highest.
int GangExitCode(const std::vector<int>& codes);

// The rule of GangExitCode for --help and the README.
extern const char* const kGangExitRule;

}  // namespace sparvane::cli
