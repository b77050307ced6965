// SPDX-License-Identifier: MIT
#include "capture/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace host {

namespace {

[[noreturn]] void Broken(soxr_error_t error) {
  // Only a broken library or bad rates get here; the rates are constants of the program.
  std::fprintf(stderr, "mode13: the resampler failed (%s)\n", error);
  std::abort();
}

}  // namespace

LineResampler::LineResampler(uint32_t in_hz, uint32_t out_hz, double max_correction)
    : ratio_(double(in_hz) / double(out_hz)), max_correction_(max_correction) {
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_ = soxr_create(in_hz, out_hz, 1, &error, &io, &quality, nullptr);
  if (error) Broken(error);
  if (max_correction > 0) {
    // The library wants the largest input/output ratio that will be used.
    soxr_quality_spec_t variable = soxr_quality_spec(SOXR_HQ, SOXR_VR);
    variable_ = soxr_create(1 + max_correction, 1, 1, &error, &io, &variable, nullptr);
    if (!error) error = soxr_set_io_ratio(variable_, 1, 0);
    if (error) Broken(error);
  }
}

LineResampler::~LineResampler() {
  soxr_delete(soxr_);
  if (variable_) soxr_delete(variable_);
}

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
  if (!between_.empty()) Run(variable_, between_.data(), uint32_t(between_.size()), 1 + max_correction_, out);
}

void LineResampler::Flush(std::vector<float>& out) {
  if (!variable_) return Run(soxr_, nullptr, 0, ratio_, out);
  between_.clear();
  Run(soxr_, nullptr, 0, ratio_, between_);
  if (!between_.empty()) Run(variable_, between_.data(), uint32_t(between_.size()), 1 + max_correction_, out);
  Run(variable_, nullptr, 0, 1 + max_correction_, out);
}

void LineResampler::SetCorrection(double correction, uint32_t slew_samples) {
  if (!variable_) return;
  correction_ = std::clamp(correction, -max_correction_, max_correction_);
  soxr_set_io_ratio(variable_, 1 + correction_, slew_samples);
}

}  // namespace host
