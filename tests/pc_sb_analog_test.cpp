// SPDX-License-Identifier: MIT
// The cards' analog stage against its documented responses (a sine in, its level out), and what
// the mixer's registers set on the way out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "common/cpu_level.h"
#include "pc/machine.h"
#include "pc/ports.h"
#include "pc/sb_analog.h"
#include "pc/sb_mixer_registers.h"
#include "pc/sb_models.h"

namespace {

using Model = pc::CardModel;

// The gain in dB of `stage` for a sine of `hz` at the line's rate, once settled.
double GainDb(pc::sb::AnalogStage& stage, double hz) {
  const double rate = pc::sb::FineRateHz;
  const int settle = int(rate * std::max(0.2, 8.0 / hz)), measure = int(rate * std::max(0.1, 4.0 / hz));
  double in = 0, out = 0;
  for (int n = 0; n < settle + measure; ++n) {
    double x = std::sin(2 * std::numbers::pi * hz * n / rate);
    double y = stage.Run(x);
    if (n >= settle) in += x * x, out += y * y;
  }
  return 10 * std::log10(out / in);
}

struct ResponseCase {
  const char* What;
  Model Card;
  double CardRateHz;
  pc::sb::MixerLevels Levels;
  double Hz;
  double ExpectedDb;
  double ToleranceDb;
};

class AnalogResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(AnalogResponse, MatchesTheDocumentedLevel) {
  const ResponseCase& c = GetParam();
  pc::sb::AnalogStage stage;
  stage.Configure(pc::sb::ModelRow(c.Card).Analog, c.CardRateHz, c.Levels);
  EXPECT_NEAR(GainDb(stage, c.Hz), c.ExpectedDb, c.ToleranceDb) << c.What;
}

pc::sb::MixerLevels Flat() { return {}; }
pc::sb::MixerLevels Tone(double treble_db, double bass_db) {
  pc::sb::MixerLevels l;
  l.TrebleDb = treble_db;
  l.BassDb = bass_db;
  return l;
}
pc::sb::MixerLevels Bypassed() {
  pc::sb::MixerLevels l;
  l.FilterBypassed = true;
  return l;
}
pc::sb::MixerLevels Volume(double volume_db, double output_gain_db) {
  pc::sb::MixerLevels l;
  l.VolumeDb = volume_db;
  l.OutputGainDb = output_gain_db;
  return l;
}

constexpr double Rate = 22'222;  // the show's rate: the 16's anti-imaging corner at 11.1 kHz

// The expected levels are the analog filters'; above a corner the digital ones (bilinear
// transform at the line's 96 kHz) fall a little faster, which the tolerances there allow for.

INSTANTIATE_TEST_SUITE_P(
    Stages, AnalogResponse,
    ::testing::Values(
        // The first card's Sallen-Key stage (from its parts f0 4.02 kHz, Q 1.02): flat below,
        // +0.2 dB at 4 kHz (|H(f0)| = Q), a peak of +1.25 dB near 2.9 kHz, -11 dB at 8 kHz.
        ResponseCase{"1.x at 500 Hz", Model::Sb1, Rate, Flat(), 500, 0.0, 0.2},
        ResponseCase{"1.x at 2.9 kHz", Model::Sb1, Rate, Flat(), 2900, 1.25, 0.2},
        ResponseCase{"1.x at 4 kHz", Model::Sb1, Rate, Flat(), 4000, 0.2, 0.2},
        ResponseCase{"1.x at 8 kHz", Model::Sb1, Rate, Flat(), 8000, -11.1, 0.4},
        // The 2.0's Butterworth at 4.8 kHz: -3 dB there, -12.3 dB an octave up.
        ResponseCase{"2.0 at 4.8 kHz", Model::Sb2, Rate, Flat(), 4800, -3.0, 0.2},
        ResponseCase{"2.0 at 9.6 kHz", Model::Sb2, Rate, Flat(), 9600, -12.3, 0.6},
        // The Pro's 3.2 kHz filter, and with 0Eh bit 5 set none at all.
        ResponseCase{"Pro at 3.2 kHz", Model::Pro, Rate, Flat(), 3200, -3.0, 0.2},
        ResponseCase{"Pro at 6.4 kHz", Model::Pro, Rate, Flat(), 6400, -12.3, 0.6},
        ResponseCase{"Pro bypassed at 6.4 kHz", Model::Pro, Rate, Bypassed(), 6400, 0.0, 0.1},
        ResponseCase{"Pro at -11 dB", Model::Pro, Rate, Volume(-11, 0), 500, -11.0, 0.1},
        // The 16: steep at half the programmed rate (8th order: -3 dB at the corner, -16 dB at
        // 14 kHz), following the rate.
        ResponseCase{"16 at 5 kHz", Model::Sb16, Rate, Flat(), 5000, 0.0, 0.1},
        ResponseCase{"16 at 11.1 kHz", Model::Sb16, Rate, Flat(), 11'111, -3.0, 0.3},
        ResponseCase{"16 at 14 kHz", Model::Sb16, Rate, Flat(), 14'000, -16.2, 2.2},
        ResponseCase{"16 at 14 kHz, 44.1 kHz playback", Model::Sb16, 44'100, Flat(), 14'000, 0.0, 0.1},
        // Its shelves: the full boost or cut far from the corner, half of it at the corner, none
        // far on the other side; nibbles 7 and 8 are flat.
        ResponseCase{"16 bass +14 dB at 40 Hz", Model::Sb16, 44'100, Tone(0, 14), 40, 14.0, 0.8},
        ResponseCase{"16 bass +14 dB at 350 Hz", Model::Sb16, 44'100, Tone(0, 14), 350, 7.0, 0.5},
        ResponseCase{"16 bass +14 dB at 5 kHz", Model::Sb16, 44'100, Tone(0, 14), 5000, 0.0, 0.3},
        ResponseCase{"16 bass -14 dB at 40 Hz", Model::Sb16, 44'100, Tone(0, -14), 40, -14.0, 0.8},
        ResponseCase{"16 treble -6 dB at 15 kHz", Model::Sb16, 44'100, Tone(-6, 0), 15'000, -6.0, 0.5},
        ResponseCase{"16 treble -6 dB at 3.5 kHz", Model::Sb16, 44'100, Tone(-6, 0), 3500, -3.0, 0.4},
        ResponseCase{"16 treble -6 dB at 200 Hz", Model::Sb16, 44'100, Tone(-6, 0), 200, 0.0, 0.2},
        // Voice x master and the output gain (41h/42h): plain gains.
        ResponseCase{"16 at -14 dB with +18 dB out", Model::Sb16, 44'100, Volume(-14, 18), 1000, 4.0, 0.1},
        // The line output's coupling: -3 dB at its row's corner, -20 dB a decade down; the 16
        // within 0.3 dB at 20 Hz, as measured.
        ResponseCase{"16 coupling at 20 Hz", Model::Sb16, Rate, Flat(), 20, 0.0, 0.3},
        ResponseCase{"16 coupling at 5 Hz", Model::Sb16, Rate, Flat(), 5, -3.0, 0.2},
        ResponseCase{"Pro coupling at 0.5 Hz", Model::Pro, Rate, Flat(), 0.5, -20.0, 0.3},
        ResponseCase{"1.x coupling at 1.6 Hz", Model::Sb1, Rate, Flat(), 1.6, -3.0, 0.2},
        ResponseCase{"2.0 coupling at 0.16 Hz", Model::Sb2, Rate, Flat(), 0.16, -20.0, 0.3}),
    [](const ::testing::TestParamInfo<ResponseCase>& p) {
      std::string name;
      for (const char* s = p.param.What; *s; ++s) {
        if (*s == '+' || *s == '-') name += *s == '+' ? "plus" : "minus";
        else name += std::isalnum(static_cast<unsigned char>(*s)) ? *s : '_';
      }
      return name;
    });

void Mixer(uint8_t reg, uint8_t value) {
  pc::Out8(0x224, reg);
  pc::Out8(0x225, value);
}

void BootCard(Model model) {
  pc::MachineConfig config;
  config.Card.Model = model;
  pc::Boot(config);
}

// The registers as the intro leaves them, read as the analog stage takes them.
TEST(MixerLevels, FollowTheRegistersAsTheIntroSetsThem) {
  BootCard(Model::Sb16);
  pc::sb::MixerLevels reset = pc::sb::MixerOutputLevels();
  EXPECT_DOUBLE_EQ(reset.VolumeDb, -28);  // voice and master at -14 dB each
  EXPECT_DOUBLE_EQ(reset.TrebleDb, 0);    // 80h: flat
  EXPECT_DOUBLE_EQ(reset.BassDb, 0);
  for (uint8_t reg : {0x30, 0x31}) Mixer(reg, 0xF8);
  for (uint8_t reg : {0x44, 0x45}) Mixer(reg, 0x40);
  for (uint8_t reg : {0x46, 0x47}) Mixer(reg, 0xFF);
  Mixer(0x41, 0x80);  // +12 dB on the left only: the two sides averaged
  pc::sb::MixerLevels show = pc::sb::MixerOutputLevels();
  EXPECT_DOUBLE_EQ(show.VolumeDb, -14);
  EXPECT_DOUBLE_EQ(show.TrebleDb, -6);
  EXPECT_DOUBLE_EQ(show.BassDb, 14);
  EXPECT_NEAR(show.OutputGainDb, 20 * std::log10((std::pow(10.0, 12 / 20.0) + 1) / 2), 1e-9);
  Mixer(0x44, 0x70);  // nibble 7 is flat too
  Mixer(0x45, 0x80);
  EXPECT_DOUBLE_EQ(pc::sb::MixerOutputLevels().TrebleDb, 0);

  BootCard(Model::Pro);
  EXPECT_DOUBLE_EQ(pc::sb::MixerOutputLevels().VolumeDb, -22);  // 99h twice: -11 dB each
  EXPECT_FALSE(pc::sb::MixerOutputLevels().FilterBypassed);     // the filter is on after reset
  Mixer(0x22, 0xEE);
  Mixer(0x0E, 0x20);
  EXPECT_DOUBLE_EQ(pc::sb::MixerOutputLevels().VolumeDb, -11);
  EXPECT_TRUE(pc::sb::MixerOutputLevels().FilterBypassed);
  Mixer(0x04, 0x00);  // voice level 0 both sides: -46 dB
  EXPECT_DOUBLE_EQ(pc::sb::MixerOutputLevels().VolumeDb, -46);

  BootCard(Model::Sb2);  // no mixer: nothing on the way
  EXPECT_DOUBLE_EQ(pc::sb::MixerOutputLevels().VolumeDb, 0);
}

// The stage's block evaluation (AVX-512) against the same filters run sample by sample: the
// same response, only the rounding differs. A signal with steps, a low tone and a high one, in
// batches of sizes that leave samples over after the blocks. The bound, 10^-11 of the peak
// (220 dB down), is what the bass shelf's slow poles allow (about 2 x 10^-12 measured).
struct BlockCase {
  const char* What;
  Model Card;
  double CardRateHz;
  pc::sb::MixerLevels Levels;
};

class BlockEvaluation : public ::testing::TestWithParam<BlockCase> {
 protected:
  // A stage that evaluates as `level` allows, set up for the case.
  pc::sb::AnalogStage Stage(cpu::Level level) const {
    pc::sb::AnalogStage stage(level);
    stage.Configure(pc::sb::ModelRow(GetParam().Card).Analog, GetParam().CardRateHz, GetParam().Levels);
    return stage;
  }
  // A signal with steps, a low tone and a high one.
  static std::vector<double> Signal(size_t count) {
    std::vector<double> signal(count);
    for (size_t n = 0; n < signal.size(); ++n)
      signal[n] = (n / 9000 % 2 ? 0.7 : -0.4) + 0.2 * std::sin(n * 0.003) + 0.1 * std::sin(n * 0.9);
    return signal;
  }
  // The signal through the stage in batches of sizes from 1 to 4099.
  static std::vector<double> InBatches(pc::sb::AnalogStage& stage, const std::vector<double>& signal) {
    std::vector<double> out = signal;
    for (size_t at = 0, size = 1; at < out.size(); at += size, size = size * 7 % 4099 + 1)
      stage.Run(out.data() + at, static_cast<uint32_t>(std::min(size, out.size() - at)));
    return out;
  }
};

TEST_P(BlockEvaluation, GivesTheSamplesOfTheOneByOneRunToWithin1e11OfThePeak) {
  if (cpu::Chosen() < cpu::Level::Avx512) GTEST_SKIP() << "no AVX-512 here (or MODE13_CPU keeps it off)";
  pc::sb::AnalogStage blocks = Stage(cpu::Level::Avx512), plain = Stage(cpu::Level::Scalar);
  const std::vector<double> signal = Signal(200'000), out = InBatches(blocks, signal);
  double peak = 0, worst = 0;
  for (size_t n = 0; n < signal.size(); ++n) {
    double expected = plain.Run(signal[n]);
    peak = std::max(peak, std::fabs(expected));
    worst = std::max(worst, std::fabs(out[n] - expected));
  }
  ASSERT_GT(peak, 0.01) << GetParam().What;
  EXPECT_LE(worst, 1e-11 * peak) << GetParam().What;
}

// At the AVX2 level the chain's filters run side by side in vector lanes, each a sample behind
// the one before it: the same operations in the same order as one by one, so the same bits, in
// batches of every size (a batch shorter than the chain included).
TEST_P(BlockEvaluation, SideBySideAtAvx2GivesTheOneByOneRunsBits) {
  if (cpu::Chosen() < cpu::Level::Avx2) GTEST_SKIP() << "no AVX2 here (or MODE13_CPU keeps it off)";
  pc::sb::AnalogStage lanes = Stage(cpu::Level::Avx2), plain = Stage(cpu::Level::Scalar);
  const std::vector<double> signal = Signal(100'000), out = InBatches(lanes, signal);
  size_t differ = 0;
  for (size_t n = 0; n < signal.size(); ++n) differ += out[n] != plain.Run(signal[n]);
  EXPECT_EQ(differ, 0u) << GetParam().What;
}

INSTANTIATE_TEST_SUITE_P(Cards, BlockEvaluation,
                         ::testing::Values(BlockCase{"Sb1", Model::Sb1, Rate, Flat()},
                                           BlockCase{"Sb2", Model::Sb2, Rate, Flat()},
                                           BlockCase{"Pro", Model::Pro, Rate, Volume(-11, 0)},
                                           BlockCase{"ProBypassed", Model::Pro, Rate, Bypassed()},
                                           BlockCase{"Sb16", Model::Sb16, Rate, Flat()},
                                           BlockCase{"Sb16At44kWithTone", Model::Sb16, 44'100, Tone(-6, 14)},
                                           BlockCase{"Sb16Gains", Model::Sb16, 8'000, Volume(-14, 18)}),
                         [](const ::testing::TestParamInfo<BlockCase>& p) { return std::string(p.param.What); });

// Every decimator path this machine runs gives the plain path's bits.
TEST(Decimator, EveryVectorLevelGivesThePlainBits) {
  constexpr uint32_t Lines = 1000, History = pc::sb::Decimator::Taps - 1;
  std::vector<double> fine(History + pc::sb::Oversampling * Lines);
  for (size_t n = 0; n < fine.size(); ++n) fine[n] = std::sin(n * 0.05) * 0.8 + std::sin(n * 1.3) * 0.1;
  const pc::sb::Decimator plain(cpu::Level::Scalar);
  std::vector<float> expected(Lines);
  plain.Run(fine.data() + History, Lines, expected.data());
  for (cpu::Level level : {cpu::Level::Sse2, cpu::Level::Avx2, cpu::Level::Avx512}) {
    if (level > cpu::Chosen()) continue;
    std::vector<float> got(Lines);
    pc::sb::Decimator(level).Run(fine.data() + History, Lines, got.data());
    EXPECT_EQ(got, expected) << cpu::Name(level);
  }
}

}  // namespace
