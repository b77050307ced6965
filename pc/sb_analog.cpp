// SPDX-License-Identifier: MIT
#include "pc/sb_analog.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace pc::sb {

Biquad LowPass(double corner_hz, double q, double rate_hz) {
  double w = 2 * std::numbers::pi * corner_hz / rate_hz;
  double c = std::cos(w), alpha = std::sin(w) / (2 * q), a0 = 1 + alpha;
  Biquad f;
  f.B0 = f.B2 = (1 - c) / 2 / a0;
  f.B1 = (1 - c) / a0;
  f.A1 = -2 * c / a0;
  f.A2 = (1 - alpha) / a0;
  return f;
}

Biquad HighPass1(double corner_hz, double rate_hz) {
  double k = std::tan(std::numbers::pi * corner_hz / rate_hz);
  Biquad f;
  f.B0 = 1 / (1 + k);
  f.B1 = -f.B0;
  f.B2 = 0;
  f.A1 = (k - 1) / (k + 1);
  f.A2 = 0;
  return f;
}

namespace {

// The two shelves of slope 1 differ in the sign of the cosine terms.
Biquad Shelf(double corner_hz, double gain_db, double rate_hz, double sign) {
  double a = std::pow(10.0, gain_db / 40), w = 2 * std::numbers::pi * corner_hz / rate_hz;
  double c = sign * std::cos(w), beta = 2 * std::sqrt(a) * std::sin(w) / 2 * std::numbers::sqrt2;
  double a0 = (a + 1) + (a - 1) * c + beta;
  Biquad f;
  f.B0 = a * ((a + 1) - (a - 1) * c + beta) / a0;
  f.B1 = sign * 2 * a * ((a - 1) - (a + 1) * c) / a0;
  f.B2 = a * ((a + 1) - (a - 1) * c - beta) / a0;
  f.A1 = sign * -2 * ((a - 1) + (a + 1) * c) / a0;
  f.A2 = ((a + 1) + (a - 1) * c - beta) / a0;
  return f;
}

}  // namespace

Biquad LowShelf(double corner_hz, double gain_db, double rate_hz) { return Shelf(corner_hz, gain_db, rate_hz, 1); }
Biquad HighShelf(double corner_hz, double gain_db, double rate_hz) { return Shelf(corner_hz, gain_db, rate_hz, -1); }

void AnalogStage::Configure(const AnalogFigures& figures, double card_rate_hz, const MixerLevels& levels) {
  const double rate = FineRateHz;
  low_pass_sections_ = 0;
  if (figures.LowPassHz > 0) {
    low_pass_[0].Take(LowPass(figures.LowPassHz, figures.LowPassQ, rate));
    low_pass_sections_ = 1;
  } else if (figures.AntiImagingOrder > 0 && card_rate_hz > 0) {
    // A Butterworth of order 2N as N sections, their Qs spread over the poles' angles.
    int n = figures.AntiImagingOrder / 2;
    double corner = std::fmin(figures.AntiImagingPerRate * card_rate_hz, 0.45 * rate);
    for (int k = 0; k < n && k < MaxLowPassSections; ++k) {
      double q = 1 / (2 * std::cos((2 * k + 1) * std::numbers::pi / (4 * n)));
      low_pass_[k].Take(LowPass(corner, q, rate));
    }
    low_pass_sections_ = n < MaxLowPassSections ? n : MaxLowPassSections;
  }
  bypass_low_pass_ = figures.LowPassSwitchable && levels.FilterBypassed;
  gain_ = std::pow(10.0, (levels.VolumeDb + levels.OutputGainDb) / 20);
  shelves_ = figures.BassShelfHz > 0;
  if (shelves_) {
    treble_.Take(HighShelf(figures.TrebleShelfHz, levels.TrebleDb, rate));
    bass_.Take(LowShelf(figures.BassShelfHz, levels.BassDb, rate));
  }
  coupling_ = figures.CouplingHz > 0;
  if (coupling_) coupling_filter_.Take(HighPass1(figures.CouplingHz, rate));
}

double AnalogStage::Run(double dac_level) {
  Run(&dac_level, 1);
  return dac_level;
}

void AnalogStage::Run(double* samples, uint32_t count) {
  switch (low_pass_sections_) {
    case 0: return RunWith<0>(samples, count);
    case 1: return RunWith<1>(samples, count);
    case 2: return RunWith<2>(samples, count);
    case 3: return RunWith<3>(samples, count);
    default: return RunWith<4>(samples, count);
  }
}

template <int Sections>
void AnalogStage::RunWith(double* samples, uint32_t count) {
  static_assert(Sections <= MaxLowPassSections);
  // Local copies, so that the compiler keeps the states in registers.
  Biquad low_pass[Sections > 0 ? Sections : 1];
  for (int k = 0; k < Sections; ++k) low_pass[k] = low_pass_[k];
  Biquad treble = treble_, bass = bass_, coupling = coupling_filter_;
  for (uint32_t i = 0; i < count; ++i) {
    double x = samples[i];
#pragma GCC unroll 4
    for (int k = 0; k < Sections; ++k) {
      double y = low_pass[k].Run(x);
      if (!bypass_low_pass_) x = y;  // a bypassed filter still runs: switching it back is smooth
    }
    x *= gain_;
    if (shelves_) x = bass.Run(treble.Run(x));
    if (coupling_) x = coupling.Run(x);
    // What is left of a silence that has died away is silence (and no subnormal number for the
    // resampler downstream).
    samples[i] = x > -Biquad::Tiny * 1e10 && x < Biquad::Tiny * 1e10 ? 0.0 : x;
  }
  for (int k = 0; k < Sections; ++k) low_pass_[k] = low_pass[k];
  treble_ = treble, bass_ = bass, coupling_filter_ = coupling;
}

void AnalogStage::Settle() {
  for (Biquad& f : low_pass_) f.Settle();
  treble_.Settle();
  bass_.Settle();
  coupling_filter_.Settle();
}

namespace {

constexpr uint32_t BatchCapacity = 4096;
constexpr uint32_t FineCapacity = Oversampling * BatchCapacity;
// A fine sample's span: 10^9 / FineRateHz ns as a whole part and a remainder.
constexpr int64_t SpanWholeNs = 1'000'000'000 / FineRateHz;
constexpr uint64_t SpanRemainder = 1'000'000'000 % FineRateHz;
constexpr double SpanNs = 1e9 / FineRateHz;

struct State {
  const CardModelRow* Row = nullptr;
  AudioSink* Sink = nullptr;
  AnalogStage Stage;
  double CardRateHz = 0;
  MixerLevels Levels;

  double Level = 0;  // the DAC's level now
  // The fine span being summed: it starts at StartNs + StartRemainder / FineRateHz ns.
  int64_t StartNs = 0;
  uint64_t StartRemainder = 0;
  int64_t EndNs = 0;              // the first whole ns at or after its end
  double DoneU = 0;               // how far into it the staircase is summed, in spans
  double M0 = 0, M1 = 0, M2 = 0;  // its moments so far: the integrals of level x u^0, u^1, u^2
  // The kernel's pieces still open: what the spans so far gave to the fine samples centred on
  // the last span and on the one being summed.
  double OpenLast = 0, OpenNext = 0;
  bool Primed = false;  // the first span's sample (centred before time 0) is not put out

  // The fine samples: the decimator's history, then those of this batch (up to Staged through
  // the stage so far).
  double Fine[Decimator::Taps - 1 + FineCapacity + Oversampling] = {};
  uint32_t FineCount = Decimator::Taps - 1;
  uint32_t Staged = Decimator::Taps - 1;
  float Batch[BatchCapacity] = {};
  uint64_t Index = 0;  // the line sample the next group of fine samples makes
};
State g;

const Decimator& TheDecimator() {
  static const Decimator d;
  return d;
}

// The first whole ns at or after the end of the span that starts where State says.
void FindEnd() {
  uint64_t end_remainder = g.StartRemainder + SpanRemainder;
  g.EndNs = g.StartNs + SpanWholeNs + static_cast<int64_t>(end_remainder / FineRateHz) +
            (end_remainder % FineRateHz > 0 ? 1 : 0);
}

void AdvanceSpan() {
  g.StartNs += SpanWholeNs;
  g.StartRemainder += SpanRemainder;
  if (g.StartRemainder >= FineRateHz) {
    g.StartRemainder -= FineRateHz;
    ++g.StartNs;
  }
  FindEnd();
}

// `ns` as a position in the span being summed, in spans.
double SpanPosition(int64_t ns) {
  return (static_cast<double>(ns - g.StartNs) - static_cast<double>(g.StartRemainder) / FineRateHz) / SpanNs;
}

// The staircase at the DAC's present level up to `u` in the span.
void SumTo(double u) {
  double u0 = g.DoneU, l = g.Level;
  g.M0 += l * (u - u0);
  g.M1 += l * (u * u - u0 * u0) * 0.5;
  g.M2 += l * (u * u * u - u0 * u0 * u0) * (1.0 / 3);
  g.DoneU = u;
}

void Put(double sample) {
  if (g.FineCount == Decimator::Taps - 1 + FineCapacity) LineDeliver();
  g.Fine[g.FineCount++] = sample;
}

// Closes the span: its moments complete the fine sample centred on the span before it and
// open those centred on it and on the next.
void CloseSpan() {
  SumTo(1.0);
  double falling = (g.M0 - 2 * g.M1 + g.M2) * 0.5, middle = g.M1 - g.M2 + g.M0 * 0.5, rising = g.M2 * 0.5;
  double done = g.OpenLast + falling;
  g.OpenLast = g.OpenNext + middle;
  g.OpenNext = rising;
  if (g.Primed) Put(done);
  g.Primed = true;
  g.M0 = g.M1 = g.M2 = 0;
  g.DoneU = 0;
  AdvanceSpan();
}

// The batch's fine samples so far through the stage as it is set now.
void RunStage() {
  g.Stage.Run(g.Fine + g.Staged, g.FineCount - g.Staged);
  g.Staged = g.FineCount;
}

}  // namespace

Decimator::Decimator() {
  // A Kaiser-windowed design whose pass band is the inverse of the kernel's sinc^3 droop.
  constexpr double Beta = 10.5, CutoffHz = 48'000;
  constexpr int Points = 2048;
  const double centre = (Taps - 1) / 2.0, pi = std::numbers::pi;
  auto bessel_i0 = [](double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 40; ++k) {
      term *= (x / (2 * k)) * (x / (2 * k));
      sum += term;
    }
    return sum;
  };
  double total = 0;
  for (int k = 0; k < Taps; ++k) {
    double t = k - centre, h = 0;
    for (int i = 0; i <= Points; ++i) {  // Simpson's rule over 0 .. CutoffHz
      double f = CutoffHz * i / Points, x = pi * f / FineRateHz;
      double droop = x == 0 ? 1 : std::sin(x) / x;
      double weight = i == 0 || i == Points ? 1 : (i % 2 ? 4 : 2);
      h += weight * std::cos(2 * pi * f * t / FineRateHz) / (droop * droop * droop);
    }
    h *= CutoffHz / Points / 3 * 2 / FineRateHz;
    double r = t / centre;
    h *= bessel_i0(Beta * std::sqrt(std::fmax(0.0, 1 - r * r))) / bessel_i0(Beta);
    Coefficients[k] = h;
    total += h;
  }
  for (double& c : Coefficients) c /= total;  // exactly unity at 0 Hz
  for (int k = 0; k < Taps; ++k) Reversed[k] = Coefficients[Taps - 1 - k];
}

void Decimator::Run(const double* fine, uint32_t count, float* out) const {
  // fine[-(Taps - 1)] .. fine[Oversampling x count - 1]; output n ends at fine sample 4n + 3:
  // the sum of Coefficients[k] x fine[4n + 3 - k].
  for (uint32_t n = 0; n < count; ++n) {
    const double* first = fine + Oversampling * n + Oversampling - Taps;
    // Eight partial sums in a row: the additions do not wait on each other, and they vectorise.
    double sums[8] = {};
    for (int k = 0; k < Taps; k += 8)
      for (int j = 0; j < 8; ++j) sums[j] += Reversed[k + j] * first[k + j];
    out[n] =
        static_cast<float>(((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7])));
  }
}

void LineBoot(const CardModelRow& row, AudioSink* sink) {
  g = State{};
  g.Row = &row;
  g.Sink = sink && sink->WantsLineOut() ? sink : nullptr;
  FindEnd();  // the first span starts at 0
  g.Stage.Configure(row.Analog, 0, g.Levels);
}

bool LineWanted() { return g.Sink != nullptr; }

void LineAdvance(int64_t ns) {
  if (!g.Sink) return;  // nobody hears the line: none is made
  while (g.EndNs <= ns) CloseSpan();
  double u = SpanPosition(ns);
  if (u > g.DoneU) SumTo(u);
}

void LineLevel(int64_t at_ns, double level) {
  LineAdvance(at_ns);
  g.Level = level;
}

void LineConfigure(double card_rate_hz, const MixerLevels& levels) {
  RunStage();  // what was rendered before the change, as the stage was
  g.CardRateHz = card_rate_hz;
  g.Levels = levels;
  g.Stage.Configure(g.Row->Analog, card_rate_hz, levels);
}

void LineDeliver() {
  constexpr uint32_t History = Decimator::Taps - 1;
  uint32_t lines = (g.FineCount - History) / Oversampling;
  if (lines == 0) return;
  RunStage();
  g.Stage.Settle();
  TheDecimator().Run(g.Fine + History, lines, g.Batch);
  if (g.Sink) g.Sink->LineOut(g.Index, LineRateHz, g.Batch, lines);
  g.Index += lines;
  // The history for the next batch, and the fine samples of a line sample not yet complete.
  uint32_t used = lines * Oversampling;
  std::memmove(g.Fine, g.Fine + used, (g.FineCount - used) * sizeof(double));
  g.FineCount -= used;
  g.Staged = g.FineCount;
}

}  // namespace pc::sb
