// SPDX-License-Identifier: MIT
// One fixed deterministic run of the whole program (the default card, a key after 60 s of show
// time, the end screen answered by the end of input), reduced to its digest: every presented
// frame with its time, the palette at every retrace, every byte the card played (also with its
// time) and the line output, for the whole run, for each part of the show and for each second.
// Any change to what the intro shows or plays, or to when, changes one of them; a failure names
// the first part and the first second that differ.
//
// When such a change is intended, `make golden-refresh` rewrites tests/golden/digest.txt (the
// run that does it fails, so that it cannot pass unnoticed); commit the file with the reason.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "demo/program.h"
#include "digest/digest.h"
#include "frontend/run_setup.h"
#include "pc/machine.h"
#include "pc/sb_card.h"
#include "test_sinks.h"

namespace {

const std::string DigestPath = std::string(MODE13_SOURCE_DIR) + "/tests/golden/digest.txt";

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(Golden, TheFixedRunShowsAndPlaysExactlyWhatItDidWhenTheDigestWasTaken) {
  const digest::RunFacts run = digest::GoldenRun();
  digest::Digests digests(host::PartOfShow);
  testing_sinks::ScriptedKeys keys(run.KeyAtNs);
  pc::MachineConfig config;
  config.Video = &digests;
  config.Audio = &digests;
  config.Keys = &keys;
  pc::Boot(config);
  pc::SetCommandTail("");
  ASSERT_EQ(pc::RunProgram(demo::Main), 0);
  pc::sb::Flush();
  const std::string digest = digests.Text(run);

  if (const char* refresh = std::getenv("MODE13_GOLDEN_REFRESH"); refresh && *refresh && *refresh != '0') {
    std::ofstream(DigestPath) << digest;
    FAIL() << "golden digest rewritten: commit it with the reason\n" << digest;
  }
  const std::string golden = ReadFile(DigestPath);
  EXPECT_TRUE(golden == digest)
      << "the fixed run no longer matches " << DigestPath << ":\n"
      << digest::FirstDifference(golden, digest)
      << "if the change is intended, run `make golden-refresh` and commit the file with the reason";
}

// The same digest from the command line, the way a port engineer takes it of any run.
TEST(Golden, DigestOptionOfTheGoldenCommandLineWritesTheGoldenFile) {
  const std::string path = ::testing::TempDir() + "mode13-digest-" + std::to_string(getpid()) + ".txt";
  const std::string command =
      std::string(MODE13_BINARY) + " --headless --key-at 60 --digest '" + path + "' </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string golden = ReadFile(DigestPath), written = ReadFile(path);
  EXPECT_TRUE(written == golden) << digest::FirstDifference(golden, written);
  std::remove(path.c_str());
}

TEST(Golden, TheFirstLineNamesTheRun) {
  struct Case {
    digest::RunFacts Run;
    const char* Description;
  };
  digest::RunFacts pro = digest::GoldenRun();
  pro.CardWord = "pro";
  pro.CardPort = 0x240;
  pro.CardIrq = 7;
  pro.KeyAtNs = {12'500'000'000, 30'000'000'000};
  digest::RunFacts none;
  none.CardWord = "none";
  none.RealTime = true;
  none.MemoryKiB = 300;
  none.CommandTail = "/SBtrouble";
  const Case cases[] = {
      {digest::GoldenRun(), "golden run: default card (sb16 at 220h, IRQ 5), key at 60 s, deterministic"},
      {pro, "run: card pro at 240h, IRQ 7, keys at 12.5 s, 30 s, deterministic"},
      {none, "run: no card, no scripted key, 300 KiB free, command line '/SBtrouble', real time"},
  };
  for (const Case& c : cases) EXPECT_EQ(digest::DescribeRun(c.Run), c.Description);
}

}  // namespace
