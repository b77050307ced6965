// SPDX-License-Identifier: MIT
// The sequencer: rows and order positions, note triggers, the end of the song, and the
// scheduler that alternates between decoding a row and mixing it.

#include "player_fixture.h"

namespace {

using player_test::Constant;
using player_test::Module;
using player_test::PlayerTest;

// Output byte of one channel at `volume` on sample byte 7Fh, four channels, master volume 64.
uint8_t Level(uint8_t volume) { return static_cast<uint8_t>(((0x8080 + (255 * volume >> 6)) >> 2) & 0xFF); }

class PlayerSequencer : public PlayerTest {
 protected:
  int Steps(int rows) {
    for (int i = 0; i < rows; ++i) {
      player::RowStep();
      player::UpdateChannels();
    }
    return rows;
  }
};

TEST_F(PlayerSequencer, RowsWalkThePatternsOfTheOrderList) {
  Module m;
  m.SongLength = 2;
  m.Orders[0] = 1;
  m.Orders[1] = 0;
  m.Samples = {Constant(500, 0x10, 40), Constant(600, 0x20, 50)};
  m.Samples[1].LoopStartWords = 20;
  m.Samples[1].LoopLengthWords = 30;
  m.SetCell(0, 1, 3, 1, 0);
  m.SetCell(1, 1, 2, 2, 428);
  Prepare(m);  // row 1 of position 1: pattern 1
  EXPECT_EQ(S().Row, 1);
  EXPECT_EQ(S().PlayRow, 1);
  EXPECT_EQ(S().OrderPosition, 1);
  const player::ChannelState& c = Channel(2);
  EXPECT_EQ(c.Route, player::Route::Left);
  EXPECT_EQ(c.CurrentSample, 2);
  EXPECT_EQ(c.Data, S().Samples[2].Data);
  EXPECT_EQ(c.Length, 600);
  EXPECT_EQ(c.Position, 0u);
  EXPECT_EQ(c.Volume, 50);
  EXPECT_EQ(c.Period, 428);
  EXPECT_EQ(c.Step, 24548u);
  EXPECT_EQ(c.LoopStart, 40);
  EXPECT_EQ(c.LoopLength, 60);
  EXPECT_EQ(Channel(3).CurrentSample, 0);

  Steps(64);  // row 1 of position 2: pattern 0
  EXPECT_EQ(S().Row, 1);
  EXPECT_EQ(S().OrderPosition, 2);
  EXPECT_EQ(Channel(3).CurrentSample, 1);
  Steps(64);  // past the song: back to position 1
  EXPECT_EQ(S().OrderPosition, 1);
  EXPECT_EQ(Channel(2).Position, 0u);
}

TEST_F(PlayerSequencer, StereoRoutesChannelsInPairs) {
  Module m;
  m.Tag = "8CHN";
  m.Samples = {Constant(100, 0)};
  for (int ch = 1; ch <= 8; ++ch) m.SetCell(0, 1, ch, 1, 428);
  sound::Driver().Stereo = true;
  Prepare(m);
  const player::Route l = player::Route::Left, r = player::Route::Right;
  const player::Route expected[] = {l, l, r, r, l, l, r, r};
  for (int ch = 1; ch <= 8; ++ch) EXPECT_EQ(Channel(ch).Route, expected[ch - 1]) << ch;
}

// A cell is a note only if it names a sample; a sample number restarts it even at period 0.
TEST_F(PlayerSequencer, OnlyASampleNumberMakesANote) {
  Module m;
  m.Samples = {Constant(3000, 0x10, 40)};
  m.SetCell(0, 1, 1, 1, 428);
  m.SetCell(0, 2, 1, 0, 214);     // period alone
  m.SetCell(0, 3, 1, 1, 0);       // sample at period 0
  m.SetCell(0, 4, 1, 0x21, 214);  // sample number above 31
  Prepare(m);
  S().MasterVolume = 64;
  player::Mixdown();
  const uint32_t moved = Channel(1).Position;
  ASSERT_GT(moved, 0u);
  Steps(1);
  EXPECT_EQ(Channel(1).Step, 24548u);
  EXPECT_EQ(Channel(1).Period, 428);
  EXPECT_EQ(Channel(1).Position, moved);
  EXPECT_EQ(Channel(1).Volume, 40);
  Steps(1);
  EXPECT_EQ(Channel(1).Step, 0u);
  EXPECT_EQ(Channel(1).Position, 0u);
  player::Mixdown();
  EXPECT_EQ(Channel(1).Position, 0u);  // stays on the first byte
  Steps(1);
  EXPECT_EQ(Channel(1).RowSample, 0);
  EXPECT_EQ(Channel(1).CurrentSample, 1);
  EXPECT_EQ(Channel(1).Period, 0);
}

TEST_F(PlayerSequencer, SongLengthZeroLoopsOnTheFirstEntry) {
  Module m;
  m.SongLength = 0;
  m.Orders[0] = 1;
  m.Samples = {Constant(100, 0)};
  m.SetCell(1, 1, 1, 1, 428);
  m.Patterns = 2;
  Prepare(m);
  EXPECT_EQ(S().OrderPosition, 1);
  EXPECT_EQ(Channel(1).CurrentSample, 1);
  Steps(64 * 3);
  EXPECT_EQ(S().OrderPosition, 1);
  EXPECT_EQ(S().Row, 1);
}

int hook_calls = 0;
void CountHook() { ++hook_calls; }

TEST_F(PlayerSequencer, SongEndsWithoutLoopingThroughTheHook) {
  Module m;
  m.Samples = {Constant(3000, 0)};
  m.SetCell(0, 1, 1, 1, 428);
  Prepare(m);
  hook_calls = 0;
  player::SetLoopSong(0);
  player::SetEndOfSongHook(CountHook);
  Steps(63);
  EXPECT_EQ(hook_calls, 0);
  player::Mixdown();
  ASSERT_NE(Channel(1).Position, 0u);
  Steps(1);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_TRUE(S().SongStopped);
  EXPECT_EQ(Channel(1).Position, 0u);  // the row still ran on the pattern that was there
  sound::Driver().RefillRequest = true;
  S().SchedulerPhase = player::Phase::AwaitBlock;
  player::PlayerTick();
  EXPECT_EQ(S().Row, 1);
  EXPECT_TRUE(sound::Driver().RefillRequest);
}

// An order entry naming a pattern that was not loaded plays as an empty pattern.
TEST_F(PlayerSequencer, MissingPatternPlaysEmpty) {
  Module m;
  m.SongLength = 2;
  m.Orders[0] = 0;
  m.Orders[1] = 200;
  m.Samples = {Constant(3000, 0)};
  for (int r = 1; r <= 64; ++r) m.SetCell(0, r, 1, 1, 428);
  Prepare(m);
  Steps(63);
  Steps(1);
  EXPECT_EQ(S().OrderPosition, 2);
  for (uint8_t b : S().PatternBuffer) ASSERT_EQ(b, 0);
  EXPECT_EQ(Channel(1).CurrentSample, 1);
  EXPECT_EQ(Channel(1).Route, player::Route::Left);  // rings on
}

// Positions past the 128 of the order list count as past the end of the song.
TEST_F(PlayerSequencer, SongLengthBeyondTheOrderListLoops) {
  Module m;
  m.SongLength = 200;
  m.Samples = {Constant(100, 0)};
  Prepare(m);
  S().Row = 64;
  S().OrderPosition = 127;
  Steps(1);
  EXPECT_EQ(S().OrderPosition, 128);
  S().Row = 64;
  Steps(1);
  EXPECT_EQ(S().OrderPosition, 1);
}

// Row 1 is mixed into half A at the start. Row 2 goes into B on the first tick, but the
// refill request left by preparation lets the second tick decode row 3 at once, and the
// third tick mixes row 3 into B over row 2: row 2 is never heard.
TEST_F(PlayerSequencer, SchedulerStartsByReplacingRowTwo) {
  Module m;
  m.Samples = {Constant(64, 0x7F)};
  m.SetCell(0, 1, 1, 1, 0, 0xC, 0x10);
  for (int r = 2; r <= 6; ++r) m.SetCell(0, r, 1, 0, 0, 0xC, static_cast<uint8_t>(0x10 * r));
  Prepare(m);
  Start();
  EXPECT_EQ(HalfA()[0], Level(0x10));
  EXPECT_FALSE(sound::Driver().NextBufferA);
  EXPECT_EQ(S().Row, 2);

  player::PlayerTick();  // mixes row 2 into B
  EXPECT_EQ(HalfB()[0], Level(0x20));
  EXPECT_EQ(S().SchedulerPhase, player::Phase::AwaitBlock);
  player::PlayerTick();  // the standing request: row 3
  EXPECT_EQ(S().Row, 3);
  EXPECT_FALSE(sound::Driver().RefillRequest);
  player::PlayerTick();  // row 3 into B, over row 2
  EXPECT_EQ(HalfB()[0], Level(0x30));
  EXPECT_EQ(HalfA()[0], Level(0x10));

  player::PlayerTick();  // the card is still playing A: nothing to do
  player::PlayerTick();
  EXPECT_EQ(S().Row, 3);
  EXPECT_EQ(HalfB()[0], Level(0x30));

  BlockEnds();           // A done, B starts; A is next to fill
  player::PlayerTick();  // row 4
  EXPECT_EQ(S().Row, 4);
  EXPECT_EQ(HalfA()[0], Level(0x10));
  player::PlayerTick();  // row 4 into A
  EXPECT_EQ(HalfA()[0], Level(0x40));
  EXPECT_EQ(HalfB()[0], Level(0x30));
}

TEST_F(PlayerSequencer, BusySchedulerDoesNothing) {
  Module m;
  m.Samples = {Constant(64, 0x7F)};
  Prepare(m);
  Start();
  S().SchedulerBusy = true;
  std::memset(pc::Ptr(sound::Driver().DmaBufferB), 0xAA, 8000);
  player::PlayerTick();
  EXPECT_EQ(HalfB()[0], 0xAA);
  EXPECT_EQ(S().SchedulerPhase, player::Phase::MixNext);
  EXPECT_TRUE(S().SchedulerBusy);
}

// Each row step lowers the master volume by 2 while it is 2 or more.
TEST_F(PlayerSequencer, FadeFromSixtyTwoReachesZeroAfterThirtyOneRows) {
  Module m;
  m.Samples = {Constant(64, 0)};
  Prepare(m);
  Start();
  S().MasterVolume = 62;
  S().FadeOut = true;
  for (int row = 1; row <= 40; ++row) {
    player::PlayerTick();  // mix
    BlockEnds();
    player::PlayerTick();  // row step
    if (row == 30) {
      EXPECT_EQ(S().MasterVolume, 2);
    }
    if (row == 31) {
      EXPECT_EQ(S().MasterVolume, 0);
    }
  }
  EXPECT_EQ(S().MasterVolume, 0);
  S().MasterVolume = 3;
  BlockEnds();
  player::PlayerTick();
  player::PlayerTick();
  EXPECT_EQ(S().MasterVolume, 1);
  player::PlayerTick();
  BlockEnds();
  player::PlayerTick();
  EXPECT_EQ(S().MasterVolume, 1);
}

// The row length a prepared module starts with: speed 6 (54 units) and tempo 125.
TEST_F(PlayerTest, StartTimingAndItsBounds) {
  struct Case {
    uint16_t rate_hz;
    uint16_t unit_samples;
    uint16_t block_length;
  } cases[] = {
      {22222, 44, 2376}, {10000, 20, 1080}, {1000, 2, 108}, {500, 1, 100},  // raised to 100
  };
  for (const Case& c : cases) {
    sound::Driver().MixingRateHz = c.rate_hz;
    S().Speed = 3;
    S().Tempo = 99;
    player::SetStartTiming();
    EXPECT_EQ(S().Speed, 6);
    EXPECT_EQ(S().Tempo, 125);
    EXPECT_EQ(S().RowUnits, 54);
    EXPECT_EQ(S().UnitSamples, c.unit_samples) << c.rate_hz;
    EXPECT_EQ(sound::Driver().BlockLength, c.block_length) << c.rate_hz;
  }
}

}  // namespace
