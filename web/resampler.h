// SPDX-License-Identifier: MIT
#pragma once
// The card's output at the rate of the page's audio context: a band-limited (windowed-sinc,
// polyphase) resampler. The input rate may change from one batch to the next (the card starts
// at its power-on rate until the driver sets its own); the cut-off follows the lower of the two
// rates, so that nothing above the output's Nyquist frequency folds back. Written for the web
// page, where the native host's resampling library is not to be had; it needs no browser.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace web {

class Resampler {
 public:
  static constexpr int HalfTaps = 16;  // input samples on each side of an output sample
  static constexpr int Taps = 2 * HalfTaps;
  static constexpr int PhaseBits = 9;  // 512 sub-sample positions in the table
  static constexpr int Phases = 1 << PhaseBits;

  explicit Resampler(uint32_t out_rate_hz);

  // The largest trim of the ratio against the audio context's drift (5 per mille).
  static constexpr double MaxCorrection = 0.005;

  // Takes `count` input samples at `in_rate_hz` and appends the output samples they complete.
  void Push(uint32_t in_rate_hz, const float* in, size_t count, std::vector<float>& out);
  uint32_t OutRateHz() const { return out_rate_hz_; }
  // Trims the ratio from the next output sample on: positive plays the input faster (fewer
  // output samples for it), within MaxCorrection; no sample is dropped or repeated.
  void SetCorrection(double correction);
  double Correction() const { return correction_; }

 private:
  void Design(uint32_t in_rate_hz);

  uint32_t out_rate_hz_;
  uint32_t in_rate_hz_ = 0;
  uint64_t base_step_ = 0;  // input samples per output sample, 32.32 fixed point
  uint64_t step_ = 0;       // the same, trimmed by correction_
  double correction_ = 0;
  uint64_t position_ = 0;       // the next output sample's place in history_, 32.32
  std::vector<float> table_;    // Phases rows of Taps coefficients
  std::vector<float> history_;  // input samples not yet behind the filter
};

}  // namespace web
