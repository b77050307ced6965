// SPDX-License-Identifier: MIT
#include "web/resampler.h"

#include <algorithm>
#include <cmath>

namespace web {

namespace {

constexpr double Pi = 3.14159265358979323846;

double Sinc(double x) { return x == 0 ? 1.0 : std::sin(Pi * x) / (Pi * x); }

// Blackman window over [-half, half].
double Window(double d, double half) {
  double t = (d / half + 1) / 2;  // 0 to 1
  if (t <= 0 || t >= 1) return 0;
  return 0.42 - 0.5 * std::cos(2 * Pi * t) + 0.08 * std::cos(4 * Pi * t);
}

}  // namespace

// The first output sample stands at the start of the input; the filter's left half sees silence.
Resampler::Resampler(uint32_t out_rate_hz)
    : out_rate_hz_(out_rate_hz), position_(uint64_t{HalfTaps - 1} << 32), history_(HalfTaps - 1, 0.0f) {}

void Resampler::Design(uint32_t in_rate_hz) {
  in_rate_hz_ = in_rate_hz;
  base_step_ = (uint64_t{in_rate_hz} << 32) / out_rate_hz_;
  SetCorrection(correction_);
  // Cut-off in cycles per input sample: half the lower rate, a little below it for the window's
  // transition band.
  double cutoff = 0.5 * std::min(1.0, double(out_rate_hz_) / in_rate_hz) * 0.92;
  table_.assign(size_t{Phases} * Taps, 0.0f);
  for (int p = 0; p < Phases; ++p) {
    double phase = double(p) / Phases;
    float* row = &table_[size_t(p) * Taps];
    double sum = 0;
    for (int j = 0; j < Taps; ++j) {
      double d = j - (HalfTaps - 1) - phase;  // from the output sample to input sample j
      double h = 2 * cutoff * Sinc(2 * cutoff * d) * Window(d, HalfTaps);
      row[j] = static_cast<float>(h);
      sum += h;
    }
    for (int j = 0; j < Taps; ++j) row[j] = static_cast<float>(row[j] / sum);  // unity gain at DC
  }
}

void Resampler::SetCorrection(double correction) {
  correction_ = std::clamp(correction, -MaxCorrection, MaxCorrection);
  step_ = static_cast<uint64_t>(std::llround(double(base_step_) * (1 + correction_)));
}

void Resampler::Push(uint32_t in_rate_hz, const float* in, size_t count, std::vector<float>& out) {
  if (in_rate_hz == 0) return;
  if (in_rate_hz != in_rate_hz_) Design(in_rate_hz);
  history_.insert(history_.end(), in, in + count);
  // Output sample at position p needs the input from floor(p) - HalfTaps + 1 to floor(p) + HalfTaps.
  for (;;) {
    size_t whole = static_cast<size_t>(position_ >> 32);
    if (whole + HalfTaps >= history_.size()) break;
    uint32_t fraction = static_cast<uint32_t>(position_);
    const float* row = &table_[size_t(fraction >> (32 - PhaseBits)) * Taps];
    const float* x = &history_[whole - (HalfTaps - 1)];
    float sum = 0;
    for (int j = 0; j < Taps; ++j) sum += x[j] * row[j];
    out.push_back(sum);
    position_ += step_;
  }
  // Keep what the next output samples still need.
  size_t keep_from = static_cast<size_t>(position_ >> 32) - (HalfTaps - 1);
  history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(keep_from));
  position_ -= uint64_t{keep_from} << 32;
}

}  // namespace web
