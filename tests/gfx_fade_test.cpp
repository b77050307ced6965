// SPDX-License-Identifier: MIT
// The palette fade-out, watched on the port bus: every component counts down by one per step,
// entry 0 is never touched, no step starts inside a vertical retrace.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "gfx/fade.h"
#include "gfx/vga_services.h"
#include "pc/machine.h"
#include "pc/ports.h"

namespace {

using Rgb = std::array<uint8_t, 3>;

class Fade : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::Boot(pc::MachineConfig{});
    gfx::SetVideoMode(0x13);
    for (int i = 0; i < 256; ++i)
      gfx::SetPaletteEntry(static_cast<uint8_t>(i), static_cast<uint8_t>(i % 64), static_cast<uint8_t>(63 - i % 64),
                           static_cast<uint8_t>(i / 4));
    gfx::SetPaletteEntry(0, 5, 6, 7);
    gfx::SetPaletteEntry(1, 63, 0, 10);
    gfx::SetPaletteEntry(2, 0, 0, 0);
    // Start inside a retrace, so that the first step has to wait for its end.
    while ((pc::In8(0x3DA) & 0x08) == 0) {
    }
    pc::RecordPorts(&log);
    gfx::FadeOutPalette();
    pc::RecordPorts(nullptr);
  }
  // Every triple written to `index`, in order.
  std::vector<Rgb> Writes(uint8_t index) const {
    std::vector<Rgb> writes;
    for (size_t i = 0; i + 3 < log.size(); ++i)
      if (log[i].IsWrite && log[i].Port == 0x3C8 && log[i].Value == index)
        writes.push_back({log[i + 1].Value, log[i + 2].Value, log[i + 3].Value});
    return writes;
  }
  static Rgb Read(uint8_t index) {
    Rgb rgb;
    gfx::GetPaletteEntry(index, rgb[0], rgb[1], rgb[2]);
    return rgb;
  }
  std::vector<pc::PortAccess> log;
};

TEST_F(Fade, CountsEachComponentDownByOnePerStep) {
  auto writes = Writes(1);
  ASSERT_EQ(writes.size(), 64u);
  EXPECT_EQ(writes[0], (Rgb{62, 0, 9}));
  EXPECT_EQ(writes[9], (Rgb{53, 0, 0}));
  EXPECT_EQ(writes[61], (Rgb{1, 0, 0}));
  EXPECT_EQ(writes[62], (Rgb{0, 0, 0}));
  EXPECT_EQ(writes[63], (Rgb{0, 0, 0}));
  // Black stays black and is still written back in every step.
  EXPECT_EQ(Writes(2), std::vector<Rgb>(64, Rgb{0, 0, 0}));
}

TEST_F(Fade, EndsBlackAndLeavesEntryZeroAlone) {
  for (int i = 1; i < 256; ++i) EXPECT_EQ(Read(static_cast<uint8_t>(i)), (Rgb{0, 0, 0})) << i;
  EXPECT_EQ(Read(0), (Rgb{5, 6, 7}));
  EXPECT_TRUE(Writes(0).empty());
  for (const pc::PortAccess& a : log) EXPECT_FALSE(a.IsWrite && a.Port == 0x3C7 && a.Value == 0);
}

TEST_F(Fade, EveryStepStartsOutsideARetrace) {
  // Each step is a status poll, then 255 reads and writes of entries 1 to 255 in order; the
  // last status read before the step's first DAC access shows no retrace.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].Port, 0x3DA);
  EXPECT_NE(log[0].Value & 0x08, 0);
  int steps = 0;
  uint8_t last_status = 0xFF;
  int next_index = 1;
  for (size_t i = 0; i < log.size(); ++i) {
    const pc::PortAccess& a = log[i];
    if (a.Port == 0x3DA) {
      ASSERT_EQ(next_index, 1) << "status read inside a step";
      last_status = a.Value;
    } else if (a.Port == 0x3C7) {
      ASSERT_EQ(a.Value, next_index);
      if (next_index == 1) {
        ++steps;
        EXPECT_EQ(last_status & 0x08, 0) << "step " << steps;
      }
      next_index = next_index == 255 ? 1 : next_index + 1;
    }
  }
  EXPECT_EQ(steps, 64);
}

}  // namespace
