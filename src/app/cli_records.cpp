/*
 * Implements the records subcommand. RunRecords turns --serial and --since into a RecordFilter,
 * opens the station's record store, first forwards records waiting for the records server, then
 * lists the matching ones. One Columns table drives both the CSV and the JSON objects, so their
 * names and order agree; PlainLine lays out plain lines on its own. Usage errors and store
 * failures end through Finish with their own exit code before anything is listed.
 */
#include "app/cli_records.h"

#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#include "app/cli_exit_codes.h"
#include "files/startup_state.h"
#include "jobs/identify.h"
#include "records/keep_record.h"
#include "records/serial_text.h"

namespace sparvane::cli {
namespace {

// "2026-12-08T03:03:10.250+01:00": local time with its offset, so that a
// person reads it and a program compares it.
std::string TimeText(int64_t ms) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm lt{};
  // A negative time, or one localtime_r cannot convert, is shown as the bare millisecond count;
  // this also keeps ms % 1000 below from going negative.
  if (ms < 0 || localtime_r(&t, &lt) == nullptr) return std::to_string(ms);
  char zone[8];
  std::strftime(zone, sizeof zone, "%z", &lt);  // +0100
  char text[64];
  // %.3s:%.2s splits the "+0100" offset into "+01" and "00" to give "+01:00".
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%.3s:%.2s", lt.tm_year + 1900,
                lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec,
                static_cast<int>(ms % 1000), zone, zone + 3);
  return text;
}

// "YYYY-MM-DD", optionally "THH:MM" or "THH:MM:SS" (or a blank for the T);
// local time, UTC with a trailing "Z". Unix milliseconds, or nullopt.
std::optional<int64_t> ParseSince(const std::string& text) {
  std::tm tm{};
  int used = 0;
  // used must be 10, so the date takes exactly ten characters; a form with one-digit months or
  // days is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &used) !=
          3 ||
      used != 10)
    return std::nullopt;
  size_t pos = 10;
  if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
    int more = 0;
    if (std::sscanf(text.c_str() + pos + 1, "%2d:%2d%n", &tm.tm_hour, &tm.tm_min, &more) != 2 ||
        more != 5)
      return std::nullopt;
    // Skips the separator and the five characters of HH:MM; the seconds part likewise moves past
    // ':' and two digits.
    pos += 6;
    if (pos < text.size() && text[pos] == ':') {
      if (std::sscanf(text.c_str() + pos + 1, "%2d%n", &tm.tm_sec, &more) != 1 || more != 2)
        return std::nullopt;
      pos += 3;
    }
  }
  const bool utc = pos < text.size() && text[pos] == 'Z';
  if (utc) ++pos;
  // The text is refused if anything is left after the time and optional Z, or if a field is out of
  // range. Day 31 passes here for every month and is caught after the conversion.
  if (pos != text.size() || tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 ||
      tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  const int day = tm.tm_mday;
  // timegm reads tm as UTC and mktime as local time. Both normalize tm in place, which the day
  // check below relies on.
  const std::time_t t = utc ? timegm(&tm) : std::mktime(&tm);
  // The conversion moves 30 February on into March: not a date.
  if (t == static_cast<std::time_t>(-1) || tm.tm_mday != day) return std::nullopt;
  return static_cast<int64_t>(t) * 1000;
}

std::string SerialDisplay(const std::string& hex) {
  const auto serial = SerialFromText(hex);
  // A stored serial that does not read as one gives an empty text, which PlainLine shows as "-".
  return serial ? SerialText(*serial) : "";
}

std::string HwKeyText(int key) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", key);
  return text;
}

// One column of the CSV and one member of the JSON objects.
struct Column {
  const char* name;
  std::function<std::string(const StoredRecord&)> text;
  // Only JSON uses kind. kNumber values are text holding a decimal integer, and kFlag values are
  // "1" or "0"; CSV writes every kind as text.
  enum Kind { kText, kNumber, kFlag } kind = kText;
};

const std::vector<Column>& Columns() {
  // Built once on first use. The order of this list is the order of the CSV columns and of the
  // JSON members.
  static const std::vector<Column> columns = {
      {"id", [](const StoredRecord& s) { return s.record.id; }},
      {"start_time", [](const StoredRecord& s) { return TimeText(s.record.startMs); }},
      {"end_time", [](const StoredRecord& s) { return TimeText(s.record.endMs); }},
      {"serial", [](const StoredRecord& s) { return s.record.serial; }},
      {"serial_text", [](const StoredRecord& s) { return SerialDisplay(s.record.serial); }},
      {"hardware_key", [](const StoredRecord& s) { return HwKeyText(s.record.hardwareKey); }},
      {"processor", [](const StoredRecord& s) { return s.record.processor; }},
      {"customer_code", [](const StoredRecord& s) { return std::to_string(s.record.customerCode); },
       Column::kNumber},
      {"customer",
       [](const StoredRecord& s) {
         return std::string(1, CustomerChar(static_cast<uint8_t>(s.record.customerCode)));
       }},
      {"file_name", [](const StoredRecord& s) { return s.record.fileName; }},
      {"version_stamp", [](const StoredRecord& s) { return s.record.versionStamp; }},
      {"sha256", [](const StoredRecord& s) { return s.record.sha256; }},
      {"failure_kind", [](const StoredRecord& s) { return s.record.failureKind; }},
      {"result", [](const StoredRecord& s) { return s.record.resultText; }},
      {"station", [](const StoredRecord& s) { return s.record.station; }},
      {"port", [](const StoredRecord& s) { return s.record.port; }},
      {"user", [](const StoredRecord& s) { return s.record.user; }},
      {"tool_version", [](const StoredRecord& s) { return s.record.toolVersion; }},
      {"sent", [](const StoredRecord& s) { return std::string(s.sent ? "1" : "0"); },
       Column::kFlag},
  };
  return columns;
}

// RFC 4180: a field with a separator, quote or line end goes in quotes, its
// quotes doubled.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void PrintCsv(const std::vector<StoredRecord>& records) {
  std::string line;
  for (const Column& c : Columns()) line += (line.empty() ? "" : ",") + std::string(c.name);
  // CRLF line ends, as RFC 4180 asks; the header is written even when no record matched.
  std::fprintf(stdout, "%s\r\n", line.c_str());
  for (const StoredRecord& r : records) {
    line.clear();
    for (const Column& c : Columns()) {
      // Columns() returns the same static vector each time, so comparing addresses finds the first
      // column.
      if (&c != &Columns().front()) line += ',';
      line += CsvField(c.text(r));
    }
    std::fprintf(stdout, "%s\r\n", line.c_str());
  }
  std::fflush(stdout);
}

JsonObject RecordJson(const StoredRecord& r) {
  JsonObject o;
  for (const Column& c : Columns()) {
    const std::string text = c.text(r);
    // stoll reads back the text of std::to_string, so customer_code becomes a JSON number rather
    // than a string.
    if (c.kind == Column::kNumber)
      o.Add(c.name, static_cast<int64_t>(std::stoll(text)));
    else if (c.kind == Column::kFlag)
      o.Add(c.name, text == "1");
    else
      o.Add(c.name, text);
  }
  return o;
}

std::string PlainLine(const StoredRecord& s) {
  const ProgrammingRecord& r = s.record;
  const std::string serial = SerialDisplay(r.serial);
  char text[160];
  // 29 is the length of a TimeText result with milliseconds and offset. The four padded columns
  // are followed by the variable-length ones.
  std::snprintf(text, sizeof text, "%-29s  %-19s  %-13s  %-8s  ", TimeText(r.startMs).c_str(),
                serial.empty() ? "-" : serial.c_str(), r.failureKind.c_str(),
                r.versionStamp.c_str());
  return text + r.fileName + "  " + r.port + "  " + r.station + "  " + r.user;
}

}  // namespace

CLI::App* AddRecordsCommand(CLI::App& app, RecordsOptions& o) {
  // CLI11 writes the options into o while parsing. An option not given leaves its std::optional
  // empty, which RunRecords takes as no filter or, for --records, as the setting.
  CLI::App* cmd = app.add_subcommand("records", "list the programming records of this station");
  cmd->add_option("--serial", o.serial,
                  "only this unit: 16 hex digits or the serial number as the window shows it");
  cmd->add_option("--since", o.since,
                  "only uploads that began at or after DATE: YYYY-MM-DD[THH:MM[:SS]], local "
                  "time, or UTC with a trailing Z");
  cmd->add_flag("--csv", o.csv, "comma-separated values with a header line");
  cmd->add_option("--records", o.server,
                  "the records server, postgresql://...; default: RecordsServer of the settings; "
                  "'' for none");
  return cmd;
}

int RunRecords(Reporter& out, const RecordsOptions& o) {
  const char* cmd = "records";
  // CSV is a plain-mode output, so it cannot be combined with JSON events; this is checked before
  // the store is opened.
  if (o.csv && out.Json()) {
    out.SetOutcome("--csv and --json exclude each other");
    return out.Finish(cmd, kExitUsage, nullptr);
  }
  RecordFilter filter;
  if (o.serial) {
    const auto serial = SerialFromText(*o.serial);
    if (!serial) {
      out.SetOutcome("--serial \"" + *o.serial + "\" is not a serial number",
                     "16 hex digits, or yymmdd-hhmmss-LLLrr as the window shows it");
      return out.Finish(cmd, kExitUsage, nullptr);
    }
    // The filter always holds the 16-hex-digit form, so both accepted spellings of a serial match
    // the same records.
    filter.serial = SerialHex(*serial);
  }
  if (o.since) {
    filter.sinceMs = ParseSince(*o.since);
    if (!filter.sinceMs) {
      out.SetOutcome("--since \"" + *o.since + "\" is not a date",
                     "YYYY-MM-DD, YYYY-MM-DDTHH:MM or YYYY-MM-DDTHH:MM:SS, with Z for UTC");
      return out.Finish(cmd, kExitUsage, nullptr);
    }
  }

  const RecordsConfig config = StationRecordsConfig(o.server, Startup().runMode);
  RecordStore store;
  if (!store.Open(config.database)) {
    out.SetOutcome("Cannot open the records database", store.ErrorText());
    return out.Finish(cmd, kExitFile, nullptr);
  }
  // Forwarding runs before listing, and its failure does not stop the command: the error only
  // becomes a note below, and the listing still comes from the local store.
  const KeepOutcome sent = ForwardRecords(store, config.server);
  std::vector<StoredRecord> records;
  if (!store.List(filter, records)) {
    out.SetOutcome("Cannot read the records database", store.ErrorText());
    return out.Finish(cmd, kExitFile, nullptr);
  }

  if (o.csv) PrintCsv(records);
  // One loop serves all three outputs. Line prints nothing in JSON mode and Event nothing in plain
  // mode, so JSON gets record events, plain gets lines, and CSV, being plain mode, gets neither.
  for (const StoredRecord& r : records) {
    if (!o.csv) out.Line(PlainLine(r));
    out.Event("record", RecordJson(r));
  }
  if (!sent.error.empty()) out.Note(sent.error);
  const std::string summary = std::to_string(records.size()) + " records";
  const std::string waiting =
      config.server.empty()
          ? "no records server: the records stay on this station"
          : std::to_string(sent.waiting) + " waiting to be sent to the records server";
  // These members appear only in the JSON result object; plain mode's Finish does not print Extra.
  out.Extra()
      .Add("count", static_cast<int64_t>(records.size()))
      .Add("database", config.database)
      .Add("server", !config.server.empty())
      .Add("waiting", sent.waiting)
      .Add("server_error", sent.error);
  if (o.csv) {
    out.Note(summary + "; " + waiting);  // standard output holds the CSV only
  } else {
    out.SetOutcome(summary, waiting);
  }
  return out.Finish(cmd, kExitOk, nullptr);
}

}  // namespace sparvane::cli
