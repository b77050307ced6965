// SPDX-License-Identifier: MIT
// The 8237 and the cards' DMA playback: the bytes a block plays and when, the interrupt at its
// end, the page wrap, the stall at terminal count, and what reaches the line output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "pc/address_space.h"
#include "pc/dma8237.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/sb_analog.h"
#include "pc/sb_card.h"
#include "pc/sb_models.h"

namespace {

using Model = pc::CardModel;

// Every byte the card's DAC played, with its time, and the line output.
class Capture final : public pc::AudioSink {
 public:
  struct Sample {
    int64_t TimeNs;
    uint8_t Value;
  };
  void DacBytes(int64_t start_ns, uint32_t rate_hz, const uint8_t* p, uint32_t n) override {
    for (uint32_t i = 0; i < n; ++i)
      samples.push_back({start_ns + static_cast<int64_t>(uint64_t{i} * 1'000'000'000u / rate_hz), p[i]});
    rates.push_back(rate_hz);
  }
  void LineOut(uint64_t first, uint32_t rate_hz, const float* p, uint32_t n) override {
    EXPECT_EQ(first, line.size());  // one continuous stream
    EXPECT_EQ(rate_hz, pc::sb::LineRateHz);
    line.insert(line.end(), p, p + n);
  }
  bool WantsLineOut() const override { return wants_line; }
  bool wants_line = true;
  // The line's largest swing in [from, to) ns.
  float LinePeak(int64_t from_ns, int64_t to_ns) const {
    float peak = 0;
    for (size_t n = size_t(from_ns * pc::sb::LineRateHz / 1'000'000'000); n < line.size(); ++n) {
      if (int64_t(n) * 1'000'000'000 / pc::sb::LineRateHz >= to_ns) break;
      peak = std::max(peak, std::abs(line[n]));
    }
    return peak;
  }
  std::vector<float> line;
  // Samples played in [from, to).
  std::vector<Sample> Between(int64_t from, int64_t to) const {
    std::vector<Sample> v;
    for (const Sample& s : samples)
      if (s.TimeNs >= from && s.TimeNs < to) v.push_back(s);
    return v;
  }
  std::vector<Sample> samples;
  std::vector<uint32_t> rates;
};

class SbPlayback : public ::testing::Test {
 protected:
  void Boot(Model model, bool wants_line = true) {
    capture = Capture{};
    capture.wants_line = wants_line;
    pc::MachineConfig config;
    config.Card.Model = model;
    config.Audio = &capture;
    pc::Boot(config);
    pc::Out8(0x226, 1);
    pc::Out8(0x226, 0);
    pc::BusyWait(25'000);
    pc::In8(0x22A);
  }
  void SetUp() override { Boot(Model::Sb2); }

  static void Dsp(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
      while (pc::In8(0x22C) & 0x80) {
      }
      pc::Out8(0x22C, b);
    }
  }
  // Channel 1 programmed for `count` bytes from physical `address`, single mode.
  static void ProgramChannel(uint32_t address, uint16_t count, uint8_t mode = 0x49) {
    uint16_t n1 = static_cast<uint16_t>(count - 1);
    pc::Out8(0x0A, 0x05);
    pc::Out8(0x0C, 0);
    pc::Out8(0x0B, mode);
    pc::Out8(0x02, static_cast<uint8_t>(address));
    pc::Out8(0x02, static_cast<uint8_t>(address >> 8));
    pc::Out8(0x03, static_cast<uint8_t>(n1));
    pc::Out8(0x03, static_cast<uint8_t>(n1 >> 8));
    pc::Out8(0x83, static_cast<uint8_t>(address >> 16));
  }
  static void Unmask() { pc::Out8(0x0A, 0x01); }
  static void Fill(uint32_t address, uint32_t n, uint8_t first) {
    for (uint32_t i = 0; i < n; ++i) pc::Memory()[address + i] = static_cast<uint8_t>(first + i);
  }
  // The samples that come from memory (the played ones, not the held idle level before them).
  std::vector<Capture::Sample> Played(int64_t from) {
    pc::sb::Flush();
    return capture.Between(from, INT64_MAX);
  }

  Capture capture;
};

// A sink that takes only the DAC's bytes gets the same bytes, and no line output is made for it.
TEST_F(SbPlayback, ASinkThatTakesNoLineGetsTheSameBytesAndNoLine) {
  std::vector<std::vector<Capture::Sample>> played;
  for (bool wants_line : {true, false}) {
    Boot(Model::Sb16, wants_line);
    Fill(0x20000, 100, 1);
    ProgramChannel(0x20000, 100);
    Dsp({0x40, 211, 0xD1});
    int64_t start = pc::NowNs();
    Dsp({0x14, 99, 0});
    Unmask();
    pc::BusyWait(10'000'000);
    played.push_back(Played(start));
    EXPECT_EQ(capture.line.empty(), !wants_line);
  }
  ASSERT_FALSE(played[0].empty());
  ASSERT_EQ(played[0].size(), played[1].size());
  for (size_t i = 0; i < played[0].size(); ++i) {
    EXPECT_EQ(played[0][i].TimeNs, played[1][i].TimeNs) << i;
    EXPECT_EQ(played[0][i].Value, played[1][i].Value) << i;
  }
}

TEST_F(SbPlayback, SingleCycleBlockPlaysEachByteOnItsTickAndInterruptsAtTheEnd) {
  Fill(0x20000, 100, 1);
  ProgramChannel(0x20000, 100);
  Dsp({0x40, 211, 0xD1});  // 45 us a sample, speaker on
  int64_t start = pc::NowNs();
  Dsp({0x14, 99, 0});
  Unmask();
  pc::BusyWait(10'000'000);
  auto all = Played(start);
  // Samples 1..100 of the block at command + k x 45 us; then the DAC holds the last byte.
  std::vector<Capture::Sample> block;
  for (const auto& s : all)
    if (s.TimeNs <= start + 10'000 + 100 * 45'000) block.push_back(s);
  ASSERT_GE(block.size(), 100u);
  for (int k = 0; k < 100; ++k) EXPECT_EQ(block[block.size() - 100 + k].Value, 1 + k) << k;
  EXPECT_EQ(all.back().Value, 100);
  // The line is high and stays so until base+Eh is read; the channel masked itself.
  EXPECT_TRUE(pc::pic::Requests(false) & 0x20);  // IRQ 5, masked at boot
  EXPECT_TRUE(pc::dma::Channel(1).Masked);
  EXPECT_EQ(pc::In8(0x08) & 0x02, 0x02);  // terminal count on channel 1
  pc::In8(0x22E);
  EXPECT_FALSE(pc::pic::Requests(false) & 0x20);
}

TEST_F(SbPlayback, OutputIsOneContinuousTimelineAtTheCardsRate) {
  pc::BusyWait(1'000'000);
  Dsp({0x40, 211});
  int64_t fast_from = pc::NowNs();
  pc::BusyWait(100'000'000);
  pc::sb::Flush();
  // From the start: 10 kHz (the power-on rate) then 22,222 Hz, no gap anywhere.
  ASSERT_FALSE(capture.samples.empty());
  EXPECT_LE(capture.samples.front().TimeNs, 200'000);
  for (size_t i = 1; i < capture.samples.size(); ++i) {
    int64_t gap = capture.samples[i].TimeNs - capture.samples[i - 1].TimeNs;
    ASSERT_GT(gap, 0);
    ASSERT_LE(gap, 100'001) << i;
  }
  auto fast = capture.Between(fast_from, INT64_MAX);
  EXPECT_NEAR(static_cast<double>(fast.size()), (pc::NowNs() - fast_from) / 45'000.0, 2);
  EXPECT_EQ(capture.rates.back(), 22222u);
  EXPECT_EQ(capture.samples.back().Value, 0x80);  // the idle level
}

TEST_F(SbPlayback, AddressWrapsInsideThePage) {
  Fill(0x2FFF0, 16, 0x10);
  Fill(0x20000, 16, 0x40);
  Fill(0x30000, 16, 0x70);
  ProgramChannel(0x2FFF0, 32);
  Dsp({0x40, 211, 0xD1});
  int64_t start = pc::NowNs();
  Dsp({0x14, 31, 0});
  Unmask();
  pc::BusyWait(5'000'000);
  auto all = Played(start);
  ASSERT_GE(all.size(), 32u);
  // Find the block: the first sample that is 0x10.
  size_t at = 0;
  while (at < all.size() && all[at].Value != 0x10) ++at;
  ASSERT_LE(at + 32, all.size());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(all[at + i].Value, 0x10 + i);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(all[at + 16 + i].Value, 0x40 + i) << "the start of page 2, not 30000h";
}

TEST_F(SbPlayback, ShortChannelStallsTheDspUntilItIsProgrammedAgain) {
  Fill(0x20000, 200, 1);
  ProgramChannel(0x20000, 50);  // the DSP wants 100 bytes
  Dsp({0x40, 211, 0xD1});
  int64_t start = pc::NowNs();
  Dsp({0x14, 99, 0});
  Unmask();
  pc::BusyWait(10'000'000);
  // After 50 bytes the DSP waits: no interrupt, the DAC holds byte 50.
  EXPECT_FALSE(pc::pic::Requests(false) & 0x20);
  auto stalled = Played(start);
  EXPECT_EQ(stalled.back().Value, 50);
  int64_t resume = pc::NowNs();
  ProgramChannel(0x20000 + 50, 50);
  Unmask();
  pc::BusyWait(10'000'000);
  auto after = Played(resume);
  // It goes on where it stopped: bytes 51..100, then the interrupt.
  size_t at = 0;
  while (at < after.size() && after[at].Value != 51) ++at;
  ASSERT_LE(at + 50, after.size());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(after[at + i].Value, 51 + i);
  EXPECT_TRUE(pc::pic::Requests(false) & 0x20);
}

TEST_F(SbPlayback, Sb16AutoInitGoesOnWithoutAGapWhenTheChannelIsReprogrammedInTime) {
  Boot(Model::Sb16);
  for (uint8_t reg : {0x30, 0x31, 0x32, 0x33}) {  // master and voice at full: bytes heard as they are
    pc::Out8(0x224, reg);
    pc::Out8(0x225, 0xF8);
  }
  Fill(0x20000, 64, 0);
  ProgramChannel(0x20000, 64);
  Dsp({0x40, 211});
  int64_t start = pc::NowNs();
  Dsp({0xC6, 0x00, 63, 0});
  Unmask();
  for (int block = 0; block < 4; ++block) {
    while (!(pc::pic::Requests(false) & 0x20)) pc::BusyWait(1'000);
    pc::In8(0x22E);
    ProgramChannel(0x20000, 64);
    Unmask();
  }
  pc::BusyWait(1'000'000);
  auto all = Played(start + 1);
  size_t at = 0;
  while (at < all.size() && all[at].Value != 0) ++at;
  ASSERT_LE(at + 256, all.size());
  for (int i = 1; i < 256; ++i) {
    EXPECT_EQ(all[at + i].Value, i % 64);
    // (Times inside a batch come from its start and the rounded rate: within 0.2 us.)
    EXPECT_NEAR(static_cast<double>(all[at + i].TimeNs - all[at + i - 1].TimeNs), 45'000, 200);
  }
}

TEST_F(SbPlayback, SpeakerAndMixerShapeWhatIsHeard) {
  struct Case {
    Model model;
    bool speaker;
    double expected;   // the line's swing for a step from 80h to FFh
    double overshoot;  // the card's low-pass rings up to this much above it
  };
  // Before the 16 the speaker switch mutes; the 16's voice level after reset is -14 dB, the
  // Pro's -11 dB. The bytes stay what was sent in every case. (The 16's steep anti-imaging
  // filter rings the most.)
  for (const Case& c :
       {Case{Model::Sb2, false, 0.0, 1}, Case{Model::Sb2, true, 127 / 128.0, 1.05},
        Case{Model::Sb16, false, 127 / 128.0 * 0.1995, 1.17}, Case{Model::Pro, true, 127 / 128.0 * 0.2818, 1.05}}) {
    Boot(c.model);
    pc::Out8(0x224, 0x30);  // 16: master left/right at full, voice stays at -14 dB
    pc::Out8(0x225, 0xF8);
    pc::Out8(0x224, 0x31);
    pc::Out8(0x225, 0xF8);
    pc::Out8(0x224, 0x22);  // Pro: master at full, voice at its reset -11 dB
    pc::Out8(0x225, 0xFF);
    std::memset(pc::Memory() + 0x20000, 0xFF, 100);
    ProgramChannel(0x20000, 100);
    int64_t start = pc::NowNs();
    Dsp({0x40, 211, static_cast<uint8_t>(c.speaker ? 0xD1 : 0xD3), 0x14, 99, 0});
    Unmask();
    // Six time constants of the card's coupling: the held level is back within 0.25 % of the centre.
    const double tau_ns = 1e9 / (2 * std::numbers::pi * pc::sb::ModelRow(c.model).Analog.CouplingHz);
    const int64_t settled_ns = static_cast<int64_t>(6 * tau_ns);
    pc::BusyWait(settled_ns + 10'000'000);
    EXPECT_EQ(Played(0).back().Value, 0xFF);
    // The coupling (its corner 1.6 Hz to 5 Hz) lets the step sag only a little while the
    // card's low-pass rises.
    float peak = capture.LinePeak(start, start + 6'000'000);
    EXPECT_GE(peak, 0.95 * c.expected) << static_cast<int>(c.model);
    EXPECT_LE(peak, c.overshoot * c.expected + 1e-4) << static_cast<int>(c.model);
    // Long after the block the coupling has taken the held level back to the centre.
    EXPECT_LT(capture.LinePeak(start + settled_ns, start + settled_ns + 10'000'000), 0.01 * c.expected + 1e-4);
  }
}

}  // namespace
