// SPDX-License-Identifier: MIT
#include "frontend/drift_follower.h"

#include <algorithm>

namespace host {

DriftFollower::DriftFollower(double target_ms, double max_correction)
    : target_ms_(target_ms), max_correction_(max_correction) {}

double DriftFollower::Follow(double fill_ms, double batch_seconds) {
  // A negative average means no fill has come yet; the first one is taken whole, not crept up to
  // from -1.
  if (smoothed_ms_ < 0) smoothed_ms_ = fill_ms;
  smoothed_ms_ += (fill_ms - smoothed_ms_) / 64;
  const double off_ms = smoothed_ms_ - target_ms_;
  // With a max_correction_ of 0.005 this is 125 ms x s, worth 2e-4 * 125 / 5 = 0.005; the
  // proportional part comes on top.
  const double limit = max_correction_ / CorrectionPerMs * IntegralSeconds;
  strayed_ms_s_ = std::clamp(strayed_ms_s_ + off_ms * batch_seconds, -limit, limit);
  return CorrectionPerMs * (off_ms + strayed_ms_s_ / IntegralSeconds);
}

void DriftFollower::Restart() {
  smoothed_ms_ = -1;
  strayed_ms_s_ = 0;
}

}  // namespace host
