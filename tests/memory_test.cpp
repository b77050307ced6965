// SPDX-License-Identifier: MIT
// The memory manager: zero-filled paragraph blocks from DOS, the handle table and its report,
// and the fatal stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "memory/allocation.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "test_sinks.h"

namespace {

class Memory : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::MachineConfig config;
    config.Text = &text;
    pc::Boot(config);
    memory::Init();
  }
  testing_sinks::RecordingText text;
};

TEST_F(Memory, BlocksAreParagraphAlignedWholeParagraphsAndZeroed) {
  // DOS does not clear memory: dirty the whole arena first.
  std::memset(pc::Ptr(pc::FarPtr{static_cast<uint16_t>(pc::dos::ArenaStartSegment() + 1), 0}), 0xEE, 0x10000);
  uint32_t before = pc::dos::FreeParagraphs();
  pc::FarPtr block;
  memory::Allocate(block, 64000);
  EXPECT_EQ(block.Offset, 0);
  EXPECT_EQ(before - pc::dos::FreeParagraphs(), 4001u + 1u);  // 4,001 paragraphs and their MCB
  const uint8_t* p = pc::Ptr(block);
  EXPECT_TRUE(std::all_of(p, p + 64000, [](uint8_t b) { return b == 0; }));

  pc::FarPtr odd;
  memory::Allocate(odd, 25);
  EXPECT_EQ(pc::Ptr(odd)[23], 0);
  EXPECT_EQ(pc::Ptr(odd)[24], 0xEE);  // an odd size zeroes whole words only
}

TEST_F(Memory, NamedBlocksAreReportedUntilReleasedWithNamesCutToTwelve) {
  pc::FarPtr a, b, c;
  memory::Allocate(a, 480, PString::From("G"));
  memory::Allocate(b, 100, PString::From("AVeryLongBlockName"));
  memory::Allocate(c, 10);  // unnamed: never recorded
  memory::Release(b);
  memory::Release(b);  // twice: nothing more happens
  memory::ReportLeaks();
  EXPECT_EQ(text.Row(0), "480 Bytes are still allocated to G");
  EXPECT_EQ(text.Row(1), "");
  memory::Allocate(b, 100, PString::From("AVeryLongBlockName"));
  EXPECT_EQ(memory::Current().HandleTable[1].Name.View(), "AVeryLongBlo");
}

TEST_F(Memory, ReleaseOfNilDoesNothing) {
  uint32_t before = pc::dos::FreeParagraphs();
  memory::Release(pc::FarPtr{});
  EXPECT_EQ(pc::dos::FreeParagraphs(), before);
}

// The fatal stops end the program with exit code 1, in text mode, after the exit chain.
struct FatalCase {
  const char* name;
  void (*program)();
  const char* message;
};

bool g_exit_handler_ran = false;
pc::Handler g_previous = nullptr;
void ExitHandler() {
  g_exit_handler_ran = true;
  pc::SetExitChainHead(g_previous);
}

void ExhaustMemory() {
  for (;;) {
    pc::FarPtr block;
    memory::Allocate(block, 60000);
  }
}
void ExhaustHandles() {
  for (;;) {
    pc::FarPtr block;
    memory::Allocate(block, 16, PString::From("h"));
  }
}

class FatalStop : public Memory, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(FatalStop, EndsWithTheMessageInTextModeAndExitCodeOne) {
  g_exit_handler_ran = false;
  g_previous = pc::ExitChainHead();
  pc::SetExitChainHead(ExitHandler);
  pc::bios::SetVideoMode(0x13);
  int code = pc::RunProgram(GetParam().program);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(g_exit_handler_ran);
  EXPECT_EQ(pc::vga::State().Mode, 0x03);
  EXPECT_EQ(text.Row(0), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Memory, FatalStop,
                         ::testing::Values(FatalCase{"OutOfMemory", ExhaustMemory, "Out of memory!"},
                                           FatalCase{"Handles", ExhaustHandles, "No more memory handles available"}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
