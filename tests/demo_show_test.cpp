// SPDX-License-Identifier: MIT
// The logo's bounce, step by step.

#include <gtest/gtest.h>

#include <array>

#include "demo/show.h"

namespace {

TEST(LogoMotion, BouncesBetweenItsLimitsOnePixelPerStep) {
  demo::InitShow();
  demo::PlaceLogoAndScroller();
  struct Step {
    int step, x, y, dx, dy;
  } checks[] = {
      {1, 51, 71, 1, 1},    {5, 55, 75, -1, 1},  // the right limit turns it in the step that reaches it
      {6, 54, 76, -1, 1},   {57, 3, 127, 1, 1},  // 52 steps back to the left limit
      {69, 15, 139, 1, -1}, {205, 47, 3, 1, 1},
  };
  int step = 0;
  for (const Step& c : checks) {
    while (step < c.step) {
      demo::MoveLogo();
      ++step;
    }
    const demo::ShowState& s = demo::Show();
    EXPECT_EQ((std::array<int, 4>{s.LogoX, s.LogoY, s.LogoDx, s.LogoDy}), (std::array<int, 4>{c.x, c.y, c.dx, c.dy}))
        << "step " << c.step;
  }
  for (int i = 0; i < 1000; ++i) {
    demo::MoveLogo();
    ASSERT_GE(demo::Show().LogoX, 3);
    ASSERT_LE(demo::Show().LogoX, 55);
    ASSERT_GE(demo::Show().LogoY, 3);
    ASSERT_LE(demo::Show().LogoY, 139);
  }
}

}  // namespace
