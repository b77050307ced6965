// SPDX-License-Identifier: MIT
// The channel mixer: pitch tables, the unclipped mixdown and the end and loop rules.

#include <cmath>

#include "player/channel_mixer.h"
#include "player_fixture.h"

namespace {

using player::PeriodToStep;
using player::StepTable;
using player_test::PlayerTest;

// A period that equals a table entry belongs to the next note. Entry 24 is 428, so 428 is not
// above it and yields 25, while 429 yields 24. Periods at or below the last entry have no note and
// yield -1.
TEST(PlayerPitch, NoteIndexIsTheFirstEntryBelowThePeriod) {
  struct Case {
    uint16_t period;
    int16_t note;
  } cases[] = {
      {428, 25}, {429, 24}, {405, 25}, {404, 26},
      {1713, 1}, {1712, 2}, {962, 10}, {961, 11},  // no entry between 1078 and 961
      {31, 70},  {30, -1},  {0, -1},   {4095, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(player::NoteIndex(c.period), c.note) << "period " << c.period;
  for (uint16_t p = 405; p <= 428; ++p) EXPECT_EQ(player::NoteIndex(p), 25) << "period " << p;
}

// The rate table's semitone offsets: 8,000, 10,000, 13,333, 16,666 and 22,222 Hz.
TEST_F(PlayerTest, PeriodToStepShiftsByTheRateOffset) {
  // The step is the table entry at note index + 13 - offset. Period 428 has index 25, so offset 1
  // reads entry 37 and offset 19 reads entry 19, which is 24548. A period without a note gives
  // step 0.
  struct Case {
    uint16_t offset;
    uint16_t period;
    uint32_t step;
  } cases[] = {
      {1, 428, StepTable[37]},
      {1, 429, StepTable[36]},
      {5, 428, 55108},
      {5, 429, StepTable[32]},
      {10, 428, StepTable[28]},
      {14, 428, StepTable[24]},
      {19, 428, 24548},
      {19, 429, StepTable[18]},
      {19, 405, 24548},
      {19, 113, StepTable[42]},
      {19, 30, 0},
      {5, 0, 0},
      {1, 1712, StepTable[14]},
      {19, 1283, StepTable[1]},
      {14, 1712, StepTable[1]},
  };
  for (const Case& c : cases) {
    // The offset is state that PeriodToStep reads, so it has to be set before the lookup.
    player::SetRateOffset(c.offset);
    EXPECT_EQ(PeriodToStep(c.period), c.step) << "offset " << c.offset << " period " << c.period;
  }
}

// Entries below 1 (periods above 1283 at 22,222 Hz) come from the octave above, halved.
TEST_F(PlayerTest, LowestNotesKeepTheirPitchAtHighRates) {
  player::SetRateOffset(19);
  // Period 1712 has note index 2, and 2 + 13 - 19 is -4. An octave is 12 entries, so entry 8 is
  // read and halved.
  EXPECT_EQ(PeriodToStep(1712), StepTable[8] / 2);   // entry -4
  EXPECT_EQ(PeriodToStep(1284), StepTable[12] / 2);  // entry 0
  uint32_t previous = 0;
  for (int16_t n = 1; n <= 69; ++n) {
    // One above entry n is the smallest period whose first lower entry is n, so the loop visits
    // every note from 1 to 69 once.
    uint32_t step = PeriodToStep(player::PeriodTable[n] + 1);
    EXPECT_GT(step, previous) << "note " << n;
    // Entry 36 stands for a step of 1.0 in 16.16 fixed point, and 12 entries double it. Halving an
    // entry must stay within the same rounding tolerance as a direct read.
    EXPECT_NEAR(step, 65536 * std::exp2((n + 13 - 19 - 36) / 12.0), 1.5) << "note " << n;
    previous = step;
  }
}

TEST(PlayerPitch, StepTableRows) {
  EXPECT_EQ(StepTable[1], 8679u);
  EXPECT_EQ(StepTable[12], 16384u);
  EXPECT_EQ(StepTable[19], 24548u);
  EXPECT_EQ(StepTable[37], 69433u);
  EXPECT_EQ(StepTable[99], 2493948u);
  // From entry 24 on, the octaves are one below a power of two: entry 24 is 32767 and entry 36 is
  // 65535. Entry 12 is exactly 16384, so the loop starts above it.
  for (int k = 24; k <= 96; k += 12) EXPECT_EQ(StepTable[k], (1u << (13 + k / 12)) - 1) << "entry " << k;
  for (int k = 1; k <= 99; ++k) EXPECT_NEAR(StepTable[k], 65536 * std::exp2((k - 36) / 12.0), 1.5) << "entry " << k;
}

// Gives channels constant samples, so that each output byte of a block has the same value and can
// be worked out by hand. A byte adds (byte ^ 80h) * volume / 64 to its accumulator word: 00h at
// volume 64 adds 128, 7Fh adds 255.
class PlayerMixdown : public PlayerTest {
 protected:
  // Channel ch plays a sample of 2000 equal bytes at step 0.
  void Sound(int ch, uint8_t value, uint8_t volume, player::Route route = player::Route::Left) {
    pc::FarPtr block;
    memory::Allocate(block, 2000);
    std::memset(pc::Ptr(block), value, 2000);
    player::ChannelState& c = Channel(ch);
    c = player::ChannelState{};
    c.Data = block;
    c.Length = 2000;
    c.Volume = volume;
    c.Route = route;
  }
  // A shift of 3 divides the accumulator by 8 instead of 4, so the silent start value 8080h comes
  // out as 1010h, low byte 16.
  void EightChannels() {
    S().ChannelCount = 8;
    S().MixShift = 3;
  }
};

// Output levels of one word, from the accumulators' start at 8080h, the shift and the low byte.
struct LevelCase {
  // Serves both as the failure message and, through CaseName, as the test's name, so it must stay
  // distinct for each case.
  const char* what;
  bool eight;
  std::vector<std::pair<uint8_t, uint8_t>> channels;  // sample byte, volume
  uint8_t master;
  uint8_t out;
};
// Only the low byte of the shifted word is kept. A sum of 895 gives (32896 + 895) / 4 = 20FFh,
// output 255; one more gives 2100h, output 0. The master volume then scales that byte by volume /
// 64.
const LevelCase LevelCases[] = {
    {"silence", false, {}, 64, 32},
    {"four channels at 64 on zero samples", false, {{0, 64}, {0, 64}, {0, 64}, {0, 64}}, 64, 160},
    {"a sum of 895", false, {{0x7F, 64}, {0x7F, 64}, {0x7F, 64}, {0x02, 64}}, 64, 255},
    {"a sum of 896 wraps", false, {{0x7F, 64}, {0x7F, 64}, {0x7F, 64}, {0x03, 64}}, 64, 0},
    {"volume 128 doubles", false, {{0x10, 128}}, 64, (0x8080 + 2 * 0x90) / 4 & 0xFF},
    {"master volume 0", false, {{0x7F, 255}, {0x40, 64}}, 0, 0},
    {"master volume 63", false, {}, 63, 32 * 63 / 64},
    {"eight channels silent", true, {}, 64, 16},
    {"eight channels, a sum of 1919",
     true,
     {{0x7F, 64}, {0x7F, 64}, {0x7F, 64}, {0x7F, 64}, {0x7F, 64}, {0x7F, 64}, {0x7F, 64}, {0x06, 64}},
     64,
     255},
    {"eight channels, a sum of 1920 wraps",
     true,
     {{0x7F, 64}, {0x7F, 64}, {0x7F, 64}, {0x7F, 64}, {0x7F, 64}, {0x7F, 64}, {0x7F, 64}, {0x07, 64}},
     64,
     0},
};

class PlayerMixdownLevel : public PlayerMixdown, public testing::WithParamInterface<LevelCase> {};

TEST_P(PlayerMixdownLevel, OfEveryByte) {
  const LevelCase& c = GetParam();
  if (c.eight) EightChannels();
  // Channels are numbered from 1, while the case's list starts at 0.
  for (size_t i = 0; i < c.channels.size(); ++i) Sound(int(i) + 1, c.channels[i].first, c.channels[i].second);
  S().MasterVolume = c.master;
  sound::Driver().BlockLength = 100;
  player::MixdownMono();
  for (int k = 0; k < 100; ++k) ASSERT_EQ(HalfA()[k], c.out) << c.what << ", byte " << k;
}

INSTANTIATE_TEST_SUITE_P(Levels, PlayerMixdownLevel, testing::ValuesIn(LevelCases),
                         [](const testing::TestParamInfo<LevelCase>& test) {
                           // GoogleTest accepts only letters, digits and underscores in parameter
                           // names, so the free text has to be converted.
                           return player_test::CaseName(test.param.what);
                         });

// Both halves are filled with AAh, which differs from the silence level 32. A byte still at AAh
// was therefore not written: the block must stop after 300 bytes and leave the other half alone.
TEST_F(PlayerMixdown, FillsTheHalfNamedByNextBufferA) {
  std::memset(pc::Ptr(sound::Driver().DmaBufferA), 0xAA, 8000);
  std::memset(pc::Ptr(sound::Driver().DmaBufferB), 0xAA, 8000);
  S().MasterVolume = 64;
  sound::Driver().BlockLength = 300;
  sound::Driver().NextBufferA = false;
  player::MixdownMono();
  EXPECT_EQ(HalfB()[0], 32);
  EXPECT_EQ(HalfB()[299], 32);
  EXPECT_EQ(HalfB()[300], 0xAA);
  EXPECT_EQ(HalfA()[0], 0xAA);
}

// BlockLength counts samples per side, so 50 samples fill 100 bytes, left first. The sides are
// summed separately: 128 on the left comes out as 64, 255 on the right as 95.
TEST_F(PlayerMixdown, StereoInterleavesLeftAndRight) {
  Sound(1, 0x00, 64, player::Route::Left);   // +128 left
  Sound(3, 0x7F, 64, player::Route::Right);  // +255 right
  S().MasterVolume = 64;
  sound::Driver().BlockLength = 50;
  player::MixdownStereo();
  for (int k = 0; k < 50; ++k) {
    ASSERT_EQ(HalfA()[2 * k], (0x8080 + 128) / 4 & 0xFF);
    ASSERT_EQ(HalfA()[2 * k + 1], (0x8080 + 255) / 4 & 0xFF);
  }
}

// A block never runs past the 4000 words of the accumulators, whatever BlockLength says.
TEST_F(PlayerMixdown, BlockStopsAtTheAccumulatorsCapacity) {
  std::memset(pc::Ptr(sound::Driver().DmaBufferA), 0xAA, 8000);
  S().MasterVolume = 64;
  sound::Driver().BlockLength = 5000;
  player::MixdownStereo();
  // 4000 stereo samples take two bytes each, so the last one written is byte 7999; in mono it is
  // byte 3999.
  EXPECT_EQ(HalfA()[7999], 32);
  player::MixdownMono();
  EXPECT_EQ(HalfA()[3999], 32);
}

class PlayerEnds : public PlayerTest {
 protected:
  // Sample byte i is i mod 100, so that its contribution at volume 64 is 128 + i mod 100.
  void Play(uint16_t length, uint16_t loop_start, uint16_t loop_length, uint32_t step = 0x10000,
            uint32_t position = 0) {
    memory::Allocate(block_, length);
    // Values stay below 100, so flipping the top bit is the same as adding 128, and volume 64
    // cancels the division by 64. That makes the byte readable from the accumulator.
    for (uint16_t i = 0; i < length; ++i) pc::Ptr(block_)[i] = static_cast<uint8_t>(i % 100);
    player::ChannelState& c = Channel(1);
    c.Data = block_;
    c.Length = length;
    c.LoopStart = loop_start;
    c.LoopLength = loop_length;
    c.Step = step;
    c.Position = position;
    c.Volume = 64;
    c.Route = player::Route::Left;
  }
  // What sample byte word k holds, or -1 for nothing.
  int ByteAt(int k) {
    // Even a byte of 0 adds 128, so a word still at 8080h can only mean that nothing was mixed
    // there. A word of 8080h + 133 reads back as byte 5.
    return Word(S().LeftAccumulator, k) == 0x8080 ? -1 : Word(S().LeftAccumulator, k) - 0x8080 - 128;
  }
  // Clears all 4000 words to 8080h but leaves the channel alone, so a second call continues from
  // the position and route the first one left.
  void Mix(uint16_t count) {
    std::memset(pc::Ptr(S().LeftAccumulator), 0x80, 8000);
    player::MixChannel(1, count);
  }
  pc::FarPtr block_;
};

// The end threshold is the length less 20, here 980. Reaching it without a usable loop silences
// the channel and zeroes its volume, so the later mix adds nothing.
TEST_F(PlayerEnds, SampleWithoutLoopIsSilentAfterItsEndThreshold) {
  Play(1000, 0, 2);  // a loop of 2 bytes is no loop
  Mix(1200);
  EXPECT_EQ(ByteAt(0), 0);
  EXPECT_EQ(ByteAt(979), 979 % 100);
  EXPECT_EQ(ByteAt(980), -1);
  EXPECT_EQ(ByteAt(1199), -1);
  EXPECT_EQ(Channel(1).Route, player::Route::Silent);
  EXPECT_EQ(Channel(1).Volume, 0);
  Mix(100);
  EXPECT_EQ(ByteAt(0), -1);
}

// The loop length only decides whether the loop counts, at 10 bytes or more; it does not set where
// the loop ends. Bytes 100 to 979 repeat, 880 samples a pass, so the jumps come at samples 980 and
// 1860. The remaining 140 samples leave the position at 240.
TEST_F(PlayerEnds, LoopOfTenBytesJumpsBackAtTheThresholdOnly) {
  Play(1000, 100, 10);  // the loop ends at 110, long before the threshold
  Mix(2000);
  EXPECT_EQ(ByteAt(500), 500 % 100);
  EXPECT_EQ(ByteAt(979), 979 % 100);
  EXPECT_EQ(ByteAt(980), 100 % 100);
  EXPECT_EQ(ByteAt(981), 101 % 100);
  EXPECT_EQ(ByteAt(980 + 879), 979 % 100);
  EXPECT_EQ(ByteAt(980 + 880), 100 % 100);  // and again
  EXPECT_EQ(ByteAt(1999), (100 + 139) % 100);
  EXPECT_EQ(Channel(1).Route, player::Route::Left);
  EXPECT_EQ(Channel(1).Position >> 16, 100 + 140u);
}

// Only the whole part of the position is replaced by the loop start. Dropping the half byte would
// put the next sample at 101.75 and read byte 101 instead of 102.
TEST_F(PlayerEnds, LoopJumpKeepsThePositionsFraction) {
  Play(1000, 100, 10, 0x1C000, 0x8000);  // 1.75 per sample from 0.5: 980.5 at sample 560
  Mix(562);
  EXPECT_EQ(ByteAt(559), 978 % 100);
  EXPECT_EQ(ByteAt(560), 100 % 100);  // 100.5
  EXPECT_EQ(ByteAt(561), 102 % 100);  // 102.25
}

TEST_F(PlayerEnds, StepZeroStaysOnOneByte) {
  Play(1000, 0, 0, 0, 0x00050000);
  Mix(500);
  EXPECT_EQ(ByteAt(0), 5);
  EXPECT_EQ(ByteAt(499), 5);
}

// The threshold is tested before a sample is read, so a position already past 980 never sounds
// byte 990, even on the first sample.
TEST_F(PlayerEnds, OffsetAtOrBeyondTheThresholdEndsOrLoopsAtOnce) {
  Play(1000, 0, 2, 0x10000, 990u << 16);
  Mix(10);
  EXPECT_EQ(ByteAt(0), -1);
  Play(1000, 40, 20, 0x10000, 990u << 16);
  Mix(10);
  EXPECT_EQ(ByteAt(0), 40);
  EXPECT_EQ(ByteAt(1), 41);
}

// Samples under 20 bytes would wrap the threshold; they end at once instead.
TEST_F(PlayerEnds, SampleShorterThanTwentyBytesIsSilent) {
  // The loop length of 18 would count as a loop, so silence here shows that the short length
  // decides first.
  Play(18, 0, 18);
  Mix(100);
  EXPECT_EQ(ByteAt(0), -1);
  EXPECT_EQ(Channel(1).Route, player::Route::Silent);
}

// A loop starting past the sample's last byte would read outside it: the sample plays once.
TEST_F(PlayerEnds, LoopStartingBeyondTheSampleIsNoLoop) {
  Play(1000, 1000, 200);
  Mix(1000);
  EXPECT_EQ(ByteAt(979), 79);
  EXPECT_EQ(ByteAt(980), -1);
  // A loop start inside the last 20 bytes is kept: that byte repeats.
  Play(1000, 990, 10);
  Mix(1000);
  // After the jump to 990 the position moves to 991, again past 980, so each following sample
  // jumps back to the same byte.
  EXPECT_EQ(ByteAt(980), 90);
  EXPECT_EQ(ByteAt(999), 90);
}

}  // namespace

// The mixer skips the end test where it cannot fire and adds all channels of an accumulator
// in one pass. Against the rule taken literally, sample by sample and channel by channel, on
// random channels: short and long samples, loops that are kept or not, loop starts inside the
// last 20 bytes, steps from 0 to ones that wrap the position, stereo routes. Every version of
// the mixer's inner loop this processor runs.
TEST_F(PlayerTest, MixdownMatchesThePerSampleRule) {
  // The reference: one channel, one sample at a time, working on its own copy of the channel
  // state. Its data index stays in range because the position is either below the threshold or has
  // just been set to a loop start inside the sample.
  struct Literal {
    player::ChannelState c;
    void Mix(uint8_t* words, const uint8_t* data, uint16_t count) {
      for (uint16_t k = 0; k < count; ++k) {
        if (c.Route == player::Route::Silent) return;
        uint16_t p = static_cast<uint16_t>(c.Position >> 16), e = static_cast<uint16_t>(c.Length - 20);
        if (p >= e) {
          if (c.LoopLength < 10) {
            c.Route = player::Route::Silent;
            c.Volume = 0;
            return;
          }
          // The new position is not tested again before the read, which is why a loop start inside
          // the last 20 bytes still sounds once per jump.
          c.Position = (uint32_t{c.LoopStart} << 16) | (c.Position & 0xFFFF);
        }
        uint16_t w;
        std::memcpy(&w, words + 2 * k, 2);
        w = static_cast<uint16_t>(w + (((data[c.Position >> 16] ^ 0x80u) * c.Volume) >> 6));
        std::memcpy(words + 2 * k, &w, 2);
        // The addition wraps at 32 bits. Steps from FFFF0000h up therefore move backwards, and
        // going below 0 lands on a huge position that the next threshold test catches.
        c.Position += c.Step;
      }
    }
  };
  // Puts the mixer path back in its destructor, because a failed ASSERT returns from the test at
  // once and would otherwise leave another path active for later tests.
  struct Restore {
    const player::MixerPath& path = player::ActiveMixerPath();
    ~Restore() { player::UseMixerPath(path); }
  } restore;
  for (const player::MixerPath& path : player::MixerPaths()) {
    if (!path.Supported()) continue;
    SCOPED_TRACE(path.Name);
    player::UseMixerPath(path);
    // Restarting the seed for each path gives all of them the same 300 rounds, so the results can
    // be compared.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
      // The low bits of such a generator repeat quickly, so the lowest 8 are dropped. The result
      // is below n and also below 2^24; n must not be 0.
      seed = seed * 1664525u + 1013904223u;
      return (seed >> 8) % n;
    };
    for (int round = 0; round < 300; ++round) {
      SetUp();
      const bool stereo = next(2) == 1;
      S().MasterVolume = static_cast<uint8_t>(next(256));
      sound::Driver().BlockLength = static_cast<uint16_t>(1 + next(4000));
      Literal literal[5];
      std::vector<uint8_t> data[5];
      for (int ch = 1; ch <= 4; ++ch) {
        player::ChannelState& c = Channel(ch);
        // Lengths run from 20 to 79 or from 20 to 3019. At least 20 keeps the reference's
        // threshold from wrapping; at exactly 20 it is 0 and the channel ends or loops at once.
        c.Length = static_cast<uint16_t>(20 + next(next(2) ? 3000 : 60));
        data[ch].resize(c.Length);
        for (uint8_t& b : data[ch]) b = static_cast<uint8_t>(next(256));
        memory::Allocate(c.Data, c.Length);
        std::memcpy(pc::Ptr(c.Data), data[ch].data(), c.Length);
        c.LoopLength = static_cast<uint16_t>(next(3) == 0 ? 2 : 10 + next(200));
        c.LoopStart = static_cast<uint16_t>(next(c.Length));
        // Both random entries are drawn whichever step is chosen, so the choice does not shift the
        // rest of the random sequence.
        const uint32_t steps[] = {0, 0x4000, 0x10000, 0x2A000, next(0x60000), 0xFFFF0000u + next(0x10000)};
        c.Step = steps[next(6)];
        c.Position = next(uint32_t{c.Length} << 16);
        if (next(2) == 0) c.Position &= 0xFFFF0000u;  // on a whole byte
        c.Volume = static_cast<uint8_t>(next(256));
        const player::Route routes[] = {player::Route::Silent, player::Route::Left, player::Route::Right};
        // In mono a channel is silent or left, never right, since only the left sums are compared
        // there.
        c.Route = stereo ? routes[next(3)] : routes[next(3) == 0 ? 0 : 1];
        // The copy must be taken after the last field is set and before the mixdown advances the
        // real channel.
        literal[ch].c = c;
      }
      std::vector<uint8_t> left(8000, 0x80), right(8000, 0x80);
      const uint16_t count = sound::Driver().BlockLength;
      for (int ch = 1; ch <= 4; ++ch) {
        uint8_t* words = literal[ch].c.Route == player::Route::Right ? right.data() : left.data();
        literal[ch].Mix(words, data[ch].data(), count);
      }
      if (stereo) player::MixdownStereo();
      else player::MixdownMono();
      for (uint16_t k = 0; k < count; ++k) {
        auto out = [&](const std::vector<uint8_t>& words) {
          uint16_t w;
          std::memcpy(&w, words.data() + 2 * k, 2);
          // The cast drops the high bits as the output byte does: a level of 160 at master volume
          // 128 gives 320, stored as 64.
          return static_cast<uint8_t>(((w >> 2) & 0xFF) * S().MasterVolume >> 6);
        };
        if (stereo) {
          ASSERT_EQ(HalfA()[2 * k], out(left)) << "round " << round << " sample " << k;
          ASSERT_EQ(HalfA()[2 * k + 1], out(right)) << "round " << round << " sample " << k;
        } else {
          ASSERT_EQ(HalfA()[k], out(left)) << "round " << round << " sample " << k;
        }
      }
      // The next block starts from this state, so a path with matching output but a different
      // position, route or volume would drift apart later.
      for (int ch = 1; ch <= 4; ++ch) {
        ASSERT_EQ(Channel(ch).Position, literal[ch].c.Position) << "round " << round << " channel " << ch;
        ASSERT_EQ(Channel(ch).Route, literal[ch].c.Route) << "round " << round << " channel " << ch;
        ASSERT_EQ(Channel(ch).Volume, literal[ch].c.Volume) << "round " << round << " channel " << ch;
      }
    }
  }
}
