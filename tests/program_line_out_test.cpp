// SPDX-License-Identifier: MIT
// What the listener hears of whole runs: the 16's line output carries the mixer's levels at full
// resolution, and the sound track of each card's default run (its speaker level) is about as
// loud as every other card's, never at full scale, and on the 16 free of the DAC's images.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "capture/record.h"
#include "pc/sb_analog.h"
#include "pc/sb_models.h"
#include "recorded_track.h"
#include "spectrum.h"

// Last: <termios.h> behind it makes the baud rates B0, B1, ... macros, names of ours too.
#include "binary_harness.h"

namespace {

using Model = pc::CardModel;
constexpr int64_t Second = 1'000'000'000;
constexpr int64_t KeyNs = 40 * Second;
// The main scene runs from about 10.4 s to the key; the loudness is taken of this part of it.
constexpr double SceneFromS = 12, SceneToS = 40;

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Hundreds of levels in a second of the 16's main scene: the mixer's -14 dB voice level is not
// rounded back to 8 bits (which left 18 to 28).
TEST(LineOutput, The16sWavCarriesTheMixersLevelAtFullResolution) {
  std::string path = testing::TempDir() + "/program_line_out.wav";
  auto r = run_binary::UnderPty({"--headless", "--card", "sb16", "--key-at", "20", "--wav", path});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  std::vector<uint8_t> wav = ReadFile(path);
  constexpr size_t Rate = 96'000;
  ASSERT_GT(wav.size(), 44 + 2 * 16 * Rate);
  std::set<int16_t> levels;
  for (size_t n = 15 * Rate; n < 16 * Rate; ++n) levels.insert(int16_t(wav[44 + 2 * n] | wav[45 + 2 * n] << 8));
  EXPECT_GT(levels.size(), 500u);
  std::remove(path.c_str());
}

// ffmpeg's integrated loudness (EBU R 128) of the track's main scene, or NaN without ffmpeg.
double MainSceneLufs(const std::vector<int16_t>& track) {
  std::string path = testing::TempDir() + "/program_line_out_track.wav";
  {
    std::ofstream f(path, std::ios::binary);
    auto le = [&](uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) f.put(char(v >> (8 * i)));
    };
    uint32_t data = uint32_t(track.size() * 2);
    f.write("RIFF", 4), le(36 + data, 4), f.write("WAVEfmt ", 8), le(16, 4), le(1, 2), le(1, 2);
    le(host::SoundRateHz, 4), le(host::SoundRateHz * 2, 4), le(2, 2), le(16, 2), f.write("data", 4), le(data, 4);
    f.write(reinterpret_cast<const char*>(track.data()), std::streamsize(data));
  }
  char command[512];
  std::snprintf(command, sizeof command,
                "ffmpeg -nostdin -hide_banner -nostats -i '%s' -af atrim=%g:%g,ebur128 -f null - 2>&1", path.c_str(),
                SceneFromS, SceneToS);
  FILE* pipe = popen(command, "r");
  if (!pipe) return NAN;
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  int status = pclose(pipe);
  std::remove(path.c_str());
  size_t summary = output.rfind("Integrated loudness:");
  size_t at = summary == std::string::npos ? summary : output.find("I:", summary);
  if (status != 0 || at == std::string::npos) return NAN;
  return std::atof(output.c_str() + at + 2);
}

// The energy above `hz` against all of it in the main scene (or against the band from `from_hz`
// to `to_hz`), in dB (Hann-windowed spectra).
double ShareAboveDb(const std::vector<int16_t>& track, double hz, double rate_hz = host::SoundRateHz,
                    double from_hz = 0, double to_hz = 1e9) {
  constexpr size_t N = 8192;
  const size_t first_bin = size_t(hz / rate_hz * N);
  const size_t from_bin = size_t(from_hz / rate_hz * N), to_bin = size_t(std::min(to_hz / rate_hz, 1.0) * N);
  double above = 0, all = 0;
  std::vector<std::complex<double>> block(N);
  for (size_t at = size_t(SceneFromS * rate_hz); at + N <= size_t(SceneToS * rate_hz); at += N) {
    for (size_t k = 0; k < N; ++k)
      block[k] = track[at + k] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(k) / N));
    spectrum::Fft(block);
    for (size_t k = 1; k < N / 2; ++k) {
      double e = std::norm(block[k]);
      if (k >= from_bin && k < to_bin) all += e;
      if (k >= first_bin) above += e;
    }
  }
  return 10 * std::log10(above / all);
}

class DefaultRuns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tracks_ = new std::map<Model, std::vector<int16_t>>;
    for (const pc::sb::CardModelRow& row : pc::sb::CardModels())
      (*tracks_)[row.Model] = recorded_track::WholeShow(row.Model, row.SpeakerDb, KeyNs);
  }
  static void TearDownTestSuite() { delete tracks_; }
  static std::map<Model, std::vector<int16_t>>* tracks_;
};
std::map<Model, std::vector<int16_t>>* DefaultRuns::tracks_ = nullptr;

TEST_F(DefaultRuns, NeverReachFullScale) {
  for (const auto& [model, track] : *tracks_) {
    ASSERT_GT(track.size(), size_t(SceneToS * host::SoundRateHz));
    int peak = 0;
    for (int16_t s : track) peak = std::max(peak, std::abs(int{s}));
    EXPECT_LT(peak, 32767) << pc::sb::ModelRow(model).Word;
    if (model != Model::None) EXPECT_GT(peak, 3000) << pc::sb::ModelRow(model).Word;  // and the music is there
  }
}

// Every card's main scene near -20 LUFS integrated: inside -23 to -14, within 3 dB of each other.
TEST_F(DefaultRuns, AreAboutAsLoudAsEachOther) {
  double lowest = 0, highest = -100;
  for (const auto& [model, track] : *tracks_) {
    if (model == Model::None) continue;
    double lufs = MainSceneLufs(track);
    if (std::isnan(lufs)) GTEST_SKIP() << "ffmpeg with its ebur128 filter is not installed (scripts/install-deps)";
    EXPECT_GE(lufs, -23.0) << pc::sb::ModelRow(model).Word;
    EXPECT_LE(lufs, -14.0) << pc::sb::ModelRow(model).Word;
    lowest = std::min(lowest, lufs);
    highest = std::max(highest, lufs);
  }
  EXPECT_LE(highest - lowest, 3.0);
}

// The 16's anti-imaging filter: above 12 kHz the track holds at least 45 dB less than the music.
// (The 8-bit DAC's images of the 22 kHz staircase start at 11.1 kHz.)
TEST_F(DefaultRuns, The16sTrackHasNoImagesAbove12Khz) {
  EXPECT_LT(ShareAboveDb(tracks_->at(Model::Sb16), 12'000), -45.0);
}

// The --wav of a headless run of `card` with its key at `key_at` seconds: the line output at
// the analog stage's rate.
std::vector<int16_t> WavOfRun(const char* card, const char* key_at) {
  std::string path = testing::TempDir() + "/program_line_out_" + card + ".wav";
  auto r = run_binary::UnderPty({"--headless", "--card", card, "--key-at", key_at, "--wav", path});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  std::vector<uint8_t> wav = ReadFile(path);
  std::remove(path.c_str());
  std::vector<int16_t> samples;
  for (size_t at = 44; at + 1 < wav.size(); at += 2) samples.push_back(int16_t(wav[at] | wav[at + 1] << 8));
  return samples;
}

// The Pro's 3.2 kHz filter is on over the whole show (the intro sets 0Eh's bypass bit only for
// an instant in preparation): above 6 kHz its main scene holds far less energy, against its
// 1-3 kHz band (below every card's corner, above the 16's bass shelf), than the 2.0's (4.8 kHz)
// or the 16's (11.1 kHz, its treble at -6 dB) at the same spot (the two filters differ by
// 6 dB at 7 kHz).
TEST(LineOutput, TheProsFilterDullsItsWholeShow) {
  auto above_6khz = [](const char* card) {
    return ShareAboveDb(WavOfRun(card, "40"), 6000, pc::sb::LineRateHz, 1000, 3000);
  };
  double pro = above_6khz("pro"), sb2 = above_6khz("sb2"), sb16 = above_6khz("sb16");
  EXPECT_LT(pro, sb2 - 4) << "the Pro " << pro << " dB, the 2.0 " << sb2 << " dB";
  EXPECT_LT(pro, sb16 - 6) << "the Pro " << pro << " dB, the 16 " << sb16 << " dB";
}

// The end of playback is a step (the mix sits off the DAC's centre); through the line output's
// coupling the WAV decays from it with the coupling's time constant and ends at 0.
TEST(LineOutput, TheClickAtTheEndDecaysThroughTheCoupling) {
  for (const pc::sb::CardModelRow* row : {pc::sb::ModelByWord("sb16"), pc::sb::ModelByWord("sb2")}) {
    std::vector<int16_t> wav = WavOfRun(row->Word, "20");
    ASSERT_GT(wav.size(), size_t(2 * pc::sb::LineRateHz)) << row->Word;
    EXPECT_EQ(wav.back(), 0) << row->Word;
    // The click: the largest sample of the last two seconds; from 5 ms after it, every 10 ms
    // takes the level down by exp(-10 ms / tau), tau = 1 / (2 pi corner), down to a few LSB.
    const size_t hop = pc::sb::LineRateHz / 100;
    size_t click = wav.size() - 2 * pc::sb::LineRateHz;
    for (size_t n = click; n < wav.size(); ++n)
      if (std::abs(wav[n]) > std::abs(wav[click])) click = n;
    EXPECT_GT(std::abs(wav[click]), 1000) << row->Word;
    const double expected = std::exp(-0.01 * 2 * std::numbers::pi * row->Analog.CouplingHz);
    int hops = 0;
    for (size_t n = click + hop / 2; n + hop < wav.size() && std::abs(wav[n + hop]) >= 50; n += hop, ++hops)
      EXPECT_NEAR(double(wav[n + hop]) / wav[n], expected, 0.02) << row->Word << " at sample " << n;
    EXPECT_GE(hops, 5) << row->Word;
  }
}

}  // namespace
