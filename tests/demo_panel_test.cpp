// SPDX-License-Identifier: MIT
// The text panel cycle on the DAC: fade timings, entries that arrive on their own, the hold,
// and the walk through the panel table.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "demo/content.h"
#include "demo/panel.h"
#include "gfx/vga_services.h"
#include "pc/machine.h"

namespace {

using Rgb = std::array<uint8_t, 3>;
using demo::PanelPhase;

class PanelCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::Boot(pc::MachineConfig{});
    gfx::SetVideoMode(0x13);
    // As the built-in palette leaves them: entries 1 to 11 at their targets.
    for (uint8_t e = 1; e <= demo::FadeEntries; ++e) gfx::SetPaletteEntry(e, Target(e)[0], Target(e)[1], Target(e)[2]);
    demo::InitPanelCycle();
  }
  static Rgb Target(uint8_t e) {
    return {demo::FadeTargets[e].Red, demo::FadeTargets[e].Green, demo::FadeTargets[e].Blue};
  }
  static Rgb Entry(uint8_t e) {
    Rgb rgb;
    gfx::GetPaletteEntry(e, rgb[0], rgb[1], rgb[2]);
    return rgb;
  }
  static void Steps(int n) {
    for (int i = 0; i < n; ++i) demo::PanelCycleStep();
  }
  static bool AllBlack() {
    for (uint8_t e = 1; e <= demo::FadeEntries; ++e)
      if (Entry(e) != Rgb{0, 0, 0}) return false;
    return true;
  }
};

TEST_F(PanelCycle, FirstFadeOutDarkensTheBlankPanelIn53Steps) {
  EXPECT_EQ(demo::Panel().Phase, PanelPhase::FadingOut);
  Steps(1);
  EXPECT_EQ(Entry(6), (Rgb{43, 51, 51}));
  Steps(51);  // 52 passes: black; the fade ends with the 53rd, the first to find entry 6 at its goal
  EXPECT_TRUE(AllBlack());
  EXPECT_EQ(demo::Panel().Phase, PanelPhase::FadingOut);
  EXPECT_EQ(demo::Panel().PanelLines[0].Length, 0);
  Steps(1);
  EXPECT_EQ(demo::Panel().Phase, PanelPhase::FadingIn);
  EXPECT_EQ(demo::Panel().PanelIndex, 3);
  for (int line = 0; line < 3; ++line) EXPECT_EQ(demo::Panel().PanelLines[line], demo::PanelTable[line + 1]);
  for (bool mark : demo::Panel().Finished) EXPECT_FALSE(mark);
}

TEST_F(PanelCycle, FadeInMovesEachEntryOnItsOwn) {
  Steps(53);
  gfx::SetPaletteEntry(3, 40, 0, 0);  // a component above its target is never lowered
  Steps(20);
  EXPECT_EQ(Entry(11), (Rgb{20, 20, 20}));  // arrived; the others go on
  EXPECT_EQ(Entry(6), (Rgb{20, 20, 20}));
  Steps(1);
  EXPECT_EQ(Entry(11), (Rgb{20, 20, 20}));
  EXPECT_EQ(Entry(6), (Rgb{21, 21, 21}));
  EXPECT_TRUE(demo::Panel().Finished[11]);
  EXPECT_FALSE(demo::Panel().Finished[6]);
  Steps(31);  // 52 passes: every entry at its target, still fading in
  for (uint8_t e = 1; e <= demo::FadeEntries; ++e)
    EXPECT_EQ(Entry(e), e == 3 ? (Rgb{40, 30, 40}) : Target(e)) << int{e};
  EXPECT_EQ(demo::Panel().Phase, PanelPhase::FadingIn);
  Steps(1);
  EXPECT_EQ(demo::Panel().Phase, PanelPhase::Holding);
}

TEST_F(PanelCycle, HoldLasts210FramesAndTheFadeOutStartsInTheLast) {
  Steps(53 + 53);
  ASSERT_EQ(demo::Panel().Phase, PanelPhase::Holding);
  Steps(209);
  EXPECT_EQ(demo::Panel().Phase, PanelPhase::Holding);
  EXPECT_EQ(demo::Panel().HoldCount, 209);
  EXPECT_EQ(Entry(6), Target(6));
  Steps(1);
  EXPECT_EQ(demo::Panel().Phase, PanelPhase::FadingOut);
  EXPECT_EQ(demo::Panel().HoldCount, 0);
  EXPECT_EQ(Entry(6), (Rgb{43, 51, 51}));
}

TEST_F(PanelCycle, PagesFollowTheTableEvery315StepsAndWrap) {
  // Empty entries change nothing in the timing.
  std::vector<int> page_steps;
  std::vector<uint8_t> indices;
  PanelPhase before = demo::Panel().Phase;
  for (int step = 1; page_steps.size() < 21; ++step) {
    demo::PanelCycleStep();
    if (before == PanelPhase::FadingOut && demo::Panel().Phase == PanelPhase::FadingIn) {
      page_steps.push_back(step);
      indices.push_back(demo::Panel().PanelIndex);
      size_t page = page_steps.size() - 1;
      for (int line = 0; line < 3; ++line)
        ASSERT_EQ(demo::Panel().PanelLines[line], demo::PanelTable[(page % 20) * 3 + line + 1]) << page;
    }
    before = demo::Panel().Phase;
  }
  EXPECT_EQ(page_steps.front(), 53);
  for (size_t i = 1; i < page_steps.size(); ++i) EXPECT_EQ(page_steps[i] - page_steps[i - 1], 315) << i;
  EXPECT_EQ(indices[19], 60);
  EXPECT_EQ(indices[20], 3);
}

}  // namespace
