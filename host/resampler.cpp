#include "host/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace host {

namespace {

[[noreturn]] void Broken(soxr_error_t error) {
  // Only a broken library or bad rates get here; the rates are constants of the program.
  std::fprintf(stderr, "mode13: the resampler failed (%s)\n", error);
  std::abort();
}

// The interpolator's table: row j holds the kernel at the offsets of phase j / Phases, each row
// summing to 1; row Phases (phase 1) closes the last interval.
struct TrimKernel {
  static constexpr int Taps = RateTrim::Taps, Phases = RateTrim::Phases;
  TrimKernel() : Rows(size_t{Phases + 1} * Taps) {
    constexpr double Beta = 12.0, pi = std::numbers::pi;
    auto bessel_i0 = [](double x) {
      double sum = 1, term = 1;
      for (int k = 1; k < 60; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
      }
      return sum;
    };
    const double half = Taps / 2.0;
    for (int j = 0; j <= Phases; ++j) {
      double row[Taps], total = 0;
      for (int k = 0; k < Taps; ++k) {
        // Tap k reads the input Taps / 2 - 1 - k samples before the position's whole part.
        const double t = k - (Taps / 2 - 1) - double(j) / Phases;
        const double sinc = t == 0 ? 1 : std::sin(pi * t) / (pi * t);
        const double r = t / half;
        row[k] = sinc * bessel_i0(Beta * std::sqrt(std::fmax(0.0, 1 - r * r))) / bessel_i0(Beta);
        total += row[k];
      }
      for (int k = 0; k < Taps; ++k) Rows[size_t(j) * Taps + k] = static_cast<float>(row[k] / total);
    }
  }
  std::vector<float> Rows;
};

const TrimKernel& TheTrimKernel() {
  static const TrimKernel kernel;
  return kernel;
}

// The sum of a[k] b[k] over the taps, in eight running sums (they vectorise).
float Dot(const float* a, const float* b) {
  float sums[8] = {};
  for (int k = 0; k < RateTrim::Taps; k += 8)
    for (int j = 0; j < 8; ++j) sums[j] += a[k + j] * b[k + j];
  return ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
}

}  // namespace

RateTrim::RateTrim() : history_(Taps / 2 - 1, 0.0f) { TheTrimKernel(); }

void RateTrim::SetStep(double step, uint32_t slew) {
  target_ = step;
  slew_left_ = slew;
  if (slew == 0) step_ = step;
  else slew_step_ = (step - step_) / slew;
}

// One output if the history reaches far enough.
bool RateTrim::Produce(std::vector<float>& out) {
  const double whole = std::floor(position_);
  const uint64_t n = static_cast<uint64_t>(whole);
  // Input n - (Taps / 2 - 1) .. n + Taps / 2, at history index n - dropped_ on.
  const uint64_t first = n - dropped_;
  if (first + Taps > history_.size()) return false;
  const double f = (position_ - whole) * Phases;
  const int j = std::min(static_cast<int>(f), Phases - 1);
  const float w = static_cast<float>(f - j);
  const TrimKernel& kernel = TheTrimKernel();
  const float* x = history_.data() + first;
  const float a = Dot(x, kernel.Rows.data() + size_t(j) * Taps);
  const float b = Dot(x, kernel.Rows.data() + size_t(j + 1) * Taps);
  out.push_back(a + w * (b - a));
  position_ += step_;
  if (slew_left_ > 0 && --slew_left_ == 0) step_ = target_;
  else if (slew_left_ > 0) step_ += slew_step_;
  return true;
}

void RateTrim::Push(const float* in, uint32_t count, std::vector<float>& out) {
  history_.insert(history_.end(), in, in + count);
  total_ += count;
  while (Produce(out)) {
  }
  // Keep what the next output reads.
  const uint64_t keep_from = static_cast<uint64_t>(std::floor(position_)) - dropped_;
  if (keep_from > 4096 && keep_from <= history_.size()) {
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(keep_from));
    dropped_ += keep_from;
  }
}

void RateTrim::Flush(std::vector<float>& out) {
  history_.insert(history_.end(), Taps / 2, 0.0f);
  while (position_ < double(total_) && Produce(out)) {
  }
}

LineResampler::LineResampler(uint32_t in_hz, uint32_t out_hz, double max_correction)
    : ratio_(double(in_hz) / double(out_hz)), max_correction_(max_correction) {
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_ = soxr_create(in_hz, out_hz, 1, &error, &io, &quality, nullptr);
  if (error) Broken(error);
  if (max_correction > 0) variable_ = std::make_unique<RateTrim>();
}

LineResampler::~LineResampler() {
  soxr_delete(soxr_);
}

void LineResampler::Run(soxr* stage, const float* in, uint32_t count, double ratio, std::vector<float>& out) {
  // Room for what `count` gives at the ratio; more rounds while the library has more.
  size_t room = static_cast<size_t>(count / ratio) + 256;
  size_t used = 0, done = 0;
  do {
    size_t at = out.size(), taken = 0;
    out.resize(at + room);
    // A null input tells soxr that the stream has ended.
    soxr_process(stage, in ? in + used : nullptr, count - used, &taken, out.data() + at, room, &done);
    out.resize(at + done);
    used += taken;
  } while (used < count || done == room);
}

void LineResampler::Push(const float* in, uint32_t count, std::vector<float>& out) {
  if (count == 0) return;
  if (!variable_) return Run(soxr_, in, count, ratio_, out);
  between_.clear();
  Run(soxr_, in, count, ratio_, between_);
  variable_->Push(between_.data(), uint32_t(between_.size()), out);
}

void LineResampler::Flush(std::vector<float>& out) {
  if (!variable_) return Run(soxr_, nullptr, 0, ratio_, out);
  between_.clear();
  Run(soxr_, nullptr, 0, ratio_, between_);
  variable_->Push(between_.data(), uint32_t(between_.size()), out);
  variable_->Flush(out);
}

void LineResampler::SetCorrection(double correction, uint32_t slew_samples) {
  if (!variable_) return;
  correction_ = std::clamp(correction, -max_correction_, max_correction_);
  variable_->SetStep(1 + correction_, slew_samples);
}

}  // namespace host
