/*
 * Checks the traffic log that the channel writes to log.log in the current folder. Each test runs
 * in a fresh temp folder made current in SetUp, and LogRestart at both ends keeps entries from
 * carrying over between tests. When SPARVANE_TRAFFIC_LOG is defined, the tests read back the lines
 * from NOP exchanges with a peer that acknowledges every frame, and the job phases of a tunnel
 * test against a simulated unit. Otherwise the log calls must report 1 and leave no file behind.
 */
#include "channel/traffic_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "channel/bla_chan.h"
#include "channel/scripted_port.h"
#include "jobs/job_table.h"
#include "sim/profile.h"
#include "sim/simulated_port.h"
#include "sim/unit.h"

namespace sparvane {
namespace {

using testing::GoodUnit;
using testing::ScriptedPort;

// Runs each test in a fresh current folder, where the log is written, with a
// log that starts anew.
class TrafficLog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "sparvane-log-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place through the string's writable buffer.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    LogRestart();
  }
  void TearDown() override {
    LogRestart();
    std::filesystem::current_path(previous_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The log as written so far (closing it flushes it).
  std::string LogContents() {
    LogRestart();
    // Binary mode keeps the bytes exactly as the log wrote them.
    std::ifstream in(dir_ / "log.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool LogExists() const { return std::filesystem::exists(dir_ / "log.log"); }

  // One NOP exchange against a peer that acknowledges every frame.
  void ExchangeNop(int times) {
    // The channel and port live only inside this call, so every exchange is complete before
    // LogContents reads the file.
    CBLAchan ch{DefaultJobTable()};
    auto port = std::make_unique<ScriptedPort>();
    port->responder = GoodUnit{};
    ch.AttachPort(std::move(port));
    ASSERT_EQ(ch.OpenPortDevice("scripted", 57600), 0);
    ch.SetReadTimeout(timing::kLinkTimeoutMs);
    // Each NOP has an even code, so GoodUnit acknowledges it and SendCmd must return 0.
    for (int i = 0; i < times; ++i) ASSERT_EQ(ch.SendCmd(frame::NOP), 0);
  }

  std::filesystem::path dir_;
  std::filesystem::path previous_;
};

#ifdef SPARVANE_TRAFFIC_LOG

std::string WithoutGaps(const std::string& text) {
  // Strips gap markers such as <+0012ms>, so lines compare without their timing.
  return std::regex_replace(text, std::regex(R"(<\+\d{4,}ms>)"), "");
}

TEST_F(TrafficLog, OneExchangeALine) {
  ExchangeNop(2);
  const std::string log = LogContents();
  // Each line starts with the milliseconds since the start of the one before.
  const std::regex lineStart(R"(\n\d{4,}ms:)");
  std::vector<std::string> lines;
  // With -1 the iterator yields the text between the matches. A log that begins with a line start
  // gives an empty first piece, so two exchanges make three pieces.
  std::sregex_token_iterator it(log.begin(), log.end(), lineStart, -1), end;
  for (; it != end; ++it) lines.push_back(*it);
  ASSERT_EQ(lines.size(), 3u) << log;  // nothing before the first line start
  EXPECT_EQ(lines[0], "");
  // The first line's stamp counts from nothing before it, so it reads 0000ms.
  EXPECT_EQ(log.substr(0, 8), "\n0000ms:");

  char ack[4];
  // "%02x," prints the ack byte as two hex digits and a comma; that is three characters plus the
  // terminator, which fits ack[4].
  std::snprintf(ack, sizeof ack, "%02x,", frame::AckByte(true, 1));
  const std::string frameEntry = "[out:NOP:00] ";
  const std::string sent = "W:00,01,00,b3,1b,";
  const std::string received = std::string("R:") + ack + "[ACK 1] ";
  const std::string first = WithoutGaps(lines[1]);
  // The frame entry stands with the sent bytes, either side of them.
  EXPECT_TRUE(first == frameEntry + sent + received || first == sent + frameEntry + received)
      << first;
  // GoodUnit moves its index on for each frame, so the second exchange is acknowledged with index
  // 2.
  std::snprintf(ack, sizeof ack, "%02x,", frame::AckByte(true, 2));
  EXPECT_NE(WithoutGaps(lines[2]).find(std::string("R:") + ack + "[ACK 2] "), std::string::npos)
      << lines[2];
}

// The tunnel job notes its phases; PH5 only when the unit behind announced itself.
TEST_F(TrafficLog, TunnelJobPhasesInOrder) {
  for (const char* profile : {"samc21", "atmega328"}) {
    SCOPED_TRACE(profile);
    LogRestart();
    {
      VirtualClock clock;
      sim::Unit unit(*sim::FindProfile(profile), clock);
      CBLAchan ch{DefaultJobTable()};
      ch.AttachPort(std::make_unique<sim::SimulatedPort>(unit, clock));
      ASSERT_EQ(ch.OpenPortDevice("sim", 57600), 0);
      ASSERT_EQ(ch.StartWorker(), 0);
      unit.PowerOn();
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      // Polls in real time with 200 µs sleeps, for up to 60 s, until the worker reports a
      // connection.
      while (!ch.connected.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      ASSERT_TRUE(ch.connected.load());
      // The -5 start value means a result that was never written fails the check.
      int result = -5;
      ASSERT_EQ(ch.RequestTest(0, &result), REQUEST_OK);
      EXPECT_EQ(result, 0);
      ch.StopWorker();
    }
    const std::string log = LogContents();
    size_t at = log.find("{JOB_TEST}");
    ASSERT_NE(at, std::string::npos);
    at = log.find("  {TEST0}", at);
    ASSERT_NE(at, std::string::npos);
    size_t ph4 = 0, ph6 = 0;
    // Each phase is searched for from the previous hit, which enforces their order. PH5 is left
    // out and checked on its own.
    for (const char* phase : {"PH1 ", "PH2 ", "PH3 ", "PH4 ", "PH6 ", "PH7 ", "PH8 ", "PH9 "}) {
      size_t next = log.find(phase, at);
      ASSERT_NE(next, std::string::npos) << phase;
      if (phase[2] == '4') ph4 = next;
      if (phase[2] == '6') ph6 = next;
      at = next;
    }
    // When PH5 is absent, find returns npos, which is not below ph6, so the comparison is false as
    // atmega328 expects.
    const size_t ph5 = log.find("PH5/", ph4);
    EXPECT_EQ(ph5 < ph6, std::string(profile) == "samc21") << log.substr(ph4, ph6 - ph4);
    EXPECT_NE(log.find("{JOB_RDHEAD}", at), std::string::npos) << "the head read follows";
  }
}

#else

TEST_F(TrafficLog, SwitchedOffWritesNoFile) {
  ExchangeNop(2);
  // With the log compiled out, both calls return 1, and no file appears even after the exchanges.
  EXPECT_EQ(LogAvailable(), 1);
  EXPECT_EQ(LogText("x"), 1);
  EXPECT_FALSE(LogExists());
}

#endif

}  // namespace
}  // namespace sparvane
