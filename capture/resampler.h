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
// two stages: the fixed ratio first, then the library's variable-rate mode at about 1:1 on the
// lower rate, which costs half of a variable stage at the line's rate.

#include <cstdint>
#include <vector>

struct soxr;

namespace host {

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

  soxr* soxr_ = nullptr;      // the fixed ratio
  soxr* variable_ = nullptr;  // about 1:1, for the correction (variable rate only)
  std::vector<float> between_;
  double ratio_;           // input rate / output rate
  double max_correction_;
  double correction_ = 0;
};

}  // namespace host
