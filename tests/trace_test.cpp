// SPDX-License-Identifier: MIT
// The trace of a run (--trace): its lines for port accesses, marks and service calls, the same
// lines whether or not the bus skipped the idle part of a busy poll, identical files from two
// runs of the program, and a filter that keeps exactly the named devices' lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "binary_harness.h"
#include "demo/program.h"
#include "pc/machine.h"
#include "pc/ports.h"
#include "pc/trace.h"
#include "test_sinks.h"

namespace {

class Lines final : public pc::TraceSink {
 public:
  void Line(pc::TraceDevice, const char* line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream f(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  return lines;
}

// The device field of a trace line, or "#" for a line of the header.
std::string DeviceOf(const std::string& line) {
  if (line.rfind("#", 0) == 0) return "#";
  size_t from = line.find(' ') + 1;
  return line.substr(from, line.find(' ', from) - from);
}

TEST(Trace, PortLinesCarryTheirMarks) {
  Lines trace;
  pc::MachineConfig config;
  config.Trace = &trace;
  pc::Boot(config);       // a 16-class card at 220h
  pc::Out8(0x216, 0x01);  // no card at 210h
  pc::Out8(0x226, 0x01);
  pc::Spend(10'000);
  pc::Out8(0x226, 0x00);
  pc::Spend(200'000);
  pc::In8(0x22A);
  pc::Out8(0x22C, 0x01);  // not a command of any DSP
  pc::Out8(0x22C, 0xD1);
  pc::trace::Flush();
  EXPECT_EQ(trace.lines, (std::vector<std::string>{
                             "000000001000 dsp out 0216 01 unhandled",
                             "000000002000 dsp out 0226 01",
                             "000000013000 dsp out 0226 00",
                             "000000214000 dsp in 022A AA",
                             "000000215000 dsp out 022C 01 unknown-command",
                             "000000216000 dsp out 022C D1",
                         }));
}

TEST(Trace, DeviceOfEachPort) {
  using D = pc::TraceDevice;
  struct Case {
    uint16_t port;
    D device;
  };
  for (const Case& c : {Case{0x0A, D::Dma},
                        {0x83, D::Dma},
                        {0x20, D::Pic},
                        {0xA1, D::Pic},
                        {0x43, D::Pit},
                        {0x224, D::Mixer},
                        {0x285, D::Mixer},
                        {0x206, D::Dsp},
                        {0x22E, D::Dsp},
                        {0x3C8, D::Dac},
                        {0x3DA, D::Vga},
                        {0x60, D::Other},
                        {0x220, D::Other}})
    EXPECT_EQ(pc::trace::DeviceOfPort(c.port), c.device) << std::hex << c.port;
}

// A short silent show (a key in the wave-in) whose retrace waits are long busy polls.
std::vector<std::string> ShowTrace(bool record_ports) {
  Lines trace;
  std::vector<pc::PortAccess> log;
  testing_sinks::ScriptedKeys keys({100'000'000});
  pc::MachineConfig config;
  config.Card.Model = pc::CardModel::None;
  config.Keys = &keys;
  config.Trace = &trace;
  pc::Boot(config);
  if (record_ports) pc::RecordPorts(&log);  // the bus then makes every read of a poll
  EXPECT_EQ(pc::RunProgram(demo::Main), 0);
  pc::RecordPorts(nullptr);
  return trace.lines;
}

TEST(Trace, RepeatedReadsAreOneLineWhetherOrNotTheBusSkippedThem) {
  std::vector<std::string> skipped = ShowTrace(false), made = ShowTrace(true);
  ASSERT_GT(skipped.size(), 1000u);
  EXPECT_TRUE(skipped == made);
  size_t long_polls = 0;
  for (const std::string& line : skipped) {
    size_t x = line.find(" x");
    if (x != std::string::npos && std::stoul(line.substr(x + 2)) > 1000) ++long_polls;
  }
  EXPECT_GT(long_polls, 100u);  // the wave phases wait for the retrace in every frame
  // Services among the port lines, in the program's order.
  auto at = [&](const std::string& text) {
    for (size_t i = 0; i < skipped.size(); ++i)
      if (skipped[i].find(text) != std::string::npos) return i;
    return skipped.size();
  };
  EXPECT_LT(at("bios int10 00 set-mode mode=13"), at("dos int21 25 set-vector vector=08 handler=#2"));
  EXPECT_LT(at("dos int21 25 set-vector vector=08 handler=#2"), at("bios int10 00 set-mode mode=03"));
  EXPECT_LT(at("bios int10 00 set-mode mode=03"), at("bios int16 00 read-key -> key=0D1C end-of-input"));
  EXPECT_EQ(skipped.back().substr(12), " dos int21 4C terminate code=00");
}

// Runs of the program itself: two alike, one filtered.
class TraceFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    harness::Scratch scratch("trace-files");
    for (int i = 0; i < 3; ++i) {
      // The scratch directory is the process's own: CTest runs the suite's tests side by side.
      std::string path = scratch / ("trace_" + std::to_string(i) + ".txt");
      std::vector<std::string> args = {"--headless", "--card", "pro", "--key-at", "3", "--trace", path};
      if (i == 2) args.insert(args.end(), {"--trace-filter", "dsp,mixer"});
      auto r = run_binary::UnderPty(args);
      ASSERT_EQ(r.ExitCode, 0) << r.Output;
      files[i] = ReadLines(path);
    }
  }
  static std::vector<std::string> files[3];
};
std::vector<std::string> TraceFiles::files[3];

TEST_F(TraceFiles, TwoRunsGiveTheSameTraceDescribedAtItsTop) {
  ASSERT_GT(files[0].size(), 10000u);
  EXPECT_TRUE(files[0] == files[1]);
  EXPECT_EQ(files[0][0].rfind("# mode13 trace, format 1", 0), 0u);
  // The scan's reset at 200h, where no card answers, comes before any answer from the card.
  EXPECT_NE(std::find(files[0].begin(), files[0].end(), "000000001000 dsp out 0206 01 unhandled"), files[0].end());
}

TEST_F(TraceFiles, FilterKeepsExactlyTheNamedDevicesLines) {
  std::vector<std::string> expected;
  for (const std::string& line : files[0]) {
    std::string device = DeviceOf(line);
    if (device == "#" || device == "dsp" || device == "mixer") expected.push_back(line);
  }
  EXPECT_TRUE(files[2] == expected);
  EXPECT_GT(files[2].size(), 500u);
}

}  // namespace
