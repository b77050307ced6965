// SPDX-License-Identifier: MIT
#pragma once
// Small modules built in code, and a fixture that boots the simulated PC with its memory
// manager and the player's start-up step, for the player's tests.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "memory/allocation.h"
#include "pc/address_space.h"
#include "pc/machine.h"
#include "player/channel_mixer.h"
#include "player/control.h"
#include "player/loader.h"
#include "player/sequencer.h"
#include "player/state.h"
#include "sound/driver_state.h"

namespace player_test {

// A parameterised test's name from the words of its case: letters and digits kept, spaces as
// underscores, anything else dropped ("none" when nothing is left).
inline std::string CaseName(const char* words) {
  std::string name;
  for (const char* w = words; *w; ++w)
    if (std::isalnum(static_cast<unsigned char>(*w))) name += *w;
    else if (*w == ' ') name += '_';
  return name.empty() ? "none" : name;
}

struct Sample {
  std::vector<uint8_t> Data;  // signed 8-bit values as bytes; the length in words is size / 2
  uint8_t Volume = 64;
  uint16_t LoopStartWords = 0;
  uint16_t LoopLengthWords = 1;
  uint8_t Finetune = 0;  // byte 24 of the sample's header, which the player ignores
};

// A module image of either layout. Tag "" gives the 15-sample layout.
struct Module {
  std::string Tag = "M.K.";
  int Patterns = 1;
  uint8_t SongLength = 1;
  uint8_t RestartByte = 0x7F;  // after the song length, ignored
  uint8_t Orders[128] = {};
  std::vector<Sample> Samples;       // samples 1, 2, ...
  std::vector<uint8_t> PatternData;  // grown by SetCell

  bool FifteenSamples() const { return Tag.empty(); }
  int Channels() const { return Tag == "8CHN" ? 8 : 4; }
  size_t PatternSize() const { return 64u * Channels() * 4u; }
  size_t HeaderSize() const { return FifteenSamples() ? 600 : 1084; }

  // Cell of `row` (1..64) and `ch` (1..8) in `pattern`.
  void SetCell(int pattern, int row, int ch, uint8_t sample, uint16_t period, uint8_t effect = 0, uint8_t param = 0) {
    if (pattern >= Patterns) Patterns = pattern + 1;
    PatternData.resize(Patterns * PatternSize());
    uint8_t* c = &PatternData[pattern * PatternSize() + (row - 1) * Channels() * 4u + (ch - 1) * 4u];
    c[0] = static_cast<uint8_t>((sample & 0xF0) | ((period >> 8) & 0x0F));
    c[1] = static_cast<uint8_t>(period & 0xFF);
    c[2] = static_cast<uint8_t>(((sample & 0x0F) << 4) | (effect & 0x0F));
    c[3] = param;
  }

  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> bytes(HeaderSize(), 0);
    std::memcpy(bytes.data(), "test module", 11);
    const size_t sample_headers = FifteenSamples() ? 15 : 31;
    for (size_t s = 0; s < Samples.size() && s < sample_headers; ++s) {
      uint8_t* h = &bytes[20 + 30 * s];
      const Sample& smp = Samples[s];
      h[0] = static_cast<uint8_t>('a' + s);
      uint16_t words = static_cast<uint16_t>(smp.Data.size() / 2);
      h[22] = static_cast<uint8_t>(words >> 8);
      h[23] = static_cast<uint8_t>(words);
      h[24] = smp.Finetune;
      h[25] = smp.Volume;
      h[26] = static_cast<uint8_t>(smp.LoopStartWords >> 8);
      h[27] = static_cast<uint8_t>(smp.LoopStartWords);
      h[28] = static_cast<uint8_t>(smp.LoopLengthWords >> 8);
      h[29] = static_cast<uint8_t>(smp.LoopLengthWords);
    }
    const size_t song_at = FifteenSamples() ? 470 : 950;
    bytes[song_at] = SongLength;
    bytes[song_at + 1] = RestartByte;
    std::memcpy(&bytes[song_at + 2], Orders, 128);
    if (!FifteenSamples()) std::memcpy(&bytes[1080], Tag.data(), 4);
    std::vector<uint8_t> patterns = PatternData;
    patterns.resize(Patterns * PatternSize());
    bytes.insert(bytes.end(), patterns.begin(), patterns.end());
    for (const Sample& smp : Samples)
      bytes.insert(bytes.end(), smp.Data.begin(), smp.Data.begin() + smp.Data.size() / 2 * 2);
    return bytes;
  }
};

// `bytes` sample bytes all holding `value`.
inline Sample Constant(size_t bytes, uint8_t value, uint8_t volume = 64) {
  return Sample{std::vector<uint8_t>(bytes, value), volume};
}

// A module of one pattern whose rows each name sample 1, a looped constant level, so that each
// block of playback holds a known level.
inline std::vector<uint8_t> SteadyModule() {
  Module m;
  m.Samples.push_back(Constant(4000, 0x40));
  m.Samples[0].LoopStartWords = 0;
  m.Samples[0].LoopLengthWords = 2000;
  for (int row = 1; row <= 64; ++row) m.SetCell(0, row, 1, 1, 428);
  return m.Build();
}

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::Boot(pc::MachineConfig{});
    memory::Init();
    sound::Driver() = sound::SbDriverState{};
    player::Init();
  }

  bool Load(const std::vector<uint8_t>& bytes) {
    image_ = bytes;
    player::OpenSource(image_.data(), static_cast<uint16_t>(image_.size()));
    return player::LoadModule();
  }

  // What preparing a module does on the player's side, at 22,222 Hz: load, leave a refill
  // request standing, the start timing, and row 1 decoded. False when the module is refused.
  bool PrepareBytes(const std::vector<uint8_t>& bytes) {
    player::ResetPlayer();
    if (!Load(bytes)) return false;
    S().ModuleLoaded = true;
    sound::Driver().RefillRequest = true;
    Rate22222();
    player::SetStartTiming();
    player::RowStep();
    player::UpdateChannels();
    return true;
  }
  void Prepare(const Module& m) { ASSERT_TRUE(PrepareBytes(m.Build())); }

  // What starting playback does on the player's side: row 1 mixed into the half named by
  // NextBufferA (A) and that half handed to the card, then row 2 decoded.
  void Start() {
    S().MasterVolume = 64;
    player::Mixdown();
    sound::Driver().NextBufferA = !sound::Driver().NextBufferA;
    S().SchedulerPhase = player::Phase::MixNext;
    player::RowStep();
    player::UpdateChannels();
  }

  // The card's interrupt at the end of a block: the other half starts, the halves flip.
  static void BlockEnds() {
    sound::Driver().NextBufferA = !sound::Driver().NextBufferA;
    sound::Driver().RefillRequest = true;
  }

  // The rate the intro plays at: 22,222 Hz.
  static void Rate22222() {
    player::SetRateOffset(19);
    player::SetUnitSamples(44);
    sound::Driver().MixingRateHz = 22222;
  }

  static player::State& S() { return player::Current(); }
  static player::ChannelState& Channel(int ch) { return player::Current().Channels[ch]; }
  static const uint8_t* HalfA() { return pc::Ptr(sound::Driver().DmaBufferA); }
  static const uint8_t* HalfB() { return pc::Ptr(sound::Driver().DmaBufferB); }

  // Word k of an accumulator.
  static uint16_t Word(pc::FarPtr accumulator, int k) {
    uint16_t w;
    std::memcpy(&w, pc::Ptr(accumulator) + 2 * k, 2);
    return w;
  }

  std::vector<uint8_t> image_;
};

}  // namespace player_test
