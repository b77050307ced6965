// SPDX-License-Identifier: MIT
#include "capture/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

typedef float Floats4 __attribute__((vector_size(16)));
typedef float Floats8 __attribute__((vector_size(32)));

template <typename V>
[[gnu::always_inline]] inline void Load(const float* p, V& v) {
  std::memcpy(&v, p, sizeof v);
}

// The input against two rows of the kernel at once (each input vector read once), in four
// running sums per row. Vectors are passed through memory only: this is compiled for the
// baseline processor and inlined into the versions for each instruction set.
template <typename V>
[[gnu::always_inline]] inline void Dot2(const float* x, const float* a, const float* b, float& sum_a, float& sum_b) {
  constexpr int Lanes = sizeof(V) / sizeof(float);
  V sa[4] = {}, sb[4] = {};
#pragma GCC unroll 16
  for (int k = 0; k < RateTrim::Taps; k += 4 * Lanes)
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      V v, ka, kb;
      Load(x + k + Lanes * j, v);
      Load(a + k + Lanes * j, ka);
      Load(b + k + Lanes * j, kb);
      sa[j] += v * ka;
      sb[j] += v * kb;
    }
  const V ta = (sa[0] + sa[1]) + (sa[2] + sa[3]), tb = (sb[0] + sb[1]) + (sb[2] + sb[3]);
  // Across the lanes in halving steps, both rows in one vector of four.
  Floats4 both;
  if constexpr (Lanes == 8) {
    const Floats4 a4 = __builtin_shufflevector(ta, ta, 0, 1, 2, 3) + __builtin_shufflevector(ta, ta, 4, 5, 6, 7);
    const Floats4 b4 = __builtin_shufflevector(tb, tb, 0, 1, 2, 3) + __builtin_shufflevector(tb, tb, 4, 5, 6, 7);
    both = __builtin_shufflevector(a4, b4, 0, 1, 4, 5) + __builtin_shufflevector(a4, b4, 2, 3, 6, 7);
  } else {
    both = __builtin_shufflevector(ta, tb, 0, 1, 4, 5) + __builtin_shufflevector(ta, tb, 2, 3, 6, 7);
  }
  sum_a = both[0] + both[1];
  sum_b = both[2] + both[3];
}
static_assert(RateTrim::Taps % 32 == 0);

void Dot2Baseline(const float* x, const float* a, const float* b, float& sum_a, float& sum_b) {
  Dot2<Floats4>(x, a, b, sum_a, sum_b);
}

#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) void Dot2Avx2(const float* x, const float* a, const float* b, float& sum_a,
                                                  float& sum_b) {
  Dot2<Floats8>(x, a, b, sum_a, sum_b);
}

bool HasAvx2Fma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
#endif

RateTrim::DotFn DotFor(cpu::Level level) {
#if defined(__x86_64__)
  if (level >= cpu::Level::Avx2 && HasAvx2Fma()) return Dot2Avx2;
#endif
  (void)level;
  return Dot2Baseline;
}

}  // namespace

RateTrim::RateTrim(cpu::Level level) : dot_(DotFor(level)), history_(Taps / 2 - 1, 0.0f) { TheTrimKernel(); }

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
  float a, b;
  dot_(x, kernel.Rows.data() + size_t(j) * Taps, kernel.Rows.data() + size_t(j + 1) * Taps, a, b);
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

LineResampler::~LineResampler() { soxr_delete(soxr_); }

void LineResampler::Run(soxr* stage, const float* in, uint32_t count, double ratio, std::vector<float>& out) {
  // Room for what `count` gives at the ratio; more rounds while the library has more.
  size_t room = static_cast<size_t>(count / ratio) + 256;
  size_t used = 0, done = 0;
  do {
    size_t at = out.size(), taken = 0;
    out.resize(at + room);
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
