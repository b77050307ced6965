// SPDX-License-Identifier: MIT
// The line output's rendering of the show's own DAC bytes: three seconds of the golden run's main
// scene, as its card played them, through the line stage, against a reference made another
// way: each line sample the staircase weighted exactly by a continuous-time low-pass kernel (a
// Kaiser-windowed sinc, 130 dB down wherever the line's rate folds into the band, integrated in
// closed form over each step), then the card's filters designed at the line's rate. What the two
// share is linear; whatever the line holds that no smooth response turns the reference into is
// folded down from above a rate (an alias product). In each band the spectrum's smooth ratio to
// the reference is fitted (a complex polynomial in frequency over each 500 Hz: it takes the
// difference of the filters' designs and of the decimator's ripple) and what remains is the
// folded residual, checked against the music in the same band: 90 dB or more below it, for the
// Pro with its filter off (the staircase's images at their plainest), the 16 (the golden run's
// card) and the first card. The old method (each step's mean over a 96 kHz sample span, then the
// same filters at 96 kHz) is rendered as well and must fail the same bound, so that the
// measurement is seen to catch it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "demo/program.h"
#include "digest/digest.h"
#include "pc/machine.h"
#include "pc/sb_analog.h"
#include "pc/sb_card.h"
#include "pc/sb_models.h"
#include "spectrum.h"
#include "test_sinks.h"

namespace {

using Complex = std::complex<double>;
constexpr int64_t FromNs = 11'500'000'000;  // in the main scene (page-1 starts at 11.04 s)
constexpr int64_t ToNs = 15'000'000'000;
constexpr int64_t SettledNs = 500'000'000;  // the coupling settled: the analysis starts here
constexpr size_t AnalysisSamples = size_t(1) << 18;
constexpr double FitHz = 500;  // the width of each fit (docs/sound.md: the figures stand from 1 kHz down to 100 Hz)

struct Step {
  int64_t AtNs;  // from FromNs
  double Level;
};

class DacCapture final : public pc::AudioSink {
 public:
  void LineOut(uint64_t, uint32_t, const float*, uint32_t) override {}
  bool WantsLineOut() const override { return false; }
  void DacBytes(int64_t start_ns, uint32_t rate_hz, const uint8_t* bytes, uint32_t count) override {
    for (uint32_t i = 0; i < count; ++i) {
      int64_t at = start_ns + int64_t(std::llround(double(i) * 1e9 / rate_hz));
      if (at >= FromNs && at < ToNs) steps.push_back({at - FromNs, (bytes[i] - 128) / 128.0}), rate = rate_hz;
    }
  }
  std::vector<Step> steps;
  uint32_t rate = 0;
};

// The golden run's bytes (the machine's own, the line not rendered).
const DacCapture& ShowBytes() {
  static DacCapture capture = [] {
    DacCapture c;
    const digest::RunFacts run = digest::GoldenRun();
    testing_sinks::ScriptedKeys keys(run.KeyAtNs);
    pc::MachineConfig config;
    config.Audio = &c;
    config.Keys = &keys;
    pc::Boot(config);
    pc::SetCommandTail("");
    EXPECT_EQ(pc::RunProgram(demo::Main), 0);
    pc::sb::Flush();
    std::sort(c.steps.begin(), c.steps.end(), [](const Step& a, const Step& b) { return a.AtNs < b.AtNs; });
    return c;
  }();
  return capture;
}

class LineCapture final : public pc::AudioSink {
 public:
  void LineOut(uint64_t first, uint32_t, const float* samples, uint32_t count) override {
    EXPECT_EQ(first, line.size());
    line.insert(line.end(), samples, samples + count);
  }
  std::vector<float> line;
};

std::vector<double> CardRender(const pc::sb::CardModelRow& row, bool bypassed, const std::vector<Step>& steps,
                               double card_rate) {
  LineCapture sink;
  pc::sb::LineBoot(row, &sink);
  pc::sb::MixerLevels levels;
  levels.FilterBypassed = bypassed;
  pc::sb::LineConfigure(card_rate, levels);
  for (size_t i = 0; i < steps.size(); ++i) {
    pc::sb::LineLevel(steps[i].AtNs, steps[i].Level);
    if (i % 1000 == 0) pc::sb::LineDeliver();
  }
  pc::sb::LineAdvance(ToNs - FromNs);
  pc::sb::LineDeliver();
  return std::vector<double>(sink.line.begin(), sink.line.end());
}

// The card's analog filters as its figures describe them, designed at the line's rate.
std::vector<pc::sb::Biquad> LineRateFilters(const pc::sb::AnalogFigures& a, double card_rate_hz, bool bypassed) {
  const double rate = pc::sb::LineRateHz;
  std::vector<pc::sb::Biquad> filters;
  if (a.LowPassHz > 0 && !(a.LowPassSwitchable && bypassed))
    filters.push_back(pc::sb::LowPass(a.LowPassHz, a.LowPassQ, rate));
  if (a.AntiImagingOrder > 0) {
    int n = a.AntiImagingOrder / 2;
    for (int k = 0; k < n; ++k)
      filters.push_back(pc::sb::LowPass(a.AntiImagingPerRate * card_rate_hz,
                                        1 / (2 * std::cos((2 * k + 1) * std::numbers::pi / (4 * n))), rate));
  }
  if (a.CouplingHz > 0) filters.push_back(pc::sb::HighPass1(a.CouplingHz, rate));
  return filters;
}

void Filter(std::vector<pc::sb::Biquad> filters, std::vector<double>& x) {
  for (pc::sb::Biquad& f : filters)
    for (double& v : x) v = f.Run(v);
}

// The staircase weighted by the kernel whose integral `integral` is (at 1 ns steps, from -half_ns),
// at each line sample's time less the line's delay; then the card's filters at the line's rate.
std::vector<double> KernelRender(const std::vector<double>& integral, int64_t half_ns, const std::vector<Step>& steps,
                                 const std::vector<pc::sb::Biquad>& filters, size_t count) {
  auto s = [&](double u) {  // the kernel's integral from -inf to u ns
    double x = u + double(half_ns);
    if (x <= 0) return 0.0;
    if (x >= double(integral.size() - 1)) return 1.0;
    size_t i = size_t(x);
    double f = x - double(i);
    return integral[i] + f * (integral[i + 1] - integral[i]);
  };
  std::vector<double> out(count);
  size_t first = 0;
  for (size_t n = 0; n < count; ++n) {
    double t = (double(n) + 0.5) * 1e9 / pc::sb::LineRateHz - pc::sb::LineDelaySeconds * 1e9;
    while (first + 1 < steps.size() && double(steps[first + 1].AtNs) < t - double(half_ns)) ++first;
    double y = 0;
    for (size_t j = first; j < steps.size() && double(steps[j].AtNs) < t + double(half_ns); ++j) {
      double end = j + 1 < steps.size() ? double(steps[j + 1].AtNs) : 1e18;
      y += steps[j].Level * (s(t - double(steps[j].AtNs)) - s(t - end));
    }
    out[n] = y;
  }
  Filter(filters, out);
  return out;
}

// The Kaiser-windowed sinc: cut-off 48 kHz, beta 13.4 (130 dB), 0.6 ms long; its integral.
std::vector<double> KernelIntegral(int64_t half_ns) {
  auto bessel0 = [](double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 60; ++k) term *= (x / (2 * k)) * (x / (2 * k)), sum += term;
    return sum;
  };
  const double beta = 13.4, cutoff = 48'000;
  std::vector<double> integral(size_t(2 * half_ns + 1));
  double sum = 0;
  for (int64_t i = 0; i <= 2 * half_ns; ++i) {
    double t = (double(i - half_ns) + (i == 0 ? 0 : -0.5)) * 1e-9;  // the midpoint of ns i-1..i
    double r = t / (double(half_ns) * 1e-9);
    double w = std::abs(r) >= 1 ? 0 : bessel0(beta * std::sqrt(1 - r * r));
    double x = 2 * std::numbers::pi * cutoff * t;
    double h = (x == 0 ? 1 : std::sin(x) / x) * w;
    if (i > 0) sum += h;
    integral[size_t(i)] = sum;
  }
  for (double& v : integral) v /= sum;
  return integral;
}

// The old method: each step's mean over a 96 kHz sample span, then the filters at that rate.
std::vector<double> SpanMeanRender(const std::vector<Step>& steps, const std::vector<pc::sb::Biquad>& filters,
                                   size_t count) {
  std::vector<double> out(count);
  size_t j = 0;
  const double span = 1e9 / pc::sb::LineRateHz;
  for (size_t n = 0; n < count; ++n) {
    double from = double(n) * span - pc::sb::LineDelaySeconds * 1e9, to = from + span, y = 0;  // as the reference
    while (j + 1 < steps.size() && double(steps[j + 1].AtNs) <= from) ++j;
    for (size_t k = j; k < steps.size() && double(steps[k].AtNs) < to; ++k) {
      double a = std::max(from, double(steps[k].AtNs));
      double b = std::min(to, k + 1 < steps.size() ? double(steps[k + 1].AtNs) : to);
      if (b > a) y += steps[k].Level * (b - a);
    }
    out[n] = y / span;
  }
  Filter(filters, out);
  return out;
}

std::vector<Complex> Spectrum(const std::vector<double>& x) {
  const size_t first = size_t(SettledNs * int64_t(pc::sb::LineRateHz) / 1'000'000'000);
  std::vector<Complex> a(AnalysisSamples);
  for (size_t i = 0; i < AnalysisSamples; ++i) {
    double r = double(i) / double(AnalysisSamples);  // Blackman-Harris
    double w = 0.35875 - 0.48829 * std::cos(2 * std::numbers::pi * r) + 0.14128 * std::cos(4 * std::numbers::pi * r) -
               0.01168 * std::cos(6 * std::numbers::pi * r);
    a[i] = w * x[first + i];
  }
  spectrum::Fft(a);
  return a;
}

// The power of `line` and of its residual after the best smooth (degree 4, complex) response from
// `reference` in bins lo-hi (a few hundred hertz: the steepest of the cards' filters, near its
// corner, is smooth at that width; the fit's five terms take a hundredth of a percent of an
// alias product's power there).
void Fit(const std::vector<Complex>& line, const std::vector<Complex>& reference, size_t lo, size_t hi,
         double& residual, double& music) {
  constexpr int Terms = 5;
  Complex m[Terms][Terms + 1] = {};
  auto at = [&](size_t k) { return (double(k) - 0.5 * double(lo + hi)) / double(hi - lo); };
  for (size_t k = lo; k < hi; ++k) {
    Complex basis[Terms];
    for (int p = 0; p < Terms; ++p) basis[p] = reference[k] * std::pow(at(k), p);
    for (int p = 0; p < Terms; ++p) {
      for (int q = 0; q < Terms; ++q) m[p][q] += std::conj(basis[p]) * basis[q];
      m[p][Terms] += std::conj(basis[p]) * line[k];
    }
  }
  for (int p = 0; p < Terms; ++p) {  // Gauss-Jordan
    for (int r = 0; r < Terms; ++r) {
      if (r == p) continue;
      Complex f = m[r][p] / m[p][p];
      for (int q = 0; q <= Terms; ++q) m[r][q] -= f * m[p][q];
    }
  }
  for (size_t k = lo; k < hi; ++k) {
    Complex fit = 0;
    for (int p = 0; p < Terms; ++p) fit += m[p][Terms] / m[p][p] * std::pow(at(k), p);
    residual += std::norm(line[k] - fit * reference[k]);
    music += std::norm(line[k]);
  }
}

// The folded residual of `line` in `from_hz`-`to_hz`, in dB against the line's own power there.
double FoldedResidualDb(const std::vector<Complex>& line, const std::vector<Complex>& reference, double from_hz,
                        double to_hz) {
  const double bin_hz = double(pc::sb::LineRateHz) / double(AnalysisSamples);
  double residual = 0, music = 0;
  for (double f = from_hz; f < to_hz; f += FitHz)
    Fit(line, reference, size_t(f / bin_hz), size_t(std::min(to_hz, f + FitHz) / bin_hz), residual, music);
  return 10 * std::log10(residual / music);
}

struct CardCase {
  const char* What;
  pc::CardModel Card;
  bool Bypassed;
};

class LineRenderOfTheShow : public ::testing::TestWithParam<CardCase> {};

TEST_P(LineRenderOfTheShow, FoldsNothingIntoTheBandOfTheMainScenesOwnBytes) {
  const CardCase& c = GetParam();
  const DacCapture& show = ShowBytes();
  ASSERT_GT(show.steps.size(), 60'000u);
  ASSERT_GT(show.rate, 0u);
  const pc::sb::CardModelRow& row = pc::sb::ModelRow(c.Card);
  const bool bypassed = c.Bypassed;
  const double card_rate = double(show.rate);
  const std::vector<pc::sb::Biquad> filters = LineRateFilters(row.Analog, card_rate, bypassed);

  const std::vector<double> line = CardRender(row, bypassed, show.steps, card_rate);
  const size_t count = line.size();
  ASSERT_GE(count, size_t(SettledNs * int64_t(pc::sb::LineRateHz) / 1'000'000'000) + AnalysisSamples);
  const int64_t half_ns = 300'000;
  const std::vector<double> reference = KernelRender(KernelIntegral(half_ns), half_ns, show.steps, filters, count);
  const std::vector<double> old = SpanMeanRender(show.steps, filters, count);

  const std::vector<Complex> line_spectrum = Spectrum(line), reference_spectrum = Spectrum(reference),
                             old_spectrum = Spectrum(old);
  const double bands[][2] = {{4'000, 8'000}, {8'000, 11'000}, {11'000, 16'000}};
  for (const auto& band : bands) {
    const double now = FoldedResidualDb(line_spectrum, reference_spectrum, band[0], band[1]);
    const double before = FoldedResidualDb(old_spectrum, reference_spectrum, band[0], band[1]);
    std::printf("%s, %5.0f-%5.0f Hz: the folded residual %.1f dB below the music (the span mean's: %.1f dB)\n", c.What,
                band[0], band[1], -now, -before);
    EXPECT_LT(now, -90.0) << c.What << ", " << band[0] << "-" << band[1] << " Hz";
    EXPECT_GT(before, -90.0) << "the span mean passes in " << band[0] << "-" << band[1]
                             << " Hz: the check sees nothing";
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, LineRenderOfTheShow,
                         ::testing::Values(CardCase{"the Pro, its filter off", pc::CardModel::Pro, true},
                                           CardCase{"the 16", pc::CardModel::Sb16, false},
                                           CardCase{"the first card", pc::CardModel::Sb1, false}),
                         [](const ::testing::TestParamInfo<CardCase>& p) {
                           std::string name;
                           for (const char* s = p.param.What; *s; ++s)
                             name += std::isalnum(static_cast<unsigned char>(*s)) ? *s : '_';
                           return name;
                         });

}  // namespace
