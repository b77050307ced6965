#include "pc/sb_analog.h"

#include <cmath>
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
  const double rate = LineRateHz;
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
// A line sample's span: 10^9 / LineRateHz ns as a whole part and a remainder.
constexpr uint64_t SpanWholeNs = 1'000'000'000 / LineRateHz;
constexpr uint64_t SpanRemainder = 1'000'000'000 % LineRateHz;

struct State {
  const CardModelRow* Row = nullptr;
  AudioSink* Sink = nullptr;
  AnalogStage Stage;
  double CardRateHz = 0;
  MixerLevels Levels;

  double Level = 0;          // the DAC's level now
  uint64_t Index = 0;        // the line sample being rendered
  int64_t SpanStartNs = 0;   // its span
  int64_t SpanEndNs = 0;
  uint64_t EndRemainder = 0; // SpanEndNs's remainder of Index + 1 spans, over LineRateHz
  int64_t DoneNs = 0;        // how far into the span the staircase is summed
  double Sum = 0;            // level x ns so far in the span

  // The batch: the staircase's means, run through the stage in blocks (up to Staged so far).
  double Means[BatchCapacity] = {};
  float Batch[BatchCapacity] = {};
  uint32_t BatchCount = 0;
  uint32_t Staged = 0;
  uint64_t BatchFirst = 0;
};
State g;

void NextSpan() {
  g.SpanStartNs = g.SpanEndNs;
  g.SpanEndNs += static_cast<int64_t>(SpanWholeNs);
  g.EndRemainder += SpanRemainder;
  if (g.EndRemainder >= LineRateHz) {
    g.EndRemainder -= LineRateHz;
    ++g.SpanEndNs;
  }
}

void Put(double mean) {
  if (g.BatchCount == BatchCapacity) LineDeliver();
  if (g.BatchCount == 0) g.BatchFirst = g.Index;
  g.Means[g.BatchCount++] = mean;
}

// The batch's samples so far through the stage as it is set now.
void RunStage() {
  uint32_t n = g.BatchCount - g.Staged;
  double* block = g.Means + g.Staged;
  g.Stage.Run(block, n);
  for (uint32_t i = 0; i < n; ++i) g.Batch[g.Staged + i] = static_cast<float>(block[i]);
  g.Staged = g.BatchCount;
}

}  // namespace

void LineBoot(const CardModelRow& row, AudioSink* sink) {
  g = State{};
  g.Row = &row;
  g.Sink = sink && sink->WantsLineOut() ? sink : nullptr;
  g.SpanEndNs = 0;
  NextSpan();
  g.SpanStartNs = 0;
  g.Stage.Configure(row.Analog, 0, g.Levels);
}

void LineAdvance(int64_t ns) {
  if (!g.Sink) return;  // nobody hears the line: none is made
  while (g.SpanEndNs <= ns) {
    g.Sum += g.Level * static_cast<double>(g.SpanEndNs - g.DoneNs);
    Put(g.Sum / static_cast<double>(g.SpanEndNs - g.SpanStartNs));
    g.Sum = 0;
    g.DoneNs = g.SpanEndNs;
    ++g.Index;
    NextSpan();
  }
  if (ns > g.DoneNs) {
    g.Sum += g.Level * static_cast<double>(ns - g.DoneNs);
    g.DoneNs = ns;
  }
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
  if (g.BatchCount == 0) return;
  RunStage();
  g.Stage.Settle();
  if (g.Sink) g.Sink->LineOut(g.BatchFirst, LineRateHz, g.Batch, g.BatchCount);
  g.BatchCount = 0;
  g.Staged = 0;
}

}  // namespace pc::sb
