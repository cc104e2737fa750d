// sparvane-cli: every job of the channel as a command, with the window's
// safeguards, for technicians' shells and production-line scripts.
#include <CLI/CLI.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/cli_auto.h"
#include "app/cli_commands.h"
#include "app/cli_create_updater.h"
#include "app/cli_exit_codes.h"
#include "app/cli_gang.h"
#include "app/cli_numbers.h"
#include "app/cli_records.h"
#include "app/cli_report.h"
#include "app/cli_session.h"
#include "files/markers.h"
#include "files/startup_state.h"

using namespace sparvane::cli;

namespace {

// 24 * 3600 = 86400 s, one day: the upper bound of --wait; the lower is 1.
constexpr int kMaxWaitSeconds = 24 * 3600;

const char* kPortHelp =
    "COM3 (a number of the port registry ports.ini), a device path such as /dev/ttyUSB0, or "
    "sim:PROFILE for a simulated unit in this process (see 'ports'); default: the ComPort of "
    "the settings file. Given more than once (upload, info and auto), the units on all the ports "
    "are served at once, each on its own; their questions are not asked on the terminal (--yes "
    "answers them, else they count as No)";

}  // namespace

// Parses the options, checks them in a fixed order (--wait, empty FILE, several ports, duplicate
// ports) and then runs exactly one subcommand, returning its exit code. Usage errors are reported
// through Reporter with kExitUsage before any port is opened.
int main(int argc, char** argv) {
  sparvane::StartupState startup;
  // Set before parsing, so every command sees the same start-up state.
  startup.skipVerify = sparvane::NoVerifyMarkerPresent() ? 1 : 0;
  sparvane::SetStartupState(std::move(startup));
  CLI::App app{"Updates the firmware of engine-ignition control units over a serial cable.",
               "sparvane-cli"};
  // Exactly one subcommand, so get_subcommands().front() below always has one after a successful
  // parse.
  app.require_subcommand(1);
  app.set_version_flag("--version", "sparvane-cli " SPARVANE_VERSION);
  // Lets the global options follow the subcommand: "sparvane-cli upload fw.hex --port COM3" works.
  app.fallthrough();
  app.footer(ExitCodeTable() + kGangExitRule);

  SessionOptions session;
  // Kept as text and checked by ReadNumber after parsing, so a bad value is reported like the
  // other usage errors, in JSON too.
  std::string waitText = "60";
  bool json = false;
  std::vector<std::string> ports;
  std::vector<std::string> portLists;
  // One value per --port; repeating the option gives several ports.
  app.add_option("--port", ports, kPortHelp)->allow_extra_args(false);
  // "--ports COM3,COM4" gives two entries, appended after the --port ones.
  app.add_option("--ports", portLists, "several ports at once: COM3,COM4,... (as --port each)")
      ->delimiter(',')
      ->allow_extra_args(false);
  app.add_option("--wait", waitText, "seconds to wait for the unit to answer (default 60)");
  app.add_flag("--json", json, "one JSON object per line: progress events and the result");

  CLI::App* portsCmd = app.add_subcommand("ports", "list the serial ports and the simulated units");
  CLI::App* info = app.add_subcommand("info", "show what the unit reports about itself");

  UploadOptions upload;
  std::string note;
  CLI::App* uploadCmd = app.add_subcommand("upload", "upload a firmware file (HEX or S-record)");
  uploadCmd->add_option("FILE", upload.file, "the firmware file")->required();
  // Kept to tell whether --note was given: a given empty note is passed on, while an absent one
  // keeps the unit's.
  CLI::Option* noteOption =
      uploadCmd->add_option("--note", note, "the note to write (default: keep the unit's)");
  uploadCmd->add_flag("--yes", upload.yes, "answer Yes to the questions before the upload");
  constexpr const char* kRecordsHelp =
      "the records server for this run's programming records, postgresql://...; default: "
      "RecordsServer of the settings";
  // The same target as auto's --records; only one subcommand parses, so they never clash.
  uploadCmd->add_option("--records", session.recordsServer, kRecordsHelp);
  uploadCmd->add_flag("--dry-run", upload.dryRun,
                      "check the file against the unit and show the plan; write nothing");

  // Shared by download, ee-read, ee-write, hex-info and create-updater; only one of them runs.
  std::string file;
  CLI::App* download = app.add_subcommand("download", "read the flash into an Intel HEX file");
  download->add_option("FILE", file, "the HEX file to write")->required();

  std::string fromText;
  std::string toText;
  CLI::App* eeRead = app.add_subcommand("ee-read", "read EEPROM bytes FROM..TO into a BIN file");
  CLI::App* eeWrite = app.add_subcommand("ee-write", "write a BIN file into EEPROM FROM..TO");
  // Both subcommands bind the same variables.
  for (CLI::App* ee : {eeRead, eeWrite}) {
    ee->add_option("FROM", fromText, "first EEPROM address")->required();
    ee->add_option("TO", toText, "last EEPROM address")->required();
    ee->add_option("FILE", file, "the raw binary file")->required();
  }

  std::string addressText;
  std::string valueText;
  CLI::App* load = app.add_subcommand("load", "read one byte at a data address (LD)");
  load->add_option("ADDR", addressText, "the address")->required();
  CLI::App* store = app.add_subcommand("store", "write one byte at a data address (ST)");
  store->add_option("ADDR", addressText, "the address")->required();
  store->add_option("VALUE", valueText, "the byte")->required();

  std::string pageText = "256";
  CLI::App* hexInfo =
      app.add_subcommand("hex-info", "show a firmware file's ranges, pages and version");
  hexInfo->add_option("FILE", file, "the firmware file")->required();
  hexInfo->add_option("--page-size", pageText, "page size for the used pages (default 256)");

  AutoOptions autoOptions;
  // Inverted into autoOptions.upload before auto runs.
  bool noUpload = false;
  CLI::App* autoCmd = app.add_subcommand(
      "auto", "series cycle: each unit that comes gets its newest firmware, until Ctrl-C");
  autoCmd->add_option("--root", autoOptions.root,
                      "the firmware folder (default: FirmwareRoot of the settings file)");
  autoCmd->add_option("--log", autoOptions.logPath,
                      "the series log, CSV (default: $XDG_DATA_HOME/sparvane/series.csv)");
  autoCmd->add_flag("--no-upload", noUpload, "detect and report only");
  autoCmd->add_option("--records", session.recordsServer, kRecordsHelp);
  autoCmd->add_flag("--yes", autoOptions.yes, "answer Yes to the questions before an upload");
  std::optional<std::string> updaterFrom;
  CLI::App* createUpdater =
      app.add_subcommand("create-updater", "make a special updater that carries FILE, beside FILE");
  createUpdater->add_option("FILE", file, "the firmware file")->required();
  createUpdater->add_option("--from", updaterFrom,
                            "the window program to copy (default: sparvane beside this tool)");

  RecordsOptions records;
  CLI::App* recordsCmd = AddRecordsCommand(app, records);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Exit code 0 means help or a version request; app.exit prints it.
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    // With --json the parse error becomes a JSON outcome with an empty command name.
    if (json) {
      Reporter out(true);
      out.SetOutcome(e.what(), "sparvane-cli --help lists the commands");
      return out.Finish("", kExitUsage, nullptr);
    }
    app.exit(e);
    return kExitUsage;
  }

  Reporter out(json);
  const std::string command = app.get_subcommands().front()->get_name();
  const auto usage = [&] { return out.Finish(command, kExitUsage, nullptr); };
  // Range 1 to kMaxWaitSeconds; anything else ends with kExitUsage under the command's name.
  if (!ReadNumber(out, "--wait", waitText, 1, kMaxWaitSeconds, session.waitSeconds)) return usage();
  // An empty name would only fail when the file is used, after the unit was read.
  const std::string& fileArgument = *uploadCmd ? upload.file : file;
  // hex-info is left out here; it fails on its own file.
  if ((*uploadCmd || *download || *eeRead || *eeWrite || *createUpdater) && fileArgument.empty()) {
    out.SetOutcome("FILE is empty", "give the name of the file to use");
    return usage();
  }
  // The --port values come first, so session.port is the first --port, or else the first of
  // --ports.
  ports.insert(ports.end(), portLists.begin(), portLists.end());
  // Counts both options together: "--port COM3 --ports COM4" is several.
  const bool several = ports.size() > 1;
  if (several && !*info && !*uploadCmd && !*autoCmd) {
    out.SetOutcome("Several ports are for upload, info and auto only",
                   "give one --port for " + command);
    return usage();
  }
  // Names are compared exactly as written, so "COM3" and "com3" count as two ports.
  for (std::set<std::string> seen; const std::string& port : ports) {
    if (!seen.insert(port).second) {
      out.SetOutcome("Port " + port + " is given twice", "give each unit's port once");
      return usage();
    }
  }
  // With no port given, session.port stays empty and Open takes the settings' ComPort.
  if (!ports.empty()) session.port = ports.front();
  // Installed only after every usage check, so those errors return before any handler is set.
  InstallStopSignals();

  // The largest int, the upper bound for EEPROM and data addresses.
  constexpr int kMaxAddress = 0x7FFFFFFF;
  // These three commands do not use the session or its port.
  if (*portsCmd) return RunPorts(out);
  if (*recordsCmd) return RunRecords(out, records);
  if (*createUpdater) return RunCreateUpdater(out, file, updaterFrom);
  if (*info)
    return several ? RunGang(json, command, ports, session, RunInfo) : RunInfo(out, session);
  if (*autoCmd) {
    autoOptions.upload = !noUpload;
    // One port reports on out; RunGang gives each port its own Reporter and SessionOptions.
    if (!several) return RunAuto(out, session, autoOptions);
    // Each port runs a series of its own.
    return RunGang(json, command, ports, session, [&](Reporter& unit, const SessionOptions& o) {
      return RunAuto(unit, o, autoOptions);
    });
  }
  if (*uploadCmd) {
    // Copied only when --note was given.
    if (*noteOption) upload.note = note;
    if (!several) return RunUpload(out, session, upload);
    // Checked once on the shared options before any port is opened; a non-zero code ends the run
    // with it.
    if (int code = CheckUpload(out, upload)) return out.Finish(command, code, nullptr);
    return RunGang(json, command, ports, session, [&](Reporter& unit, const SessionOptions& o) {
      return UploadToUnit(unit, o, upload);
    });
  }
  if (*download) return RunDownload(out, session, file);
  if (*hexInfo) {
    int pageSize = 0;
    // Range 1 to 0x10000.
    if (!ReadNumber(out, "--page-size", pageText, 1, 0x10000, pageSize)) return usage();
    return RunHexInfo(out, file, pageSize);
  }
  if (*eeRead || *eeWrite) {
    int from = 0;
    int to = 0;
    // FROM and TO are checked each against 0..kMaxAddress; their order is not compared here.
    if (!ReadNumber(out, "FROM", fromText, 0, kMaxAddress, from) ||
        !ReadNumber(out, "TO", toText, 0, kMaxAddress, to))
      return usage();
    return *eeRead ? RunEepromRead(out, session, from, to, file)
                   : RunEepromWrite(out, session, from, to, file);
  }
  // Reached only for load and store, the two subcommands not handled above.
  int address = 0;
  if (!ReadNumber(out, "ADDR", addressText, 0, kMaxAddress, address)) return usage();
  if (*load) return RunLoad(out, session, address);
  int value = 0;
  // A byte: 255 is accepted, 256 ends with kExitUsage.
  if (!ReadNumber(out, "VALUE", valueText, 0, 0xFF, value)) return usage();
  return RunStore(out, session, address, value);
}
