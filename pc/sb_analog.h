// SPDX-License-Identifier: MIT
#pragma once
// The card's analog side: from the DAC to the line output.
//
// The DAC holds each byte until the next (a staircase at the programmed rate). Its images at
// multiples of that rate reach far above the line's 96 kHz, and whatever of them is left at a
// sampling would fold down into the audible band, where a real card has none. So the staircase
// is rendered Oversampling times finer than the line, FineRateHz, each fine sample the
// staircase weighted exactly by a quadratic B-spline three fine spans wide (a piecewise
// constant signal against a piecewise polynomial: three moments per span, in closed form, from
// the integer-ns moments of the steps): its response, sinc^3, is 90 dB and more down wherever
// the fine rate would fold an image into 0-20 kHz. The stream then runs through the card's
// analog stage at the fine rate (where the bilinear transform keeps each filter within 0.2 dB
// of its analog design to 16 kHz), in the order of the card's signal path:
//   first card, 2.0: a fixed 2nd-order low-pass (the reconstruction filter)
//   Pro:             a 2nd-order low-pass at 3.2 kHz unless mixer 0Eh bit 5 is set, then
//                    voice x master
//   16:              a steep anti-imaging low-pass at half the programmed rate, voice x master,
//                    the treble and bass shelves (44h-47h), the output gain (41h/42h)
//   every card:      the line output's AC coupling, a 1st-order high-pass
// and last through the Decimator down to the line's rate: flat to 20 kHz (it undoes the
// kernel's droop), 100 dB down from 76 kHz, where the line's rate would fold into 0-20 kHz.
// Every alias product is so at least 90 dB below the music in 20 Hz-20 kHz. The figures are the
// card-model table's (pc/sb_models.h). A DAC level of 1.0 is a full-scale step away from the
// centre (80h); the 16's gains can take the output beyond 1.0.
//
// The line output is one continuous stream from virtual time 0: line sample n is the signal at
// (n + 0.5) / LineRateHz s, delayed by the kernel and the decimator (LineDelaySeconds, a fixed
// 68 us on top of the card's own filters). It reaches the audio sink in batches, whenever the
// card delivers its output.

#include <cstdint>

#include "common/cpu_level.h"
#include "pc/sb_models.h"
#include "pc/sinks.h"

namespace pc::sb {

constexpr uint32_t LineRateHz = 96'000;
constexpr uint32_t Oversampling = 4;
constexpr uint32_t FineRateHz = Oversampling * LineRateHz;

// From the fine rate to the line's: a linear-phase low-pass, every Oversampling-th output.
// Run uses the widest vectors `level` allows; every level gives the same bits (eight partial
// sums, each a lane, without fused multiply-adds).
struct Decimator {
  static constexpr int Taps = 56;  // a multiple of 8
  Decimator() : Decimator(cpu::Chosen()) {}
  explicit Decimator(cpu::Level level);
  // `count` line samples from the fine samples at `fine` (Taps - 1 of history before it, and
  // Oversampling x count after).
  void Run(const double* fine, uint32_t count, float* out) const;
  double Coefficients[Taps];
  alignas(64) double Reversed[Taps];  // the same, last first, as Run reads them

  using RunFn = void (*)(const double* reversed, const double* fine, uint32_t count, float* out);

 private:
  RunFn run_;
};

// What the rendering adds to the card's own delay: line sample n is made when its last fine
// sample is, 1.5 fine spans after the line sample's centre, from the decimator's centre,
// (Taps - 1) / 2 fine spans earlier.
constexpr double LineDelaySeconds = ((Decimator::Taps - 1) / 2.0 - 1.5) / FineRateHz;

// What the mixer chip sets on the way out (both sides averaged: the listener hears mono).
struct MixerLevels {
  double VolumeDb = 0;  // voice + master
  double TrebleDb = 0;  // the 16's shelves
  double BassDb = 0;
  double OutputGainDb = 0;      // the 16's 41h/42h
  bool FilterBypassed = false;  // the Pro's 0Eh bit 5
};

// One 2nd-order section, transposed direct form II, in double precision (the coupling's corner
// is 10^-4 of the rate).
struct Biquad {
  static constexpr double Tiny = 1e-30;
  double B0 = 1, B1 = 0, B2 = 0, A1 = 0, A2 = 0;
  double Z1 = 0, Z2 = 0;
  double Run(double x) {
    double y = B0 * x + Z1;
    Z1 = B1 * x - A1 * y + Z2;
    Z2 = B2 * x - A2 * y;
    return y;
  }
  // A state that has decayed below Tiny (600 dB down) is taken as 0: in silence it would
  // otherwise sink into the subnormal numbers, which the processor handles dozens of times
  // slower. Called every few thousand samples, not at each: from Tiny down to the subnormal
  // numbers takes longer than that for the slow poles, and the fast ones fall through them.
  void Settle() {
    if (Z1 > -Tiny && Z1 < Tiny) Z1 = 0;
    if (Z2 > -Tiny && Z2 < Tiny) Z2 = 0;
  }
  // Takes another filter's coefficients, keeping this one's state (no click on a change).
  void Take(const Biquad& design) { B0 = design.B0, B1 = design.B1, B2 = design.B2, A1 = design.A1, A2 = design.A2; }
};

// Designs at `rate_hz` (the bilinear transform, pre-warped at the corner).
Biquad LowPass(double corner_hz, double q, double rate_hz);
Biquad HighPass1(double corner_hz, double rate_hz);
// Shelves of slope 1: the full gain far below (low) or far above (high) the corner, half of
// it (in dB) at the corner.
Biquad LowShelf(double corner_hz, double gain_db, double rate_hz);
Biquad HighShelf(double corner_hz, double gain_db, double rate_hz);

// A filter's step over Block samples at once, made by its own recurrence from its coefficients:
// the outputs and the state (Z1, Z2) after them as linear combinations of the Block inputs and
// the state before. Columns[j] holds what input j (j < Block) or state element j - Block gives
// to the outputs (lanes 0 .. Block - 1) and to the new state (lanes Block, Block + 1); lanes 6
// and 7 are 0 (a column is one 8-lane vector).
struct BlockStep {
  static constexpr int Block = 4;
  explicit BlockStep(const Biquad& f = Biquad{});
  alignas(64) double Columns[Block + 2][8];
};

// The analog stage of one card at FineRateHz. Where `level` allows AVX-512, Run(samples, count)
// takes the samples in blocks of BlockStep::Block (8-lane vectors; no recurrence waits on more
// than two additions a block) and the rest one by one; the two agree to rounding (within
// 1e-12 of the peak). At AVX2 a chain of five filters or more runs side by side in vector
// lanes, each filter a sample behind the one before it, to the bit as one by one; below, all
// one by one, as Run(dac_level) does.
class AnalogStage {
 public:
  static constexpr int MaxLowPassSections = 4;
  // The low-pass sections, the two shelves and the coupling.
  static constexpr int MaxFilters = MaxLowPassSections + 3;

  AnalogStage() : AnalogStage(cpu::Chosen()) {}
  explicit AnalogStage(cpu::Level level);

  // Sets the figures, the programmed rate (for the 16's anti-imaging filter) and the mixer's
  // levels; the filters keep their state.
  void Configure(const AnalogFigures& figures, double card_rate_hz, const MixerLevels& levels);
  double Run(double dac_level);
  // The same for `count` samples in place (in blocks, above): the filters' states stay in
  // registers throughout.
  void Run(double* samples, uint32_t count);
  // The filters' decayed states taken as silence (Biquad::Settle), every few thousand samples.
  void Settle();

  // The filters, their block steps and the settings, as both evaluations read them.
  struct Filters {
    static constexpr int Treble = MaxLowPassSections, Bass = Treble + 1, Coupling = Bass + 1;
    Biquad Filter[MaxFilters];  // the low-pass sections, then Treble, Bass and Coupling
    BlockStep Steps[MaxFilters];
    int LowPassSections = 0;
    bool BypassLowPass = false;
    double Gain = 1.0;
    bool HasShelves = false, HasCoupling = false;
    // The filters that feed one another, in the signal's order (the low-pass sections unless
    // bypassed, the shelves, the coupling), and where the gain comes in (after the sections):
    // set with the rest by Configure.
    int Chain[MaxFilters] = {};
    int ChainLength = 0, GainAt = 0;
  };
  using BlocksFn = void (*)(Filters& filters, double* samples, uint32_t blocks);
  using CascadeFn = void (*)(Filters& filters, double* samples, uint32_t count);

 private:
  template <int Sections>
  void RunWith(double* samples, uint32_t count);
  void Take(int index, const Biquad& design);

  BlocksFn run_blocks_;
  CascadeFn run_cascade_;
  Filters f_;
};

// The card's line output as the machine runs: the renderer of the DAC's staircase, the stage,
// and the batches for the sink; without a sink that takes the line (WantsLineOut), nothing.
void LineBoot(const CardModelRow& row, AudioSink* sink);
// True when the line is made (a sink takes it); without, LineLevel and LineAdvance do nothing.
bool LineWanted();
// The DAC's level (already 0 while a speaker switch mutes it) changes at `at_ns`.
void LineLevel(int64_t at_ns, double level);
// Renders the line samples that end by `ns`.
void LineAdvance(int64_t ns);
// The programmed rate or the mixer's levels changed at the present moment (the line is already
// rendered up to it).
void LineConfigure(double card_rate_hz, const MixerLevels& levels);
// Hands the rendered samples to the sink.
void LineDeliver();

}  // namespace pc::sb
