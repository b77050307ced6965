// The VGA services: exact port order, the retrace waits, the frame copies.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gfx/vga_services.h"
#include "pc/machine.h"
#include "pc/ports.h"
#include "pc/vga.h"
#include "test_sinks.h"

namespace {

// Drives the VGA services on a freshly booted machine in mode 13h and observes them through the
// port log, the DAC contents, the clock and the frames handed to the recording video sink. Port
// reads advance the clock, so the polling loops reach the retrace state a test needs, and elapsed
// time shows whether a service polled.
class Vga : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::MachineConfig config;
    config.Video = &video;
    pc::Boot(config);
    gfx::SetVideoMode(0x13);
  }
  testing_sinks::RecordingVideo video;
  std::vector<pc::PortAccess> log;
};

// Bit 3 of the VGA status port is set during vertical retrace. Calling this costs a port access,
// so it also moves time on.
bool InRetrace() { return pc::In8(0x3DA) & 0x08; }

TEST_F(Vga, PaletteEntriesUseExactlyTheirFourPortAccesses) {
  pc::RecordPorts(&log);
  gfx::SetPaletteEntry(7, 1, 2, 3);
  uint8_t r, g, b;
  gfx::GetPaletteEntry(7, r, g, b);
  pc::RecordPorts(nullptr);
  std::vector<std::pair<uint16_t, bool>> ports;
  for (auto& a : log) ports.emplace_back(a.Port, a.IsWrite);
  std::vector<std::pair<uint16_t, bool>> expected = {{0x3C8, true}, {0x3C9, true}, {0x3C9, true}, {0x3C9, true},
                                                     {0x3C7, true}, {0x3C9, false}, {0x3C9, false}, {0x3C9, false}};
  EXPECT_EQ(ports, expected);
  // The list above compares only port and direction; these check values: red is sent first, blue
  // last, and the read index is the entry asked for.
  EXPECT_EQ(log[1].Value, 1);
  EXPECT_EQ(log[3].Value, 3);
  EXPECT_EQ(log[4].Value, 7);
}

TEST_F(Vga, GetAfterSetReturnsEverySixBitValue) {
  for (int v = 0; v < 64; ++v) {
    // Red and green add up to 63, an odd number, so they are never equal and a swap of the two
    // would show.
    gfx::SetPaletteEntry(static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(63 - v), 0);
    uint8_t r, g, b;
    gfx::GetPaletteEntry(static_cast<uint8_t>(v), r, g, b);
    ASSERT_EQ(r, v);
    ASSERT_EQ(g, 63 - v);
    ASSERT_EQ(b, 0);
  }
}

TEST_F(Vga, SetPaletteWritesIndexZeroThen768Bytes) {
  std::vector<uint8_t> palette(768);
  // Components stay within the DAC's six bits, so the stored bytes can be compared unchanged.
  for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i % 64);
  pc::RecordPorts(&log);
  gfx::SetPalette(palette.data());
  pc::RecordPorts(nullptr);
  ASSERT_EQ(log.size(), 769u);
  EXPECT_EQ(log[0].Port, 0x3C8);
  EXPECT_EQ(log[0].Value, 0);
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto& a) { return a.Port == 0x3C9; }), 768);
  EXPECT_EQ(0, std::memcmp(pc::vga::State().Dac, palette.data(), 768));
}

TEST_F(Vga, RetraceWaits) {
  // Outside a retrace WaitRetraceEnd returns after its one status read.
  while (InRetrace()) {
  }
  int64_t t = pc::NowNs();
  gfx::WaitRetraceEnd();
  EXPECT_EQ(pc::NowNs() - t, pc::PortAccessNs);

  // Inside one, WaitRetraceEnd returns when it ends...
  while (!InRetrace()) {
  }
  gfx::WaitRetraceEnd();
  EXPECT_FALSE(InRetrace());

  // ...and WaitRetraceStart waits for the end of the current one and the start of the next.
  while (!InRetrace()) {
  }
  // Taken inside a retrace, the count already includes the current one. The same number then
  // serves below as the index of the next retrace, whose start must lie less than three port
  // accesses back.
  uint64_t retrace = pc::vga::RetraceCount();
  gfx::WaitRetraceStart();
  EXPECT_TRUE(InRetrace());
  EXPECT_EQ(pc::vga::RetraceCount(), retrace + 1);
  EXPECT_LT(pc::NowNs() - pc::vga::RetraceStartNs(retrace), 3 * pc::PortAccessNs);
}

struct WaitCase {
  uint8_t wait;
  bool waits;
};
// Vga already derives from the gtest Test class, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PresentWait : public Vga, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(PresentWait, OnlyOneAndTwoWait) {
  std::vector<uint8_t> frame(64000, 9);
  while (!InRetrace()) {
  }
  int64_t t = pc::NowNs();
  gfx::PresentFrame(frame.data(), GetParam().wait);
  // A selector that does not wait must leave the clock exactly where it was, so even a single
  // status poll would fail it.
  EXPECT_EQ(pc::NowNs() - t > 0, GetParam().waits);
  // Fatal on purpose, since the next line reads frames[0].
  ASSERT_EQ(video.frames.size(), 1u);
  EXPECT_EQ(video.frames[0].Pixels, frame);
}

INSTANTIATE_TEST_SUITE_P(Selectors, PresentWait,
                         ::testing::Values(WaitCase{0, false}, WaitCase{1, true}, WaitCase{2, true},
                                           WaitCase{3, false}, WaitCase{255, false}));

}  // namespace
