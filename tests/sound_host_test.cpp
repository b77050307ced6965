// SPDX-License-Identifier: MIT
// The host's side of the sound: the resampler, the WAV file of the line output, the lock-free
// ring and the audio device's side of it with the speaker level.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "capture/resampler.h"
#include "capture/wav.h"
#include "devices/audio.h"
#include "frontend/options.h"
#include "pc/sb_models.h"

namespace {

// The resampler at a fixed ratio: a stream of n samples gives n x out / in after the flush, a
// step lands where it was in time, and what lies above the new rate's half is filtered out,
// not folded back.
TEST(LineResampler, KeepsTheCountAndTheTimeAndFiltersAboveTheNewHalfRate) {
  struct Case {
    uint32_t InHz, OutHz;
  };
  for (const Case& c : {Case{96'000, 48'000}, Case{96'000, 44'100}}) {
    host::LineResampler resampler(c.InHz, c.OutHz);
    std::vector<float> in(c.InHz, 0.0f), out;  // one second: silence, a step at 0.25 s, a 30 kHz tone from 0.5 s
    for (uint32_t n = c.InHz / 4; n < c.InHz / 2; ++n) in[n] = 0.5f;
    for (uint32_t n = c.InHz / 2; n < c.InHz; ++n)
      in[n] = 0.5f * std::sin(2 * 3.14159265358979 * 30'000.0 * n / c.InHz);
    for (uint32_t at = 0; at < c.InHz; at += 960) resampler.Push(in.data() + at, 960, out);
    resampler.Flush(out);
    EXPECT_NEAR(double(out.size()), c.OutHz, 1.0) << c.OutHz;
    size_t step = c.OutHz / 4;
    EXPECT_NEAR(out[step - 2], 0.0f, 0.06f) << c.OutHz;
    EXPECT_NEAR(out[step + 2], 0.5f, 0.06f) << c.OutHz;
    EXPECT_NEAR(out[step + 500], 0.5f, 1e-3f) << c.OutHz;
    float tone = 0;
    for (size_t k = c.OutHz / 2 + 500; k < out.size() - 500; ++k) tone = std::max(tone, std::abs(out[k]));
    EXPECT_LT(tone, 0.5f * 1e-4f) << c.OutHz;  // more than 80 dB down
  }
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

int16_t Le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<int16_t>(b[at] | b[at + 1] << 8); }

// 16-bit mono at the line's rate, the whole timeline: the line's samples rounded to 16 bits
// (clipped beyond full scale), then the last level up to the end.
TEST(WavWriter, WritesTheLineAt16BitsOverTheWholeTimeline) {
  std::string path = testing::TempDir() + "/sound_host_test.wav";
  host::WavWriter wav;
  std::string error;
  ASSERT_TRUE(wav.Open(path, error)) << error;
  std::vector<float> line = {0.0f, 0.5f, -0.5f, 1.5f, -1.5f, 1e-4f, 0.25f};
  wav.LineOut(0, 96'000, line.data(), 4);
  wav.LineOut(4, 96'000, line.data() + 4, 3);
  ASSERT_TRUE(wav.Finish(1'000'000, error)) << error;  // 1 ms: 96 samples
  std::vector<uint8_t> file = ReadFile(path);
  ASSERT_EQ(file.size(), 44u + 2 * 96);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(Le32(file, 24), 96'000u);   // sample rate
  EXPECT_EQ(Le32(file, 28), 192'000u);  // bytes per second
  EXPECT_EQ(file[34], 16);              // bits per sample
  EXPECT_EQ(Le32(file, 40), 2u * 96);
  EXPECT_EQ(Le32(file, 4), 36u + 2 * 96);
  const int expected[] = {0, 16384, -16384, 32767, -32767, 3, 8192};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(Le16(file, 44 + 2 * k), expected[k]) << k;
  EXPECT_EQ(Le16(file, 44 + 2 * 95), 8192);  // held to the end
  std::remove(path.c_str());
}

TEST(WavWriter, RefusesAFileItCannotCreate) {
  host::WavWriter wav;
  std::string error;
  EXPECT_FALSE(wav.Open("/nonexistent/dir/x.wav", error));
  EXPECT_NE(error.find("/nonexistent/dir/x.wav"), std::string::npos);
}

TEST(SampleRing, OneProducerOneConsumerSeeEverySampleInOrder) {
  host::SampleRing ring(1024);
  constexpr int Total = 1'000'000;
  std::thread consumer([&] {
    float buffer[300];
    int seen = 0;
    while (seen < Total) {
      uint32_t n = ring.Pop(buffer, 300);
      for (uint32_t i = 0; i < n; ++i, ++seen) ASSERT_EQ(buffer[i], static_cast<float>(seen % 4096));
    }
  });
  std::vector<float> chunk(257);
  for (int sent = 0; sent < Total;) {
    int n = std::min<int>(257, Total - sent);
    for (int i = 0; i < n; ++i) chunk[i] = static_cast<float>((sent + i) % 4096);
    sent += static_cast<int>(ring.Push(chunk.data(), static_cast<uint32_t>(n)));
  }
  consumer.join();
  EXPECT_EQ(ring.Fill(), 0u);
  // Full: a push takes only what fits.
  std::vector<float> big(2000, 1);
  EXPECT_EQ(ring.Push(big.data(), 2000), 1024u);
}

// The device's side: silence until the prefill, then the newest PrefillMs of the line at the
// device's rate (what came before is not heard: the device starts late), through the speaker
// level in the device's format on every channel, the last level held when the ring runs dry.
TEST(AudioOut, StartsAfterThePrefillAppliesTheSpeakerLevelAndHoldsWhenItRunsDry) {
  host::AudioOut out(48'000, AUDIO_S16SYS, 2);  // not opened: only its two sides are used here
  out.SetSpeakerDb(-20 * std::log10(2.0));      // half
  int16_t device[2 * 256];
  std::vector<float> level(3840, 0.5f);  // 40 ms at the line's 96 kHz
  out.LineOut(0, 96'000, level.data(), 3840);
  out.Fill(reinterpret_cast<uint8_t*>(device), sizeof device);
  EXPECT_EQ(device[0], 0);              // below the prefill: silence
  std::vector<float> more(5760, 0.5f);  // 60 ms more
  out.LineOut(3840, 96'000, more.data(), 5760);
  out.Fill(reinterpret_cast<uint8_t*>(device), sizeof device);
  EXPECT_NEAR(device[0], 8192, 40);     // 0.5 at half
  EXPECT_EQ(device[300], device[301]);  // both channels
  for (int i = 0; i < 16; ++i) out.Fill(reinterpret_cast<uint8_t*>(device), sizeof device);
  EXPECT_EQ(out.Underruns(), 1u);
  EXPECT_NEAR(device[511], 8192, 40);  // held after the ring ran dry
}

// The window's volume keys: 2 dB steps within the option's range, mute on and off.
TEST(AudioOut, SpeakerLevelStepsWithinItsRangeAndMutes) {
  host::AudioOut out;
  out.SetSpeakerDb(20);
  out.StepSpeakerDb(2);
  out.StepSpeakerDb(2);
  EXPECT_EQ(out.SpeakerDb(), 24);
  EXPECT_EQ(out.SpeakerText(), "speakers +24 dB");
  out.ToggleMute();
  EXPECT_EQ(host::SpeakerGain(out.SpeakerDb()), 0.0f);
  EXPECT_EQ(out.SpeakerText(), "speakers muted");
  out.ToggleMute();
  EXPECT_EQ(out.SpeakerDb(), 24);
  out.SetSpeakerDb(-59);
  out.StepSpeakerDb(-2);
  EXPECT_EQ(out.SpeakerDb(), -60);
  out.SetSpeakerDb(-INFINITY);  // --volume mute
  out.StepSpeakerDb(2);         // a step unmutes
  EXPECT_GT(host::SpeakerGain(out.SpeakerDb()), 0.0f);
}

// The card-model table is the command line's list of cards: every row's word is taken by --card,
// named in --help and has its speaker level; a word of no row is refused with the list.
TEST(CardModelTable, EveryRowIsACardOfTheCommandLine) {
  std::string help = host::Usage();
  for (const pc::sb::CardModelRow& row : pc::sb::CardModels()) {
    const char* argv[] = {"mode13", "--card", row.Word};
    host::Options options;
    std::string error;
    ASSERT_TRUE(host::ParseOptions(3, argv, options, error)) << row.Word << ": " << error;
    EXPECT_EQ(options.Card, row.Word);
    EXPECT_NE(help.find(row.Word), std::string::npos) << row.Word;
    EXPECT_EQ(host::SpeakerLevelDb(options), row.SpeakerDb) << row.Word;
    const char* louder[] = {"mode13", "--card", row.Word, "--volume", "-6"};
    ASSERT_TRUE(host::ParseOptions(5, louder, options, error)) << error;
    EXPECT_EQ(host::SpeakerLevelDb(options), -6.0);
    EXPECT_EQ(host::UnmutedSpeakerDb(options), -6.0);
    // Started muted, the speakers unmute to the card's level.
    const char* muted[] = {"mode13", "--card", row.Word, "--volume", "mute"};
    host::Options muted_options;
    ASSERT_TRUE(host::ParseOptions(5, muted, muted_options, error)) << error;
    EXPECT_EQ(host::UnmutedSpeakerDb(muted_options), row.SpeakerDb) << row.Word;
  }
  const char* argv[] = {"mode13", "--card", "gus"};
  host::Options options;
  std::string error;
  EXPECT_FALSE(host::ParseOptions(3, argv, options, error));
  EXPECT_NE(error.find("sb16, pro, sb2, sb1 or none"), std::string::npos) << error;
  for (const char* bad : {"-61", "25", "loud", ""}) {
    const char* volume[] = {"mode13", "--volume", bad};
    EXPECT_FALSE(host::ParseOptions(3, volume, options, error)) << bad;
  }
  const char* mute[] = {"mode13", "--volume", "mute"};
  ASSERT_TRUE(host::ParseOptions(3, mute, options, error)) << error;
  EXPECT_EQ(host::SpeakerGain(host::SpeakerLevelDb(options)), 0.0f);
}

TEST(AudioOut, WithoutADeviceOpenSaysWhy) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  host::AudioOut out;
  std::string error;
  EXPECT_FALSE(out.Open(error));
  EXPECT_FALSE(error.empty());
  setenv("SDL_AUDIODRIVER", "dummy", 1);
}

}  // namespace
