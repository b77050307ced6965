// SPDX-License-Identifier: MIT
// The web page's parts that need no browser: the resampler that feeds its audio worklet, and the
// key source of the page and of its golden run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "web/page_keys.h"
#include "web/resampler.h"

namespace {

constexpr double Pi = 3.14159265358979323846;

std::vector<float> Tone(double hz, uint32_t rate_hz, size_t count) {
  std::vector<float> s(count);
  for (size_t i = 0; i < count; ++i) s[i] = static_cast<float>(0.5 * std::sin(2 * Pi * hz * double(i) / rate_hz));
  return s;
}

// Root mean square of the output after the filter has filled, relative to the input tone's.
double Gain(const std::vector<float>& out) {
  double sum = 0;
  size_t from = out.size() / 4, to = out.size() - out.size() / 4;
  for (size_t i = from; i < to; ++i) sum += double(out[i]) * out[i];
  return std::sqrt(sum / double(to - from)) / (0.5 / std::sqrt(2.0));
}

struct ToneCase {
  uint32_t InHz, OutHz;
  double ToneHz;
  double MinGain, MaxGain;
};

class ResamplerTone : public ::testing::TestWithParam<ToneCase> {};

// Tones below both Nyquist frequencies pass whole; above the output's they are gone, not folded
// back; the output has as many samples as the rates say.
TEST_P(ResamplerTone, PassesWhatTheOutputCanHoldAndStopsWhatItCannot) {
  const ToneCase& c = GetParam();
  web::Resampler resampler(c.OutHz);
  std::vector<float> in = Tone(c.ToneHz, c.InHz, c.InHz / 2), out;
  // In uneven batches, as the card delivers them.
  for (size_t at = 0, n = 1; at < in.size(); at += n, n = n * 3 % 997 + 1)
    resampler.Push(c.InHz, in.data() + at, std::min(n, in.size() - at), out);
  // All but the last HalfTaps input samples, which wait for the filter's right half.
  double ratio = double(c.OutHz) / c.InHz;
  EXPECT_NEAR(double(out.size()), double(in.size()) * ratio, (web::Resampler::HalfTaps + 1) * std::max(1.0, ratio));
  double gain = Gain(out);
  EXPECT_GE(gain, c.MinGain);
  EXPECT_LE(gain, c.MaxGain);
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerTone,
                         ::testing::Values(ToneCase{22222, 48000, 1000, 0.98, 1.02},  // the card to a usual context
                                           ToneCase{22222, 44100, 7000, 0.98, 1.02},
                                           ToneCase{8000, 48000, 3000, 0.98, 1.02},   // the card's power-on rate
                                           ToneCase{48000, 22222, 5000, 0.98, 1.02},  // a context slower than the card
                                           ToneCase{48000, 22222, 15000, 0.0, 0.01},  // above its Nyquist: stopped
                                           ToneCase{44100, 16000, 12000, 0.0, 0.01}));

TEST(Resampler, ARateChangeGoesOnWithoutAGapOrAJump) {
  web::Resampler resampler(48000);
  std::vector<float> out;
  std::vector<float> level(4000, 0.25f);
  resampler.Push(8000, level.data(), level.size(), out);
  size_t before = out.size();
  resampler.Push(22222, level.data(), level.size(), out);
  EXPECT_NEAR(double(out.size() - before), 4000.0 * 48000 / 22222, (web::Resampler::HalfTaps + 1) * 6.0);
  // A steady level stays that level across the change (unity gain at every phase).
  for (size_t i = before / 2; i < out.size() - 64; ++i) ASSERT_NEAR(out[i], 0.25f, 1e-4) << i;
}

// The trim against the context's drift: the output has that many fewer (or more) samples, its
// bound holds, and a tone goes on without a sample dropped or repeated (its second difference
// stays that of the sine).
TEST(Resampler, TrimsItsRatioWithoutDroppingOrRepeating) {
  for (double correction : {-0.003, 0.0, 0.003, 0.02}) {
    web::Resampler resampler(48000);
    std::vector<float> in = Tone(1000, 96000, 96000), out;
    resampler.Push(96000, in.data(), in.size() / 2, out);
    size_t half = out.size();
    resampler.SetCorrection(correction);
    const double trimmed = std::clamp(correction, -web::Resampler::MaxCorrection, web::Resampler::MaxCorrection);
    EXPECT_EQ(resampler.Correction(), trimmed);
    resampler.Push(96000, in.data() + in.size() / 2, in.size() / 2, out);
    EXPECT_NEAR(double(out.size() - half), 24000 / (1 + trimmed), 2) << correction;
    const double w = 2 * Pi * 1000 / 48000 * (1 + trimmed);
    for (size_t i = 64; i + 1 < out.size() - 64; ++i)
      ASSERT_LT(std::abs(out[i + 1] - 2 * out[i] + out[i - 1]), 1.05 * 0.5 * w * w + 1e-4) << correction << " at " << i;
  }
}

TEST(PageKeys, ScriptedKeysComeAtTheirTimesAndPageKeysInTheirOrder) {
  web::PageKeys keys({2'000, 1'000}, /*live=*/true);
  uint16_t key = 0;
  EXPECT_EQ(keys.NextDueNs(), 1'000);
  EXPECT_FALSE(keys.Next(999, key));
  keys.Push(0x1C0D);
  keys.Push(0x011B);
  ASSERT_TRUE(keys.Next(1'000, key));
  EXPECT_EQ(key, 0x3920);  // the space bar, as --key-at presses it
  ASSERT_TRUE(keys.Next(1'500, key));
  EXPECT_EQ(key, 0x1C0D);
  ASSERT_TRUE(keys.Next(2'500, key));
  EXPECT_EQ(key, 0x3920);
  ASSERT_TRUE(keys.Next(2'500, key));
  EXPECT_EQ(key, 0x011B);
  EXPECT_FALSE(keys.Next(3'000, key));
  EXPECT_EQ(keys.NextDueNs(), -1);
  EXPECT_FALSE(keys.Exhausted());  // the page can always send another
}

TEST(PageKeys, TheGoldenRunsKeysEndWithTheScript) {
  web::PageKeys keys({60'000'000'000}, /*live=*/false);
  uint16_t key = 0;
  EXPECT_FALSE(keys.Exhausted());
  ASSERT_TRUE(keys.Next(60'000'000'000, key));
  EXPECT_TRUE(keys.Exhausted());  // a waiting read now gets the end of input
}

}  // namespace
