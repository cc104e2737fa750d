// Where sparvane-cli's output goes. Plain mode: results on standard output,
// prompts, progress and errors on standard error (a redrawn bar on a terminal,
// one line per phase otherwise). JSON mode: one object per line on standard
// output for every event and a final result object; errors still go to
// standard error for the person watching. Used from one thread; several units
// at once (cli_gang) give each its own Reporter.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "app/cli_json.h"
#include "channel/device_head.h"

namespace sparvane::cli {

class Reporter {
 public:
  explicit Reporter(bool json);
  virtual ~Reporter() = default;
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  bool Json() const { return json_; }
  // A line of the result (plain mode only).
  virtual void Line(const std::string& text);
  // A message for the person (standard error, both modes).
  void Note(const std::string& text);
  // An event line (JSON mode only); "event" is set to `kind`.
  virtual void Event(const std::string& kind, JsonObject fields);

  // text::kPowerCycle while the tool waits for the unit on `port`.
  virtual void Prompt(const std::string& text, const std::string& port);
  // The running job's phase text and progress in per mille.
  void Progress(const std::string& phase, int overall, int phaseProgress);
  // A phase that ended between two looks at the job: its line, or its event
  // at the overall progress reached so far (not drawn on the bar).
  void PassedPhase(const std::string& phase);
  // Ends the progress display (clears the bar).
  void EndProgress();

  // The outcome for the final report: the system's message and what we add
  // after it (the file and line, the reason a port failed, ...).
  void SetOutcome(const std::string& message, const std::string& detail = {});
  // The message of the outcome set last (empty before Finish's report of success).
  const std::string& Message() const { return message_; }
  // The jobResult of the last job, for the final JSON object.
  void SetJobResult(int jobResult) { jobResult_ = jobResult; }
  // More members of the final JSON object.
  JsonObject& Extra() { return extra_; }
  // The final report; returns exitCode. Plain mode prints the outcome, on
  // standard output for success and on standard error otherwise; JSON mode
  // prints the result object, with the head when one is given. Then the
  // Reporter is as new, for a next unit (a series of units on one port).
  virtual int Finish(const std::string& command, int exitCode, const DeviceHead* head);

 protected:
  // `bar`: progress as a redrawn bar when standard error is a terminal.
  Reporter(bool json, bool bar);
  // Every piece of output goes through here: `text` as it is to appear on `to`.
  virtual void Write(std::FILE* to, const std::string& text);
  const std::string& Detail() const { return detail_; }
  // Forgets the outcome and the progress once they were reported.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;
  void DrawBar(const std::string& phase, int overall);
  std::string TimeLeft(int overall);

  bool json_;
  bool barOnTerminal_;
  bool barShown_ = false;
  std::string lastPhase_;
  int lastOverall_ = -1;
  int highestOverall_ = 0;  // JSON's overall_permille never goes back, across jobs
  Clock::time_point lastDraw_{};
  Clock::time_point started_{};
  bool startedSet_ = false;
  std::string message_;
  std::string detail_;
  std::optional<int> jobResult_;
  JsonObject extra_;
};

// The device head for the final JSON object: the raw values and the texts of
// the information display.
JsonObject HeadJson(const DeviceHead& head);

}  // namespace sparvane::cli
