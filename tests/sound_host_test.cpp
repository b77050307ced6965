// The host's side of the sound: the timeline that puts the card's batches on one fixed rate,
// the WAV file, the lock-free ring and the audio device's side of it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "host/audio.h"
#include "host/wav.h"

namespace {

TEST(SampleTimeline, HoldsEachLevelUntilTheNextAndFillsFromTheStart) {
  host::SampleTimeline timeline(1000);  // 1 ms a sample
  std::vector<uint8_t> out;
  const uint8_t batch[3] = {10, 20, 30};
  timeline.AddBatch(2'500'000, 1000, batch, 3, out);  // at 2.5, 3.5 and 4.5 ms
  timeline.Finish(8'000'000, out);
  // 0, 1, 2 ms: idle; 3 ms: 10; 4 ms: 20; 5, 6, 7 ms: 30.
  EXPECT_EQ(out, (std::vector<uint8_t>{0x80, 0x80, 0x80, 10, 20, 30, 30, 30}));
  EXPECT_EQ(timeline.Produced(), 8u);
}

TEST(SampleTimeline, KeepsAFasterCardOnTheClockBySkippingNotDrifting) {
  // The card's 22,222.2 Hz (45 us) against a file at 22,222 Hz: over ten seconds the file has
  // exactly ten seconds of samples, and each is one the card played then.
  host::SampleTimeline timeline(22222);
  std::vector<uint8_t> out;
  const int64_t total = 10 * 22222 + 2;
  for (int64_t k = 0; k < total; ++k) timeline.Add(k * 45'000, static_cast<uint8_t>(k), out);
  timeline.Finish(10'000'000'000, out);
  EXPECT_EQ(out.size(), 222220u);
  int skipped = 0;
  for (size_t i = 1; i < out.size(); ++i) {
    uint8_t step = static_cast<uint8_t>(out[i] - out[i - 1]);
    EXPECT_TRUE(step == 1 || step == 2) << i;
    skipped += step == 2;
  }
  EXPECT_LE(skipped, 3);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

TEST(WavWriter, WritesTheWholeTimelineAtTheCardsMainRate) {
  std::string path = testing::TempDir() + "/sound_host_test.wav";
  host::WavWriter wav;
  std::string error;
  ASSERT_TRUE(wav.Open(path, error)) << error;
  // 1 ms at the power-on rate, then the card's own rate for 1.5 s.
  std::vector<uint8_t> slow(10, 0x80), fast(22222, 0x90);
  wav.Samples(100'000, 10000, slow.data(), 10);
  for (int s = 0; s < 3; ++s) wav.Samples(1'000'000 + s * 500'000'000LL, 22222, fast.data(), 11111);
  ASSERT_TRUE(wav.Finish(2'000'000'000, error)) << error;
  std::vector<uint8_t> file = ReadFile(path);
  ASSERT_GE(file.size(), 44u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(Le32(file, 24), 22222u);  // sample rate
  EXPECT_EQ(file[34], 8);             // bits per sample
  EXPECT_EQ(Le32(file, 40), 44444u);  // two seconds
  EXPECT_EQ(file.size(), 44u + 44444u);
  EXPECT_EQ(file[44 + 10], 0x80);
  EXPECT_EQ(file[44 + 22222], 0x90);
  EXPECT_EQ(Le32(file, 4), 36u + 44444u);
  std::remove(path.c_str());
}

TEST(WavWriter, RefusesAFileItCannotCreate) {
  host::WavWriter wav;
  std::string error;
  EXPECT_FALSE(wav.Open("/nonexistent/dir/x.wav", error));
  EXPECT_NE(error.find("/nonexistent/dir/x.wav"), std::string::npos);
}

TEST(SampleRing, OneProducerOneConsumerSeeEveryByteInOrder) {
  host::SampleRing ring(1024);
  constexpr int Total = 1'000'000;
  std::thread consumer([&] {
    uint8_t buffer[300];
    int seen = 0;
    while (seen < Total) {
      uint32_t n = ring.Pop(buffer, sizeof buffer);
      for (uint32_t i = 0; i < n; ++i, ++seen) ASSERT_EQ(buffer[i], static_cast<uint8_t>(seen * 7));
    }
  });
  std::vector<uint8_t> chunk(257);
  for (int sent = 0; sent < Total;) {
    int n = std::min<int>(257, Total - sent);
    for (int i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>((sent + i) * 7);
    sent += static_cast<int>(ring.Push(chunk.data(), static_cast<uint32_t>(n)));
  }
  consumer.join();
  EXPECT_EQ(ring.Fill(), 0u);
  // Full: a push takes only what fits.
  std::vector<uint8_t> big(2000, 1);
  EXPECT_EQ(ring.Push(big.data(), 2000), 1024u);
}

TEST(AudioOut, StartsAfterThePrefillAndHoldsTheLevelWhenItRunsDry) {
  host::AudioOut out;  // not opened: only its two sides are used here
  uint8_t device[256];
  std::vector<uint8_t> level(440, 0x90);  // 20 ms
  out.Samples(0, 22222, level.data(), 440);
  out.Fill(device, 256);
  EXPECT_EQ(device[0], 0x80);  // below the prefill: the idle level
  std::vector<uint8_t> more(1320, 0xA0);  // 60 ms more
  out.Samples(20'000'000, 22222, more.data(), 1320);
  out.Fill(device, 256);
  EXPECT_EQ(device[0], 0x90);
  EXPECT_EQ(device[255], 0x90);
  for (int i = 0; i < 7; ++i) out.Fill(device, 256);
  EXPECT_EQ(out.Underruns(), 1u);
  EXPECT_EQ(device[255], 0xA0);  // held after the ring ran dry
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
