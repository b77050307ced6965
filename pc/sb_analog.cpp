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

BlockStep::BlockStep(const Biquad& f) {
  // Each column is the filter's own recurrence run over one block from a unit input or state.
  for (int j = 0; j < Block + 2; ++j) {
    Biquad unit = f;
    unit.Z1 = j == Block ? 1 : 0;
    unit.Z2 = j == Block + 1 ? 1 : 0;
    for (int i = 0; i < Block; ++i) Columns[j][i] = unit.Run(i == j ? 1 : 0);
    Columns[j][Block] = unit.Z1;
    Columns[j][Block + 1] = unit.Z2;
    Columns[j][6] = Columns[j][7] = 0;
  }
}

namespace {

typedef double Doubles4 __attribute__((vector_size(32)));
using Filters = AnalogStage::Filters;

// Filters::Chain, ChainLength and GainAt from the filters the stage has.
void MakeChain(Filters& f) {
  int n = 0;
  if (!f.BypassLowPass)
    for (int k = 0; k < f.LowPassSections; ++k) f.Chain[n++] = k;
  f.GainAt = n;
  if (f.HasShelves) f.Chain[n++] = Filters::Treble, f.Chain[n++] = Filters::Bass;
  if (f.HasCoupling) f.Chain[n++] = Filters::Coupling;
  f.ChainLength = n;
}

#if defined(__x86_64__)
typedef double Doubles8 __attribute__((vector_size(64)));
constexpr int Block = BlockStep::Block;

// One filter over one block: lanes 0-3 of `in` the inputs, lanes 4 and 5 of `state` the state;
// `state` becomes the outputs and the next state, in the same lanes. The terms are summed
// pairwise, the state's last, so that its own recurrence waits on two additions a block.
__attribute__((target("avx512f"), always_inline)) inline void StepBlock(const BlockStep& step, const Doubles8& in,
                                                                        Doubles8& state) {
  const auto* c = reinterpret_cast<const Doubles8*>(step.Columns);
  const Doubles8 inputs = (c[0] * in[0] + c[1] * in[1]) + (c[2] * in[2] + c[3] * in[3]);
  state = inputs + (c[4] * state[Block] + c[5] * state[Block + 1]);
}

// What the last stage of a chain gives for a block: the output, 0 where a silence has died away
// (and no subnormal number for the resampler downstream).
__attribute__((target("avx512f"), always_inline)) inline void PutBlock(const Doubles8& x, double* at) {
  constexpr double Zero = Biquad::Tiny * 1e10;
  for (int i = 0; i < Block; ++i) at[i] = x[i] > -Zero && x[i] < Zero ? 0.0 : x[i];
}

// The filters that feed one another, N of them in the signal's order, over every whole block,
// software-pipelined: in step i stage s takes block i - s, from what stage s - 1 made of it in
// step i - 1, so that the stages' steps in one loop step do not wait on one another (the filters'
// own recurrences are the only chains). Each stage's arithmetic is that of the block after block
// loop, so the samples are the same to the bit. The input of stage `gain_at` (or, when that is
// N, the output) is scaled by `gain`; the states are in `state`, lanes 4 and 5.
template <int N>
__attribute__((target("avx512f"))) void ChainBlocks(const BlockStep* const* steps, Doubles8* state, int gain_at,
                                                    double gain, double* samples, uint32_t blocks) {
  Doubles8 st[N];
  for (int s = 0; s < N; ++s) st[s] = state[s];
  const int64_t count = blocks;
  for (int64_t i = 0; i < count + N - 1; ++i) {
    Doubles8 raw{};
    if (i < count) {
      const double* at = samples + Block * i;
      raw = Doubles8{at[0], at[1], at[2], at[3], 0, 0, 0, 0};
    }
    // From the last stage back: each takes what the one before it made in the step before.
#pragma GCC unroll 8
    for (int s = N - 1; s >= 0; --s) {
      if (i < s || i - s >= count) continue;
      Doubles8 x = s == 0 ? raw : st[s - 1];
      if (s == gain_at) x *= gain;
      StepBlock(*steps[s], x, st[s]);
    }
    if (i >= N - 1) {
      Doubles8 y = st[N - 1];
      if (gain_at == N) y *= gain;
      PutBlock(y, samples + Block * (i - (N - 1)));
    }
  }
  for (int s = 0; s < N; ++s) state[s] = st[s];
}

// Every whole block of 4 through the stage, as AnalogStage::RunWith takes them one by one.
__attribute__((target("avx512f"))) void BlocksAvx512(Filters& f, double* samples, uint32_t blocks) {
  const int sections = f.LowPassSections, n = f.ChainLength, gain_at = f.GainAt;
  const int* chain = f.Chain;
  Doubles8 state[AnalogStage::MaxFilters];
  for (int k = 0; k < AnalogStage::MaxFilters; ++k) {
    state[k] = Doubles8{};
    state[k][Block] = f.Filter[k].Z1;
    state[k][Block + 1] = f.Filter[k].Z2;
  }
  // A bypassed filter still runs, so that switching it back is smooth; it feeds nothing.
  if (f.BypassLowPass) {
    for (uint32_t b = 0; b < blocks; ++b) {
      const double* at = samples + Block * b;
      const Doubles8 raw{at[0], at[1], at[2], at[3], 0, 0, 0, 0};
      for (int k = 0; k < sections; ++k) StepBlock(f.Steps[k], raw, state[k]);
    }
  }
  const BlockStep* steps[AnalogStage::MaxFilters];
  Doubles8 chained[AnalogStage::MaxFilters];
  for (int s = 0; s < n; ++s) steps[s] = &f.Steps[chain[s]], chained[s] = state[chain[s]];
  switch (n) {
    case 0:
      for (uint32_t b = 0; b < blocks; ++b) {
        double* at = samples + Block * b;
        PutBlock(Doubles8{at[0], at[1], at[2], at[3], 0, 0, 0, 0} * f.Gain, at);
      }
      break;
    case 1: ChainBlocks<1>(steps, chained, gain_at, f.Gain, samples, blocks); break;
    case 2: ChainBlocks<2>(steps, chained, gain_at, f.Gain, samples, blocks); break;
    case 3: ChainBlocks<3>(steps, chained, gain_at, f.Gain, samples, blocks); break;
    case 4: ChainBlocks<4>(steps, chained, gain_at, f.Gain, samples, blocks); break;
    case 5: ChainBlocks<5>(steps, chained, gain_at, f.Gain, samples, blocks); break;
    case 6: ChainBlocks<6>(steps, chained, gain_at, f.Gain, samples, blocks); break;
    default: ChainBlocks<AnalogStage::MaxFilters>(steps, chained, gain_at, f.Gain, samples, blocks); break;
  }
  for (int s = 0; s < n; ++s) state[chain[s]] = chained[s];
  for (int k = 0; k < AnalogStage::MaxFilters; ++k) {
    f.Filter[k].Z1 = state[k][Block];
    f.Filter[k].Z2 = state[k][Block + 1];
  }
}

// The AVX2 version, sample by sample: the filters of the chain side by side in the lanes of
// two 4-lane vectors, software-pipelined along the chain as ChainBlocks is: in step i lane s
// runs stage s on sample i - s, its input what lane s - 1 put out in step i - 1, with the same
// operations as Biquad::Run in the same order, so the samples are those of the one by one run
// to the bit. In the first and last steps of a run, where some stages have no sample, each lane
// is stepped on its own.
struct Lanes {
  Doubles4 Lo, Hi;  // stages 0-3 and 4-7
};

__attribute__((target("avx2"))) void CascadeAvx2(Filters& f, double* samples, uint32_t count) {
  const int n = f.ChainLength, gain_at = f.GainAt;  // the caller runs a bypassed low-pass one by one
  const int* chain = f.Chain;
  alignas(32) double b0[8] = {}, b1[8] = {}, b2[8] = {}, a1[8] = {}, a2[8] = {}, z1[8] = {}, z2[8] = {}, y[8] = {},
                     gain[8];
  for (int s = 0; s < 8; ++s) {
    gain[s] = s == gain_at ? f.Gain : 1.0;
    if (s >= n) continue;
    const Biquad& q = f.Filter[chain[s]];
    b0[s] = q.B0, b1[s] = q.B1, b2[s] = q.B2, a1[s] = q.A1, a2[s] = q.A2, z1[s] = q.Z1, z2[s] = q.Z2;
  }
  constexpr double Zero = Biquad::Tiny * 1e10;
  auto put = [&](int64_t i) {
    double v = y[n - 1];
    if (gain_at == n) v *= f.Gain;
    samples[i - (n - 1)] = v > -Zero && v < Zero ? 0.0 : v;
  };
  // Step i lane by lane, the stages that have a sample only (from the last back, each taking
  // what the one before put out in the step before).
  auto step_lanes = [&](int64_t i) {
    for (int s = n - 1; s >= 0; --s) {
      if (i < s || i - s >= count) continue;
      double x = (s == 0 ? samples[i] : y[s - 1]) * gain[s];
      double out = b0[s] * x + z1[s];
      z1[s] = b1[s] * x - a1[s] * out + z2[s];
      z2[s] = b2[s] * x - a2[s] * out;
      y[s] = out;
    }
    if (i >= n - 1) put(i);
  };
  const int64_t total = int64_t{count} + n - 1, full_from = n - 1, full_to = count;  // every stage busy
  int64_t i = 0;
  for (; i < std::min(full_from, total); ++i) step_lanes(i);
  if (i < full_to) {
    auto load = [](const double* p) {
      Lanes l;
      std::memcpy(&l.Lo, p, sizeof l.Lo);
      std::memcpy(&l.Hi, p + 4, sizeof l.Hi);
      return l;
    };
    const Lanes B0 = load(b0), B1 = load(b1), B2 = load(b2), A1 = load(a1), A2 = load(a2), G = load(gain);
    Lanes Z1 = load(z1), Z2 = load(z2), Y = load(y);
    for (; i < full_to; ++i) {
      Lanes x;
      x.Lo = __builtin_shufflevector(Y.Lo, Y.Lo, 0, 0, 1, 2);
      x.Lo[0] = samples[i];
      x.Hi = __builtin_shufflevector(Y.Lo, Y.Hi, 3, 4, 5, 6);
      x.Lo *= G.Lo, x.Hi *= G.Hi;
      Y.Lo = B0.Lo * x.Lo + Z1.Lo, Y.Hi = B0.Hi * x.Hi + Z1.Hi;
      Z1.Lo = B1.Lo * x.Lo - A1.Lo * Y.Lo + Z2.Lo, Z1.Hi = B1.Hi * x.Hi - A1.Hi * Y.Hi + Z2.Hi;
      Z2.Lo = B2.Lo * x.Lo - A2.Lo * Y.Lo, Z2.Hi = B2.Hi * x.Hi - A2.Hi * Y.Hi;
      const double v = (n - 1 < 4 ? Y.Lo[(n - 1) & 3] : Y.Hi[(n - 1) & 3]) * (gain_at == n ? f.Gain : 1.0);
      samples[i - (n - 1)] = v > -Zero && v < Zero ? 0.0 : v;
    }
    auto store = [](const Lanes& l, double* p) {
      std::memcpy(p, &l.Lo, sizeof l.Lo);
      std::memcpy(p + 4, &l.Hi, sizeof l.Hi);
    };
    store(Z1, z1), store(Z2, z2), store(Y, y);
  }
  for (; i < total; ++i) step_lanes(i);
  for (int s = 0; s < n; ++s) f.Filter[chain[s]].Z1 = z1[s], f.Filter[chain[s]].Z2 = z2[s];
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
bool HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}
#endif

// The block evaluation where `level` allows AVX-512 and the processor runs it; else none (every
// sample one by one).
AnalogStage::BlocksFn BlocksFor(cpu::Level level) {
#if defined(__x86_64__)
  if (level >= cpu::Level::Avx512 && HasAvx512()) return BlocksAvx512;
#endif
  (void)level;
  return nullptr;
}

// Below AVX-512, the chain's filters side by side where AVX2 allows; else none (one by one).
AnalogStage::CascadeFn CascadeFor(cpu::Level level) {
#if defined(__x86_64__)
  if (level == cpu::Level::Avx2 && HasAvx2()) return CascadeAvx2;
#endif
  (void)level;
  return nullptr;
}

}  // namespace

AnalogStage::AnalogStage(cpu::Level level) : run_blocks_(BlocksFor(level)), run_cascade_(CascadeFor(level)) {}

void AnalogStage::Take(int index, const Biquad& design) {
  f_.Filter[index].Take(design);
  f_.Steps[index] = BlockStep(f_.Filter[index]);
}

void AnalogStage::Configure(const AnalogFigures& figures, double card_rate_hz, const MixerLevels& levels) {
  const double rate = FineRateHz;
  f_.LowPassSections = 0;
  if (figures.LowPassHz > 0) {
    Take(0, LowPass(figures.LowPassHz, figures.LowPassQ, rate));
    f_.LowPassSections = 1;
  } else if (figures.AntiImagingOrder > 0 && card_rate_hz > 0) {
    // A Butterworth of order 2N as N sections, their Qs spread over the poles' angles.
    int n = figures.AntiImagingOrder / 2;
    double corner = std::fmin(figures.AntiImagingPerRate * card_rate_hz, 0.45 * rate);
    for (int k = 0; k < n && k < MaxLowPassSections; ++k) {
      double q = 1 / (2 * std::cos((2 * k + 1) * std::numbers::pi / (4 * n)));
      Take(k, LowPass(corner, q, rate));
    }
    f_.LowPassSections = n < MaxLowPassSections ? n : MaxLowPassSections;
  }
  f_.BypassLowPass = figures.LowPassSwitchable && levels.FilterBypassed;
  f_.Gain = std::pow(10.0, (levels.VolumeDb + levels.OutputGainDb) / 20);
  f_.HasShelves = figures.BassShelfHz > 0;
  if (f_.HasShelves) {
    Take(Filters::Treble, HighShelf(figures.TrebleShelfHz, levels.TrebleDb, rate));
    Take(Filters::Bass, LowShelf(figures.BassShelfHz, levels.BassDb, rate));
  }
  f_.HasCoupling = figures.CouplingHz > 0;
  if (f_.HasCoupling) Take(Filters::Coupling, HighPass1(figures.CouplingHz, rate));
  MakeChain(f_);
}

double AnalogStage::Run(double dac_level) {
  Run(&dac_level, 1);
  return dac_level;
}

void AnalogStage::Run(double* samples, uint32_t count) {
  // Side by side pays from five filters on (the 16's seven); fewer run faster one by one.
  if (run_cascade_ && !f_.BypassLowPass && f_.ChainLength > 4) return run_cascade_(f_, samples, count);
  if (run_blocks_) {
    const uint32_t blocks = count / BlockStep::Block;
    run_blocks_(f_, samples, blocks);
    samples += BlockStep::Block * blocks;
    count -= BlockStep::Block * blocks;
  }
  switch (f_.LowPassSections) {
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
  for (int k = 0; k < Sections; ++k) low_pass[k] = f_.Filter[k];
  Biquad treble = f_.Filter[Filters::Treble], bass = f_.Filter[Filters::Bass], coupling = f_.Filter[Filters::Coupling];
  for (uint32_t i = 0; i < count; ++i) {
    double x = samples[i];
#pragma GCC unroll 4
    for (int k = 0; k < Sections; ++k) {
      double y = low_pass[k].Run(x);
      if (!f_.BypassLowPass) x = y;  // a bypassed filter still runs: switching it back is smooth
    }
    x *= f_.Gain;
    if (f_.HasShelves) x = bass.Run(treble.Run(x));
    if (f_.HasCoupling) x = coupling.Run(x);
    // What is left of a silence that has died away is silence (and no subnormal number for the
    // resampler downstream).
    samples[i] = x > -Biquad::Tiny * 1e10 && x < Biquad::Tiny * 1e10 ? 0.0 : x;
  }
  for (int k = 0; k < Sections; ++k) f_.Filter[k] = low_pass[k];
  f_.Filter[Filters::Treble] = treble, f_.Filter[Filters::Bass] = bass, f_.Filter[Filters::Coupling] = coupling;
}

void AnalogStage::Settle() {
  for (Biquad& f : f_.Filter) f.Settle();
}

namespace {

constexpr uint32_t BatchCapacity = 4096;
constexpr uint32_t FineCapacity = Oversampling * BatchCapacity;
// A fine sample's span: 10^9 / FineRateHz ns as a whole part and a remainder.
constexpr int64_t SpanWholeNs = 1'000'000'000 / FineRateHz;
constexpr uint64_t SpanRemainder = 1'000'000'000 % FineRateHz;
constexpr double SpanNs = 1e9 / FineRateHz;

// A fine span: it starts at StartNs + StartRemainder / FineRateHz ns.
struct Span {
  int64_t StartNs = 0;
  uint64_t StartRemainder = 0;
  int64_t EndNs = 0;  // the first whole ns at or after its end

  // The first whole ns at or after the end of the span that starts where it says.
  void FindEnd() {
    uint64_t end_remainder = StartRemainder + SpanRemainder;
    EndNs = StartNs + SpanWholeNs + static_cast<int64_t>(end_remainder / FineRateHz) +
            (end_remainder % FineRateHz > 0 ? 1 : 0);
  }
  void Advance() {
    StartNs += SpanWholeNs;
    StartRemainder += SpanRemainder;
    if (StartRemainder >= FineRateHz) {
      StartRemainder -= FineRateHz;
      ++StartNs;
    }
    FindEnd();
  }
};

struct State {
  const CardModelRow* Row = nullptr;
  AudioSink* Sink = nullptr;
  AnalogStage Stage;
  double CardRateHz = 0;
  MixerLevels Levels;

  double Level = 0;               // the DAC's level now
  Span Now;                       // the fine span being summed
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

// `ns` as a position in the span being summed, in spans.
double SpanPosition(int64_t ns) {
  return (static_cast<double>(ns - g.Now.StartNs) - static_cast<double>(g.Now.StartRemainder) / FineRateHz) / SpanNs;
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
  g.Now.Advance();
}

// The spans that end by `ns`, none of them summed yet, all at the DAC's present level: what
// CloseSpan does, in closed form for the level, with the span and the kernel's pieces in
// registers.
void CloseWholeSpans(int64_t ns) {
  const double l = g.Level;
  // SumTo(1.0) from the span's start.
  const double m0 = 0.0 + l * (1.0 - 0.0), m1 = 0.0 + l * (1.0 * 1.0 - 0.0 * 0.0) * 0.5,
               m2 = 0.0 + l * (1.0 * 1.0 * 1.0 - 0.0 * 0.0 * 0.0) * (1.0 / 3);
  const double falling = (m0 - 2 * m1 + m2) * 0.5, middle = m1 - m2 + m0 * 0.5, rising = m2 * 0.5;
  Span span = g.Now;
  double open_last = g.OpenLast, open_next = g.OpenNext;
  if (!g.Primed && span.EndNs <= ns) {
    open_last = open_next + middle;
    open_next = rising;
    g.Primed = true;
    span.Advance();
  }
  while (span.EndNs <= ns) {
    double done = open_last + falling;
    open_last = open_next + middle;
    open_next = rising;
    Put(done);
    span.Advance();
  }
  g.Now = span;
  g.OpenLast = open_last, g.OpenNext = open_next;
}

// The batch's fine samples so far through the stage as it is set now.
void RunStage() {
  g.Stage.Run(g.Fine + g.Staged, g.FineCount - g.Staged);
  g.Staged = g.FineCount;
}

}  // namespace

namespace {

// The eight partial sums are the lanes of one vector; they are added up as Decimator::Run
// always has, pairwise.
[[gnu::always_inline]] inline void DecimateLanes(const double* reversed, const double* fine, uint32_t count,
                                                 float* out) {
  // fine[-(Taps - 1)] .. fine[Oversampling x count - 1]; output n ends at fine sample 4n + 3:
  // the sum of Coefficients[k] x fine[4n + 3 - k].
  constexpr int Taps = Decimator::Taps;
  for (uint32_t n = 0; n < count; ++n) {
    const double* first = fine + Oversampling * n + Oversampling - Taps;
    Doubles4 low{}, high{};  // sums 0-3 and 4-7
    for (int k = 0; k < Taps; k += 8) {
      Doubles4 c0, c1, x0, x1;
      std::memcpy(&c0, reversed + k, sizeof c0);
      std::memcpy(&c1, reversed + k + 4, sizeof c1);
      std::memcpy(&x0, first + k, sizeof x0);
      std::memcpy(&x1, first + k + 4, sizeof x1);
      low += c0 * x0;
      high += c1 * x1;
    }
    out[n] = static_cast<float>(((low[0] + low[1]) + (low[2] + low[3])) + ((high[0] + high[1]) + (high[2] + high[3])));
  }
}

void DecimatePlain(const double* reversed, const double* fine, uint32_t count, float* out) {
  DecimateLanes(reversed, fine, count, out);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void DecimateAvx2(const double* reversed, const double* fine, uint32_t count,
                                                  float* out) {
  DecimateLanes(reversed, fine, count, out);
}
__attribute__((target("avx512f"))) void DecimateAvx512(const double* reversed, const double* fine, uint32_t count,
                                                       float* out) {
  DecimateLanes(reversed, fine, count, out);
}
#endif

Decimator::RunFn DecimateFor(cpu::Level level) {
#if defined(__x86_64__)
  if (level >= cpu::Level::Avx512 && HasAvx512()) return DecimateAvx512;
  if (level >= cpu::Level::Avx2 && HasAvx2()) return DecimateAvx2;
#endif
  (void)level;
  return DecimatePlain;
}

}  // namespace

Decimator::Decimator(cpu::Level level) : run_(DecimateFor(level)) {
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

void Decimator::Run(const double* fine, uint32_t count, float* out) const { run_(Reversed, fine, count, out); }

void LineBoot(const CardModelRow& row, AudioSink* sink) {
  g = State{};
  g.Row = &row;
  g.Sink = sink && sink->WantsLineOut() ? sink : nullptr;
  g.Now.FindEnd();  // the first span starts at 0
  g.Stage.Configure(row.Analog, 0, g.Levels);
}

bool LineWanted() { return g.Sink != nullptr; }

void LineAdvance(int64_t ns) {
  if (!g.Sink) return;                                // nobody hears the line: none is made
  if (g.Now.EndNs <= ns && g.DoneU > 0) CloseSpan();  // the span the level changed in
  CloseWholeSpans(ns);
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
