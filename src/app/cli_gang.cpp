#include "app/cli_gang.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "app/cli_exit_codes.h"
#include "records/serial_text.h"
#include "window/head_text.h"

namespace sparvane::cli {

namespace {

// `text` on one line: a line break and the indent after it become "; ".
std::string OneLine(const std::string& text) {
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      line += text[i];
      continue;
    }
    while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
    line += "; ";
  }
  return line;
}

// One unit's Reporter: every line it writes starts with the port, every event
// carries it, the result of plain mode is one line and the result event has
// the unit's serial number. All units write under one lock, line by line.
class UnitReporter : public Reporter {
 public:
  UnitReporter(bool json, std::mutex& lock, std::string port)
      : Reporter(json, false), lock_(lock), port_(std::move(port)) {}

  // The display's lines would mix with the other units': the result line says it.
  void Line(const std::string&) override {}

  void Event(const std::string& kind, JsonObject fields) override {
    Reporter::Event(kind, JsonObject().Add("port", port_).Merge(fields));
  }

  // `port` is the port as the tool found it ("COM3 (/dev/ttyUSB0)"); the
  // event's own port stays the one given, as in every other event of the unit.
  void Prompt(const std::string& text, const std::string& port) override {
    if (!Json()) return Reporter::Prompt(text, port);
    Event("prompt", JsonObject().Add("text", text).Add("waiting_on", port));
  }

  int Finish(const std::string& command, int exitCode, const DeviceHead* head) override {
    serial_.clear();
    if (head) {
      SerialNumber serial;
      std::copy_n(head->info.begin() + INFO_SERIAL_NUMBER, serial.size(), serial.begin());
      serial_ = SerialHex(serial);
    }
    if (Json()) {
      Extra().Add("serial", serial_);
      return Reporter::Finish(command, exitCode, head);
    }
    std::string line = ExitCodeName(exitCode);
    if (!Message().empty()) line += " - " + OneLine(Message());
    if (!Detail().empty()) line += ": " + OneLine(Detail());
    if (head && head->hwTableState == 0) {
      const HeadTexts t = MakeHeadTexts(*head);
      line += " [" + head->hardwareName + ", " + t.verdict;
      if (t.firmwareShown) line += ", serial " + t.serial + ", HEX " + t.verHex;
      line += "]";
    }
    Write(exitCode == kExitOk ? stdout : stderr, line + "\n");
    Clear();
    return exitCode;
  }

  const std::string& Serial() const { return serial_; }

 protected:
  void Write(std::FILE* to, const std::string& text) override {
    const std::lock_guard<std::mutex> hold(lock_);
    // JSON lines name their port inside.
    if (Json() && to == stdout) return Reporter::Write(to, text);
    std::string lines;
    size_t from = 0;
    while (from < text.size()) {
      const size_t end = std::min(text.find('\n', from), text.size());
      lines += port_ + ": " + text.substr(from, end - from) + "\n";
      from = end + 1;
    }
    Reporter::Write(to, lines);
  }

 private:
  std::mutex& lock_;
  std::string port_;
  std::string serial_;  // 16 hex digits once the unit's head was read
};

}  // namespace

const char* const kGangExitRule =
    "With several ports the exit code is 0 when every unit succeeded, otherwise the highest "
    "code of the units (130 when stopped).";

int GangExitCode(const std::vector<int>& codes) {
  return codes.empty() ? kExitOk : *std::max_element(codes.begin(), codes.end());
}

int RunGang(bool json, const std::string& command, const std::vector<std::string>& ports,
            const SessionOptions& options, const UnitJob& job) {
  std::mutex lock;
  std::vector<int> codes(ports.size(), kExitInternal);
  std::vector<std::string> serials(ports.size());
  std::vector<std::thread> units;
  for (size_t i = 0; i < ports.size(); ++i) {
    units.emplace_back([&, i] {
      UnitReporter out(json, lock, ports[i]);
      SessionOptions own = options;
      own.port = ports[i];
      own.oneOfSeveral = true;
      codes[i] = job(out, own);
      serials[i] = out.Serial();
    });
  }
  for (std::thread& unit : units) unit.join();

  const int code = GangExitCode(codes);
  const auto succeeded = std::count(codes.begin(), codes.end(), kExitOk);
  Reporter out(json);
  if (json) {
    std::vector<std::string> results;
    for (size_t i = 0; i < ports.size(); ++i) {
      results.push_back(JsonObject()
                            .Add("port", ports[i])
                            .Add("exit_code", codes[i])
                            .Add("outcome", ExitCodeName(codes[i]))
                            .Add("serial", serials[i])
                            .Text());
    }
    out.Event("summary", JsonObject()
                             .Add("command", command)
                             .Add("exit_code", code)
                             .Add("outcome", ExitCodeName(code))
                             .Add("units", static_cast<int64_t>(ports.size()))
                             .Add("succeeded", static_cast<int64_t>(succeeded))
                             .AddArray("results", results));
    return code;
  }
  std::string summary =
      std::to_string(ports.size()) + " units: " + std::to_string(succeeded) + " succeeded";
  if (code != kExitOk) {
    summary += ", " + std::to_string(static_cast<int64_t>(ports.size()) - succeeded) +
               " failed; exit code " + std::to_string(code) + " (" + ExitCodeName(code) + ")";
  }
  if (code == kExitOk)
    out.Line(summary);
  else
    out.Note(summary);
  return code;
}

}  // namespace sparvane::cli
