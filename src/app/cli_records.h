// sparvane-cli records: the station's programming records, filtered by serial
// number and start time, as lines, CSV or JSON lines. Sends what waits for the
// records server first.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "app/cli_report.h"

namespace sparvane::cli {

struct RecordsOptions {
  std::optional<std::string> serial;
  std::optional<std::string> since;
  std::optional<std::string> server;  // --records; none: the RecordsServer setting
  bool csv = false;
};

// The subcommand with its options, filled into `options` when parsed.
CLI::App* AddRecordsCommand(CLI::App& app, RecordsOptions& options);
int RunRecords(Reporter& out, const RecordsOptions& options);

}  // namespace sparvane::cli
