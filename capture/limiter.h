// SPDX-License-Identifier: MIT
#pragma once
// The last stage of the sound on its way out (the speakers, the recording's track): a peak
// limiter, so that no speaker level clips. Below Threshold (-1 dBFS) it passes every sample
// unchanged, bit for bit; a sample above it pulls the gain down at once to bring it to the
// threshold (no sample ever passes it), and the gain comes back up with ReleaseMs' time
// constant as the peaks fall. At the cards' default levels the music stays below the
// threshold; the limiter works only at levels well above them.

#include <cmath>
#include <cstdint>

namespace host {

class Limiter {
 public:
  static constexpr float Threshold = 0.891f;  // -1 dBFS
  static constexpr double ReleaseMs = 80;

  explicit Limiter(uint32_t rate_hz) : release_(static_cast<float>(std::exp(-1000.0 / (ReleaseMs * rate_hz)))) {}

  float Run(float x) {
    float a = std::fabs(x);
    // Only a peak above the threshold is followed: below it the gain is 1 whatever it was.
    float held = envelope_ > Threshold ? envelope_ * release_ : 0.0f;
    envelope_ = a > held ? a : held;
    return envelope_ > Threshold ? x * (Threshold / envelope_) : x;
  }

 private:
  float release_;
  float envelope_ = 0;
};

}  // namespace host
