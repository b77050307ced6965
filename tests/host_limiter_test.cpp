// SPDX-License-Identifier: MIT
// The limiter at the top of the sound's way out: below its threshold nothing changes, bit for
// bit; above it no sample passes the threshold, and the gain comes back once the peaks fall.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "capture/limiter.h"

namespace {

TEST(Limiter, PassesEverySampleBelowItsThresholdUnchanged) {
  host::Limiter limiter(48'000);
  for (float x : {0.0f, 1e-30f, -1e-30f, 0.25f, -0.5f, 0.8f, host::Limiter::Threshold, -host::Limiter::Threshold})
    EXPECT_EQ(limiter.Run(x), x);
  // A tone just under the threshold, for a second.
  for (int n = 0; n < 48'000; ++n) {
    float x = 0.89f * float(std::sin(2 * std::numbers::pi * 440 * n / 48'000));
    ASSERT_EQ(limiter.Run(x), x) << n;
  }
}

TEST(Limiter, HoldsLoudPeaksAtItsThresholdAndLetsGoWhenTheyFall) {
  host::Limiter limiter(48'000);
  // +24 dB on a full-scale tone with a fast transient on top: nothing above the threshold.
  float loudest = 0;
  for (int n = 0; n < 48'000; ++n) {
    float x = 15.85f * float(std::sin(2 * std::numbers::pi * 300 * n / 48'000) + (n % 5000 == 0 ? 0.9 : 0.0));
    float y = limiter.Run(x);
    loudest = std::max(loudest, std::fabs(y));
    ASSERT_LE(std::fabs(y), host::Limiter::Threshold) << n;
  }
  EXPECT_GT(loudest, 0.99f * host::Limiter::Threshold);  // limited, not muted
  // Half scale after it: unchanged again within a second (the release, 80 ms a step of e).
  std::vector<float> after;
  for (int n = 0; n < 48'000; ++n) {
    float x = 0.5f * float(std::sin(2 * std::numbers::pi * 300 * n / 48'000));
    float y = limiter.Run(x);
    if (n > 24'000) ASSERT_EQ(y, x) << n;
    if (n < 100) EXPECT_LT(std::fabs(y), 0.5f * std::fabs(x) + 1e-6f) << n;  // at first still held down
  }
}

}  // namespace
