// SPDX-License-Identifier: MIT
// The line output's rendering of the DAC's staircase: a periodic byte pattern in, its spectrum
// out. Everything a correct render puts out lies on the pattern's harmonics; whatever lies
// between them is folded down from above the line's rate (an alias product). The level on the
// fundamental is checked against the card's analog design (the staircase's sinc times the
// filters' continuous-time response, computed here in s), the rest against the alias bound.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>
#include <vector>

#include "pc/sb_analog.h"
#include "pc/sb_models.h"
#include "pc/sinks.h"

namespace {

using Model = pc::CardModel;
using Complex = std::complex<double>;

class LineCapture final : public pc::AudioSink {
 public:
  void LineOut(uint64_t first, uint32_t, const float* samples, uint32_t count) override {
    EXPECT_EQ(first, line.size());
    line.insert(line.end(), samples, samples + count);
  }
  std::vector<float> line;
};

// The analog design's response at `hz`, as the card-model row describes it.
Complex AnalogResponse(const pc::sb::AnalogFigures& a, double card_rate_hz, bool bypassed, double hz) {
  Complex s(0, 2 * std::numbers::pi * hz), h = 1;
  auto low_pass = [&](double corner, double q) {
    Complex x = s / (2 * std::numbers::pi * corner);
    return 1.0 / (1.0 + x / q + x * x);
  };
  if (a.LowPassHz > 0 && !(a.LowPassSwitchable && bypassed)) h *= low_pass(a.LowPassHz, a.LowPassQ);
  if (a.AntiImagingOrder > 0) {
    int n = a.AntiImagingOrder / 2;
    for (int k = 0; k < n; ++k)
      h *= low_pass(a.AntiImagingPerRate * card_rate_hz, 1 / (2 * std::cos((2 * k + 1) * std::numbers::pi / (4 * n))));
  }
  if (a.CouplingHz > 0) h *= s / (s + 2 * std::numbers::pi * a.CouplingHz);
  return h;
}

struct ToneCase {
  const char* What;
  Model Card;
  bool Bypassed;
  int PeriodUs;  // the byte clock's period: 45 us is the show's 22.2 kHz
  int Bytes;     // bytes per period of the tone
};

class LineRender : public ::testing::TestWithParam<ToneCase> {};

TEST_P(LineRender, PutsTheCardsResponseOnTheToneAndFoldsNothingIntoTheBand) {
  const ToneCase& c = GetParam();
  const pc::sb::CardModelRow& row = pc::sb::ModelRow(c.Card);
  const double card_rate = 1e6 / c.PeriodUs, tone_hz = card_rate / c.Bytes;
  std::vector<uint8_t> pattern(c.Bytes);
  for (int i = 0; i < c.Bytes; ++i)
    pattern[i] = static_cast<uint8_t>(128 + std::lround(100 * std::sin(2 * std::numbers::pi * i / c.Bytes)));

  LineCapture sink;
  pc::sb::LineBoot(row, &sink);
  pc::sb::MixerLevels levels;
  levels.FilterBypassed = c.Bypassed;
  pc::sb::LineConfigure(card_rate, levels);
  const int64_t end_ns = 1'500'000'000;
  for (int64_t i = 0; i * c.PeriodUs * 1000 < end_ns; ++i) {
    pc::sb::LineLevel(i * c.PeriodUs * 1000, (pattern[i % c.Bytes] - 128) / 128.0);
    if (i % 1000 == 0) pc::sb::LineDeliver();
  }
  pc::sb::LineAdvance(end_ns);
  pc::sb::LineDeliver();

  // The shortest stretch of line samples that holds whole periods of the tone: `periods` of them,
  // so the tone's harmonics fall on every periods-th bin of its DFT, and nothing leaks.
  const int64_t pattern_ns = int64_t(c.Bytes) * c.PeriodUs * 1000;  // x 3 / 31250 line samples
  const int periods = int(31250 / std::gcd(pattern_ns * 3, int64_t(31250)));
  const size_t n = size_t(pattern_ns * 3 * periods / 31250);
  ASSERT_GT(sink.line.size(), n + pc::sb::LineRateHz);
  const float* x = sink.line.data() + sink.line.size() - n;  // long after the coupling settled
  auto bin = [&](size_t k) {
    Complex sum = 0;
    for (size_t i = 0; i < n; ++i)
      sum += double(x[i]) * std::polar(1.0, -2 * std::numbers::pi * double(k * i % n) / double(n));
    return sum / double(n);
  };

  // The fundamental: the bytes' own, times the staircase's hold, times the analog filters.
  Complex bytes_fundamental = 0;
  for (int i = 0; i < c.Bytes; ++i)
    bytes_fundamental += (pattern[i] - 128) / 128.0 * std::polar(1.0, -2 * std::numbers::pi * i / c.Bytes);
  bytes_fundamental /= c.Bytes;
  const double hold = std::sin(std::numbers::pi / c.Bytes) / (std::numbers::pi / c.Bytes);
  const double expected =
      std::abs(bytes_fundamental) * hold * std::abs(AnalogResponse(row.Analog, card_rate, c.Bypassed, tone_hz));
  const double fundamental = std::abs(bin(size_t(periods)));
  EXPECT_NEAR(20 * std::log10(fundamental / expected), 0.0, 0.5) << c.What << " at " << tone_hz << " Hz";

  // Every other bin from 20 Hz to 20 kHz: 90 dB or more below the fundamental.
  double worst = 0;
  size_t worst_bin = 0;
  for (size_t k = 1; k * pc::sb::LineRateHz <= 20'000 * n; ++k) {
    if (k % size_t(periods) == 0) continue;
    double a = std::abs(bin(k));
    if (a > worst) worst = a, worst_bin = k;
  }
  EXPECT_LT(20 * std::log10(worst / fundamental), -90.0)
      << c.What << ": the largest alias product at " << double(worst_bin) * pc::sb::LineRateHz / double(n) << " Hz";
}

INSTANTIATE_TEST_SUITE_P(
    Tones, LineRender,
    ::testing::Values(
        // The show's rate on each card, tones to near its half; the Pro with its filter switched
        // off and the 16 at its highest rates are the plainest views of the staircase.
        ToneCase{"16, 3.2 kHz", Model::Sb16, false, 45, 7}, ToneCase{"16, 5.6 kHz", Model::Sb16, false, 45, 4},
        ToneCase{"16, 7.4 kHz", Model::Sb16, false, 45, 3},
        ToneCase{"16 at 43.5 kHz, 8.7 kHz", Model::Sb16, false, 23, 5},
        ToneCase{"16 at 43.5 kHz, 14.5 kHz", Model::Sb16, false, 23, 3},
        ToneCase{"Pro, 5.6 kHz", Model::Pro, false, 45, 4}, ToneCase{"Pro bypassed, 3.2 kHz", Model::Pro, true, 45, 7},
        ToneCase{"Pro bypassed, 7.4 kHz", Model::Pro, true, 45, 3},
        ToneCase{"Pro bypassed at 43.5 kHz, 14.5 kHz", Model::Pro, true, 23, 3},
        ToneCase{"Pro bypassed at 9 kHz, 2.3 kHz", Model::Pro, true, 111, 4},
        ToneCase{"1.x, 3.2 kHz", Model::Sb1, false, 45, 7}, ToneCase{"1.x, 5.6 kHz", Model::Sb1, false, 45, 4},
        ToneCase{"2.0, 5.6 kHz", Model::Sb2, false, 45, 4}),
    [](const ::testing::TestParamInfo<ToneCase>& p) {
      std::string name;
      for (const char* s = p.param.What; *s; ++s) name += std::isalnum(static_cast<unsigned char>(*s)) ? *s : '_';
      return name;
    });

}  // namespace
