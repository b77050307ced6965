// SPDX-License-Identifier: MIT
#pragma once
// The card's line output onto another rate (the recording's 48 kHz, the sound device's own),
// through the SoX resampler library: band-limited, so the line's content above the new rate's
// half is filtered out rather than folded back. The output is aligned with the input (the
// library accounts for its own delay): output sample m is the signal at m / out_hz, and after
// Flush a stream of n input samples has given n x out_hz / in_hz output samples, rounded.
//
// A variable-rate resampler (for the speakers) takes a correction of its ratio at any time, to
// follow a device whose clock is not quite the machine's; it moves to it gradually. It runs in
// two stages: the fixed ratio first, then a RateTrim at about 1:1 on the lower rate.

#include <cstdint>
#include <memory>
#include <vector>

#include "common/cpu_level.h"

struct soxr;

namespace host {

// A stream played at a ratio near 1:1 that may change at any output sample: output sample m is
// the input at position p_m (in input samples, p_0 = 0, p_m+1 = p_m + step), by a polyphase
// windowed-sinc interpolator (Taps input samples, Phases tabulated offsets, linear between
// them; Kaiser window, cut-off at half the rate). Flat to 0.4375 of the rate; what lies beyond
// 0.5625 of it (the images of the passband) is 120 dB down, and the error of the interpolation
// between phases is as far down for tones in the passband.
class RateTrim {
 public:
  static constexpr int Taps = 64;
  static constexpr int Phases = 1024;

  // The dot products run with the widest vectors `level` allows (AVX2 with FMA, else SSE2).
  explicit RateTrim(cpu::Level level = cpu::Chosen());
  using DotFn = void (*)(const float* x, const float* a, const float* b, float& sum_a, float& sum_b);
  // Appends the output the input so far allows (each output needs Taps / 2 inputs after it).
  void Push(const float* in, uint32_t count, std::vector<float>& out);
  // The rest at the end of the stream: the outputs at positions before the input's end.
  void Flush(std::vector<float>& out);
  // Input samples per output sample from now on, reached over `slew` outputs (0: at once).
  void SetStep(double step, uint32_t slew);

 private:
  bool Produce(std::vector<float>& out);

  DotFn dot_;
  std::vector<float> history_;  // Taps / 2 - 1 samples before position 0, then the input
  uint64_t dropped_ = 0;        // input samples dropped from the history's front
  uint64_t total_ = 0;          // input samples pushed
  double position_ = 0;         // of the next output, in input samples from position 0
  double step_ = 1, target_ = 1, slew_step_ = 0;
  uint32_t slew_left_ = 0;
};

class LineResampler {
 public:
  // `max_correction`: 0 for a fixed ratio, else the largest |correction| SetCorrection takes.
  LineResampler(uint32_t in_hz, uint32_t out_hz, double max_correction = 0);
  ~LineResampler();
  LineResampler(const LineResampler&) = delete;
  LineResampler& operator=(const LineResampler&) = delete;

  // Appends the output that `count` more input samples give.
  void Push(const float* in, uint32_t count, std::vector<float>& out);
  // The rest of the output, at the end of the stream.
  void Flush(std::vector<float>& out);
  // Variable rate: plays the input `correction` faster (positive: fewer output samples per input
  // sample), reached over about `slew_samples` output samples. Clamped to the largest allowed.
  void SetCorrection(double correction, uint32_t slew_samples);
  double Correction() const { return correction_; }

 private:
  static void Run(soxr* stage, const float* in, uint32_t count, double ratio, std::vector<float>& out);

  soxr* soxr_ = nullptr;                // the fixed ratio
  std::unique_ptr<RateTrim> variable_;  // about 1:1, for the correction (variable rate only)
  std::vector<float> between_;
  double ratio_;  // input rate / output rate
  double max_correction_;
  double correction_ = 0;
};

}  // namespace host
