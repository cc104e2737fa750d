/*
 * Implements Reporter's two output modes. Every text goes through Write, which a subclass can
 * redirect, and Finish ends each unit's output and calls Clear so the same Reporter serves the
 * next unit. Progress keeps the last phase, the last drawn value and the start time, to throttle
 * redraws and estimate the time left. EndProgress resets these so the next job starts its own
 * estimate. HeadJson turns a DeviceHead into the nested object of the result event.
 */
#include "app/cli_report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/cli_exit_codes.h"
#include "window/head_text.h"

namespace sparvane::cli {

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

}  // namespace

Reporter::Reporter(bool json) : Reporter(json, true) {}

Reporter::Reporter(bool json, bool bar)
    : json_(json), barOnTerminal_(bar && !json && isatty(STDERR_FILENO)) {}

void Reporter::Write(std::FILE* to, const std::string& text) {
  std::fputs(text.c_str(), to);
  std::fflush(to);
}

void Reporter::Line(const std::string& text) {
  if (json_) return;
  Write(stdout, text + "\n");
}

void Reporter::Note(const std::string& text) {
  // Clears a drawn bar first so the message does not land on the bar's line.
  EndProgress();
  Write(stderr, text + "\n");
}

void Reporter::Event(const std::string& kind, JsonObject fields) {
  if (!json_) return;
  JsonObject event;
  event.Add("event", kind).Merge(fields);
  Write(stdout, event.Text() + "\n");
}

void Reporter::Prompt(const std::string& text, const std::string& port) {
  if (json_) {
    Event("prompt", JsonObject().Add("text", text).Add("port", port));
    return;
  }
  Note(text + "  (waiting on " + port + ")");
}

std::string Reporter::TimeLeft(int overall) {
  // Needs a start time and at least 10 per mille done; at 1000 nothing is left to estimate.
  if (!startedSet_ || overall < 10 || overall >= 1000) return {};
  const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
  // Linear extrapolation rounded to whole seconds: 60 s elapsed at 250 per mille gives 60*750/250
  // = 180, shown as "3:00 left".
  const int left = static_cast<int>(elapsed * (1000 - overall) / overall + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d left", left / 60, left % 60);
  return text;
}

void Reporter::DrawBar(const std::string& phase, int overall) {
  // Per mille to 30 cells: 500 gives 15 '#' and 15 '-'.
  const int filled = overall * kBarWidth / 1000;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '-');
  char percent[16];
  std::snprintf(percent, sizeof percent, "%3d%%", overall / 10);
  // \r returns to the start of the line, and \x1b[K erases whatever an earlier, longer bar left
  // behind.
  Write(stderr, "\r[" + bar + "] " + percent + "  " + phase + "  " + TimeLeft(overall) + "\x1b[K");
  barShown_ = true;
}

void Reporter::Progress(const std::string& phase, int overall, int phaseProgress) {
  const Clock::time_point now = Clock::now();
  if (!startedSet_ && overall > 0) {
    started_ = now;
    startedSet_ = true;
  }
  const bool newPhase = phase != lastPhase_;
  // Draws at once on a new phase; otherwise only when the value changed and 100 ms have passed
  // since the last draw.
  const bool due = overall != lastOverall_ && now - lastDraw_ >= kRedrawEvery;
  if (!newPhase && !due) return;
  lastDraw_ = now;
  lastOverall_ = overall;
  lastPhase_ = phase;
  if (json_) {
    // A job that follows another starts at 0, and two looks at a phase change
    // may catch the phase and its progress at different moments.
    highestOverall_ = std::max(highestOverall_, overall);
    JsonObject fields;
    fields.Add("phase", phase)
        .Add("overall_permille", highestOverall_)
        .Add("phase_permille", phaseProgress);
    const std::string left = TimeLeft(overall);
    if (!left.empty()) {
      const double elapsed = std::chrono::duration<double>(now - started_).count();
      // Same estimate as TimeLeft, as a number of seconds. It uses this call's overall, not the
      // clamped highestOverall_.
      fields.Add("seconds_left", static_cast<int>(elapsed * (1000 - overall) / overall + 0.5));
    }
    Event("progress", fields);
  } else if (barOnTerminal_) {
    DrawBar(phase, overall);
  } else if (newPhase) {
    Write(stderr, phase + "\n");
  }
}

void Reporter::PassedPhase(const std::string& phase) {
  // Nothing happens when Progress already showed this phase. On the bar the phase is not shown at
  // all.
  if (phase == lastPhase_) return;
  lastPhase_ = phase;
  if (json_) {
    Event("progress", JsonObject()
                          .Add("phase", phase)
                          .Add("overall_permille", highestOverall_)
                          .Add("phase_permille", 1000));
  } else if (!barOnTerminal_) {
    Write(stderr, phase + "\n");
  }
}

void Reporter::EndProgress() {
  if (barShown_) Write(stderr, "\r\x1b[K");
  barShown_ = false;
  lastPhase_.clear();
  lastOverall_ = -1;
  // highestOverall_ is kept, so JSON progress across several jobs of one unit never goes back.
  startedSet_ = false;
}

void Reporter::SetOutcome(const std::string& message, const std::string& detail) {
  message_ = message;
  detail_ = detail;
}

int Reporter::Finish(const std::string& command, int exitCode, const DeviceHead* head) {
  EndProgress();
  if (json_) {
    JsonObject result;
    result.Add("command", command)
        .Add("exit_code", exitCode)
        .Add("outcome", ExitCodeName(exitCode))
        .Add("message", message_)
        .Add("detail", detail_);
    if (jobResult_) result.Add("job_result", *jobResult_);
    result.Merge(extra_);
    if (head) result.Add("head", HeadJson(*head));
    Event("result", result);
    Clear();
    return exitCode;
  }
  std::string text;
  if (!message_.empty()) text += message_ + "\n";
  // The detail goes on its own line, indented; with neither message nor detail set, nothing is
  // printed.
  if (!detail_.empty()) text += "  " + detail_ + "\n";
  if (!text.empty()) Write(exitCode == kExitOk ? stdout : stderr, text);
  Clear();
  return exitCode;
}

void Reporter::Clear() {
  message_.clear();
  detail_.clear();
  jobResult_.reset();
  extra_ = JsonObject();
  // Reset here, after the result, so the next unit's progress may start again at 0.
  highestOverall_ = 0;
}

JsonObject HeadJson(const DeviceHead& h) {
  const HeadTexts t = MakeHeadTexts(h);
  JsonObject texts;
  if (h.hwTableState == 0) {
    texts.Add("processor", t.processor)
        .Add("customer", t.customer)
        .Add("hw_key", t.hwKey)
        .Add("bootloader_length", t.blLength)
        .Add("bootloader_version", t.blVersion);
  }
  texts.Add("firmware_info", t.verdict);
  if (t.firmwareShown) {
    texts.Add("booting_flag", t.boot)
        .Add("serial_number", t.serial)
        .Add("time_of_last_prog", t.lastProg)
        .Add("time_ver_of_hex", t.verHex)
        .Add("note", t.note);
  }
  std::vector<std::string> fuses;
  // Limited by both fuseCount and the array's size, so a count larger than the array reads no
  // further.
  for (int i = 0; i < h.fuseCount && i < static_cast<int>(h.fuseBytes.size()); ++i)
    fuses.push_back(std::to_string(h.fuseBytes[static_cast<size_t>(i)]));
  std::vector<std::string> status;
  // Status texts are escaped here because AddArray inserts its items as finished JSON.
  for (const StatusLine& line : ConnectedStatus(h, 0)) status.push_back(JsonString(line.text));

  JsonObject head;
  head.Add("hw_table_state", h.hwTableState)
      .Add("firmware_state", h.firmwareState)
      .Add("family", h.family)
      .Add("processor_type", h.processorType)
      .Add("processor_name", h.processorName)
      .Add("hardware_key", h.hardwareKey)
      .Add("hardware_name", h.hardwareName)
      .Add("customer_code", h.customerCode)
      .Add("command_set_byte", h.commandSetByte)
      .Add("command_set_level", h.commandSetLevel)
      .Add("boot_length", h.bootLength)
      .Add("page_size", h.pageSize)
      .Add("flash_size", h.flashSize)
      .Add("locked", h.locked != 0)
      .Add("fuse_errors", h.fuseErrors)
      .AddArray("fuses", fuses)
      .Add("boot_state", h.bootState())
      .Add("via_tunnel", h.closeSequence)
      .Add("texts", texts)
      .AddArray("status", status);
  return head;
}

}  // namespace sparvane::cli
