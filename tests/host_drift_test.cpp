// SPDX-License-Identifier: MIT
// The drift control shared by the speakers and the web page, in a closed loop: a queue filled by
// batches paced to the show's clock and emptied by a device on a clock of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "frontend/drift_follower.h"

namespace {

constexpr double TargetMs = 70;
constexpr double MaxCorrection = 0.005;
constexpr double BatchSeconds = 512.0 / 48'000;  // the page's chunk

struct Loop {
  host::DriftFollower follower{TargetMs, MaxCorrection};
  double fill_ms = TargetMs;
  double correction = 0;

  // `seconds` of the show against a device `drift` faster than the show's clock; the largest
  // distance of the smoothed fill from the target over the last `tail_seconds`.
  double Run(double drift, double seconds, double tail_seconds) {
    double worst = 0;
    const int batches = static_cast<int>(seconds / BatchSeconds);
    for (int i = 0; i < batches; ++i) {
      // A batch of the line, resampled `correction` faster, in; the device's share of it out.
      fill_ms += BatchSeconds * 1000 / (1 + correction) - BatchSeconds * 1000 * (1 + drift);
      correction = std::clamp(follower.Follow(fill_ms, BatchSeconds), -MaxCorrection, MaxCorrection);
      if ((batches - i) * BatchSeconds <= tail_seconds)
        worst = std::max(worst, std::abs(follower.SmoothedFillMs() - TargetMs));
    }
    return worst;
  }
};

// Whatever the drift within the resampler's reach, the fill comes back to its target (a control
// in proportion to the distance alone would hold it drift / CorrectionPerMs away: 15 ms at 3000
// ppm) and the correction mirrors the drift.
TEST(DriftFollower, BringsTheFillBackToItsTargetWhateverTheDrift) {
  for (double ppm : {0.0, 100.0, -100.0, 3000.0, -3000.0, 4500.0}) {
    Loop loop;
    const double worst = loop.Run(ppm * 1e-6, 120, 30);
    EXPECT_LT(worst, 0.5) << ppm << " ppm";
    EXPECT_NEAR(loop.correction, -ppm * 1e-6 / (1 + ppm * 1e-6), 2e-5) << ppm << " ppm";
  }
}

// A drift beyond the resampler's reach (a stalled device, say) for a minute: the integral is held
// at what the largest correction needs, so once the drift is gone the fill is back at its target
// within half a minute rather than unwinding a minute's worth of distance.
TEST(DriftFollower, ADriftBeyondReachDoesNotWindTheIntegralUp) {
  Loop loop;
  loop.Run(0.02, 60, 0);
  EXPECT_EQ(loop.correction, -MaxCorrection);
  // The host's overrun drop puts the queue back at its target; an integral wound up over the
  // minute would hold the fill hundreds of ms off it for minutes more.
  loop.fill_ms = TargetMs;
  EXPECT_LT(loop.Run(0, 60, 30), 2.0);
}

// A restart (the device not playing for a while) forgets the smoothed fill and the integral: the
// next fill is taken as it is.
TEST(DriftFollower, ARestartForgetsWhatCameBefore) {
  host::DriftFollower fresh(TargetMs, MaxCorrection), restarted(TargetMs, MaxCorrection);
  for (int i = 0; i < 500; ++i) restarted.Follow(TargetMs + 20, BatchSeconds);
  restarted.Restart();
  EXPECT_EQ(restarted.Follow(TargetMs + 5, BatchSeconds), fresh.Follow(TargetMs + 5, BatchSeconds));
  EXPECT_EQ(restarted.SmoothedFillMs(), TargetMs + 5);
}

}  // namespace
