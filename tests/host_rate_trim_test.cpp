// SPDX-License-Identifier: MIT
// The speakers' rate trim: where each output sample lands in the input as the step changes, the
// count, and how far down everything but the tone is against the SoX library's variable-rate
// mode on the same input (the stage it stands in for).

#include <gtest/gtest.h>
#include <soxr.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "capture/resampler.h"
#include "common/cpu_level.h"

namespace {

// The trim's versions this processor runs: the baseline one, and the widest one allowed.
std::vector<cpu::Level> Levels() {
  std::vector<cpu::Level> levels{cpu::Level::Sse2};
  if (cpu::Chosen() > cpu::Level::Sse2) levels.push_back(cpu::Chosen());
  return levels;
}

constexpr double Pi = std::numbers::pi;

// The tone's power over everything else in `out` (a least-squares fit of a sinusoid of
// `cycles_per_sample` and a constant, away from both ends), in dB.
double ResidualDb(const std::vector<float>& out, double cycles_per_sample) {
  const size_t from = 2000, to = out.size() - 2000;
  // Normal equations for c cos + s sin + d.
  double m[3][4] = {};
  for (size_t n = from; n < to; ++n) {
    const double v[3] = {std::cos(2 * Pi * cycles_per_sample * double(n)),
                         std::sin(2 * Pi * cycles_per_sample * double(n)), 1};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m[i][j] += v[i] * v[j];
      m[i][3] += v[i] * out[n];
    }
  }
  for (int i = 0; i < 3; ++i)
    for (int k = i + 1; k < 3; ++k) {
      const double f = m[k][i] / m[i][i];
      for (int j = i; j < 4; ++j) m[k][j] -= f * m[i][j];
    }
  double x[3];
  for (int i = 2; i >= 0; --i) {
    x[i] = m[i][3];
    for (int j = i + 1; j < 3; ++j) x[i] -= m[i][j] * x[j];
    x[i] /= m[i][i];
  }
  double tone = 0, rest = 0;
  for (size_t n = from; n < to; ++n) {
    const double fit = x[0] * std::cos(2 * Pi * cycles_per_sample * double(n)) +
                       x[1] * std::sin(2 * Pi * cycles_per_sample * double(n));
    tone += fit * fit;
    rest += (out[n] - fit - x[2]) * (out[n] - fit - x[2]);
  }
  return 10 * std::log10(rest / tone);
}

std::vector<float> Tone(double cycles_per_sample, size_t count) {
  std::vector<float> in(count);
  for (size_t n = 0; n < count; ++n) in[n] = static_cast<float>(0.5 * std::sin(2 * Pi * cycles_per_sample * double(n)));
  return in;
}

std::vector<float> ThroughTrim(const std::vector<float>& in, double step, cpu::Level level) {
  host::RateTrim trim(level);
  trim.SetStep(step, 0);
  std::vector<float> out;
  for (size_t at = 0; at < in.size(); at += 480) trim.Push(in.data() + at, 480, out);
  trim.Flush(out);
  return out;
}

std::vector<float> ThroughLibrary(const std::vector<float>& in, double step) {
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_VR);
  soxr_t library = soxr_create(1.01, 1, 1, &error, &io, &quality, nullptr);
  EXPECT_EQ(error, nullptr);
  soxr_set_io_ratio(library, step, 0);
  std::vector<float> out(size_t(double(in.size()) / step) + 4096);
  size_t taken = 0, done = 0, at = 0;
  for (size_t used = 0; used < in.size(); used += taken) {
    soxr_process(library, in.data() + used, in.size() - used, &taken, out.data() + at, out.size() - at, &done);
    at += done;
  }
  do {
    soxr_process(library, nullptr, 0, nullptr, out.data() + at, out.size() - at, &done);
    at += done;
  } while (done > 0);
  soxr_delete(library);
  out.resize(at);
  return out;
}

TEST(RateTrim, LeavesNoMoreBesideTheToneThanTheLibrarysVariableRate) {
  const double tones_hz[] = {1'000, 7'000, 15'000, 19'000, 21'000};
  const double steps[] = {1.005, 0.995, 1.0013};
  for (double hz : tones_hz)
    for (double step : steps) {
      const double f = hz / 48'000;
      const std::vector<float> in = Tone(f, 48'000);
      const double library = ResidualDb(ThroughLibrary(in, step), f * step);
      for (cpu::Level level : Levels()) {
        const double ours = ResidualDb(ThroughTrim(in, step, level), f * step);
        EXPECT_LE(ours, library) << cpu::Name(level) << ", " << hz << " Hz, step " << step << ": ours " << ours
                                 << " dB, library " << library << " dB";
      }
    }
}

// The wider version gives the baseline one's samples (to the rounding of its fused multiply-adds)
// on noise through changing steps.
TEST(RateTrim, EveryVersionGivesTheBaselinesSamples) {
  std::mt19937 random(48);
  std::uniform_real_distribution<float> noise(-1, 1);
  std::vector<float> in(20'000);
  for (float& v : in) v = noise(random);
  std::vector<std::vector<float>> outs;
  for (cpu::Level level : Levels()) {
    host::RateTrim trim(level);
    std::vector<float> out;
    for (size_t at = 0; at < in.size(); at += 500) {
      trim.SetStep(1 + 0.004 * std::sin(double(at)), at % 1000 == 0 ? 0 : 300);
      trim.Push(in.data() + at, 500, out);
    }
    trim.Flush(out);
    outs.push_back(out);
  }
  for (size_t v = 1; v < outs.size(); ++v) {
    ASSERT_EQ(outs[v].size(), outs[0].size());
    for (size_t n = 0; n < outs[0].size(); ++n) ASSERT_NEAR(outs[v][n], outs[0][n], 2e-6f) << "sample " << n;
  }
}

// A slow tone shows where each output sample was taken: at position p_m, the steps summed (a
// new step counts from the next output; over a slew of s outputs it moves there in s equal
// parts); the end of the stream gives every output before it, and no more.
TEST(RateTrim, EachOutputIsTheInputAtThePositionTheStepsReach) {
  const double f = 300.0 / 48'000;
  const std::vector<float> in = Tone(f, 96'000);
  struct Change {
    size_t AtInput;
    double Step;
    uint32_t Slew;
    size_t AtOutput = 0;
  };
  Change changes[] = {{0, 1.004, 0}, {24'000, 0.996, 2'000}, {48'000, 1.0, 0}, {72'000, 1.002, 500}};
  host::RateTrim trim;
  std::vector<float> out;
  size_t next = 0;
  for (size_t at = 0; at < in.size(); at += 480) {
    if (next < std::size(changes) && changes[next].AtInput == at) {
      changes[next].AtOutput = out.size();
      trim.SetStep(changes[next].Step, changes[next].Slew);
      ++next;
    }
    trim.Push(in.data() + at, 480, out);
  }
  trim.Flush(out);

  double position = 0, step = 1, target = 1, per_output = 0;
  uint32_t slew_left = 0;
  size_t expected_count = 0, worst_at = 0;
  double worst = 0;
  next = 0;
  for (size_t m = 0; position < double(in.size()); ++m) {
    while (next < std::size(changes) && changes[next].AtOutput == m) {
      target = changes[next].Step;
      slew_left = changes[next].Slew;
      if (slew_left == 0) step = target;
      else per_output = (target - step) / slew_left;
      ++next;
    }
    // Away from the ends, where the stream starts and stops.
    if (m < out.size() && position > 64 && position < double(in.size()) - 64) {
      const double error = std::abs(out[m] - 0.5 * std::sin(2 * Pi * f * position));
      if (error > worst) worst = error, worst_at = m;
    }
    ++expected_count;
    position += step;
    if (slew_left > 0 && --slew_left == 0) step = target;
    else if (slew_left > 0) step += per_output;
  }
  EXPECT_EQ(out.size(), expected_count);
  EXPECT_LT(worst, 1e-4) << "at output " << worst_at;
}

}  // namespace
