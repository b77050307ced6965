// SPDX-License-Identifier: MIT
// The row effects, each acting once per row, and the semitone slides.

#include <cstdio>
#include <string>

#include "player/effects.h"
#include "player_fixture.h"

namespace {

using player_test::Constant;
using player_test::Module;
using player_test::PlayerTest;

class PlayerEffects : public PlayerTest {
 protected:
  // Row 1 starts sample 1 (volume 40) at period 428 on channel 1; row 2 holds `effect` alone.
  void PlayEffect(uint8_t effect, uint8_t param) {
    Module m;
    m.SongLength = 3;
    m.Samples = {Constant(3000, 0, 40)};
    m.SetCell(0, 1, 1, 1, 428);
    m.SetCell(0, 2, 1, 0, 0, effect, param);
    Prepare(m);
    player::RowStep();
    player::UpdateChannels();
  }
  static void Step() {
    player::RowStep();
    player::UpdateChannels();
  }
};

// One command on row 2, after a note on row 1: what it leaves in the channel and the song.
struct CommandCase {
  uint8_t effect, param;
  uint8_t volume;
  uint16_t position;  // high 16 bits
  uint16_t row;
  uint16_t order;
};

class PlayerEffectCommand : public PlayerEffects, public testing::WithParamInterface<CommandCase> {};

TEST_P(PlayerEffectCommand, ActsOnceInItsRow) {
  const CommandCase& c = GetParam();
  PlayEffect(c.effect, c.param);
  EXPECT_EQ(Channel(1).Volume, c.volume);
  EXPECT_EQ(Channel(1).Position >> 16, c.position);
  EXPECT_EQ(Channel(1).Position & 0xFFFF, 0u);
  EXPECT_EQ(S().Row, c.row);
  EXPECT_EQ(S().OrderPosition, c.order);
  EXPECT_EQ(Channel(1).Step, 24548u);  // no command here changes the pitch
}

// Unused commands (0, 3-8, A, E other than EC) change nothing; 9 moves the sample position by
// 256 x param; B jumps (B00 to position 0); C sets any volume, above 64 too; D breaks; ECx cuts.
INSTANTIATE_TEST_SUITE_P(Commands, PlayerEffectCommand,
                         testing::Values(CommandCase{0x0, 0x37, 40, 0, 2, 1}, CommandCase{0x3, 0x12, 40, 0, 2, 1},
                                         CommandCase{0x4, 0x12, 40, 0, 2, 1}, CommandCase{0x5, 0x12, 40, 0, 2, 1},
                                         CommandCase{0x6, 0x12, 40, 0, 2, 1}, CommandCase{0x7, 0x12, 40, 0, 2, 1},
                                         CommandCase{0x8, 0x12, 40, 0, 2, 1}, CommandCase{0xA, 0x12, 40, 0, 2, 1},
                                         CommandCase{0x9, 0x04, 40, 1024, 2, 1}, CommandCase{0x9, 0x00, 40, 0, 2, 1},
                                         CommandCase{0x9, 0xFF, 40, 65280, 2, 1}, CommandCase{0xB, 0x02, 40, 0, 64, 2},
                                         CommandCase{0xB, 0x00, 40, 0, 64, 0}, CommandCase{0xC, 0x40, 64, 0, 2, 1},
                                         CommandCase{0xC, 0x80, 128, 0, 2, 1}, CommandCase{0xC, 0x00, 0, 0, 2, 1},
                                         CommandCase{0xD, 0x20, 40, 0, 64, 1}, CommandCase{0xE, 0xC0, 0, 0, 2, 1},
                                         CommandCase{0xE, 0xC7, 0, 0, 2, 1}, CommandCase{0xE, 0x05, 40, 0, 2, 1},
                                         CommandCase{0xE, 0xB3, 40, 0, 2, 1}, CommandCase{0xE, 0xD1, 40, 0, 2, 1},
                                         CommandCase{0xE, 0xF0, 40, 0, 2, 1}),
                         [](const testing::TestParamInfo<CommandCase>& test) {
                           char name[16];
                           std::snprintf(name, sizeof name, "%X%02X", test.param.effect, test.param.param);
                           return std::string(name);
                         });

// Volumes above 64 reach the mixer: C80 doubles the channel's contribution.
TEST_F(PlayerEffects, VolumeAbove64DoublesTheContribution) {
  PlayEffect(0xC, 0x80);
  player::Mixdown();
  EXPECT_EQ(Word(S().LeftAccumulator, 0), 0x8080 + 2 * 128);
}

// B and D on the four channels of one row.
struct JumpAndBreakCase {
  uint8_t effects[4];
  uint8_t params[4];
  uint16_t order;
};

class PlayerJumpAndBreak : public PlayerEffects, public testing::WithParamInterface<JumpAndBreakCase> {};

TEST_P(PlayerJumpAndBreak, InOneRowTheLastJumpWins) {
  const JumpAndBreakCase& c = GetParam();
  Module m;
  m.Samples = {Constant(100, 0)};
  for (int ch = 1; ch <= 4; ++ch) m.SetCell(0, 1, ch, 0, 0, c.effects[ch - 1], c.params[ch - 1]);
  Prepare(m);
  EXPECT_EQ(S().Row, 64);
  EXPECT_EQ(S().OrderPosition, c.order);
}

INSTANTIATE_TEST_SUITE_P(Rows, PlayerJumpAndBreak,
                         testing::Values(JumpAndBreakCase{{0xB, 0xD, 0xB, 0xD}, {2, 0, 5, 0}, 5},
                                         JumpAndBreakCase{{0xD, 0xB, 0xD, 0x0}, {0, 7, 0, 0}, 7},
                                         JumpAndBreakCase{{0xD, 0x0, 0xD, 0x0}, {0, 0, 0, 0}, 1}));  // no B

// D on row 16: the other cells of row 16 still play; the next row is row 1 of the next position.
TEST_F(PlayerEffects, PatternBreakFinishesItsRow) {
  Module m;
  m.SongLength = 2;
  m.Orders[1] = 1;
  m.Samples = {Constant(100, 0), Constant(100, 0, 20)};
  m.SetCell(0, 16, 1, 0, 0, 0xD, 0x10);
  m.SetCell(0, 16, 4, 2, 214);
  m.SetCell(1, 1, 3, 1, 428);
  Prepare(m);
  for (int r = 2; r <= 16; ++r) Step();
  EXPECT_EQ(S().Row, 64);
  EXPECT_EQ(S().PlayRow, 16);
  EXPECT_EQ(Channel(4).CurrentSample, 2);
  EXPECT_EQ(Channel(4).Period, 214);
  Step();
  EXPECT_EQ(S().Row, 1);
  EXPECT_EQ(S().OrderPosition, 2);
  EXPECT_EQ(Channel(3).CurrentSample, 1);
}

// B in the last position goes to the named position + 1 if the song has it, else to 1.
struct LastPositionJumpCase {
  uint8_t param;
  bool loop;
  uint16_t order;
  bool stopped;
};

class PlayerLastPositionJump : public PlayerEffects, public testing::WithParamInterface<LastPositionJumpCase> {};

TEST_P(PlayerLastPositionJump, GoesOnOrEndsTheSong) {
  const LastPositionJumpCase& c = GetParam();
  Module m;
  m.SongLength = 3;
  m.Orders[2] = 1;
  m.Samples = {Constant(100, 0)};
  m.SetCell(1, 1, 1, 0, 0, 0xB, c.param);
  Prepare(m);
  player::SetLoopSong(c.loop ? 1 : 0);
  S().Row = 64;
  S().OrderPosition = 2;
  Step();  // position 3: pattern 1 with the jump
  EXPECT_EQ(S().OrderPosition, c.param);
  Step();
  EXPECT_EQ(S().OrderPosition, c.order);
  EXPECT_EQ(S().SongStopped, c.stopped);
}

INSTANTIATE_TEST_SUITE_P(Jumps, PlayerLastPositionJump,
                         testing::Values(LastPositionJumpCase{1, true, 2, false},
                                         LastPositionJumpCase{5, true, 1, false},
                                         // the song ends; the row still runs and jumps again
                                         LastPositionJumpCase{5, false, 5, true}));

// The worked example: 22,222 Hz, speed 5, period 428, 109 on five rows.
TEST_F(PlayerEffects, SlideUpByNineSemitones) {
  Module m;
  m.Samples = {Constant(3000, 0)};
  m.SetCell(0, 1, 1, 1, 428, 0xF, 5);
  for (int r = 2; r <= 6; ++r) m.SetCell(0, r, 1, 0, 0, 0x1, 9);
  Prepare(m);
  EXPECT_EQ(Channel(1).Step, 24548u);
  Step();
  EXPECT_EQ(Channel(1).SlideUp, 3546);
  EXPECT_EQ(Channel(1).Step, 24548u + 3546u);
  for (int r = 3; r <= 6; ++r) Step();
  EXPECT_EQ(Channel(1).Step, 42278u);
  Step();  // no command: nothing more is added
  EXPECT_EQ(Channel(1).EffectKind, player::RowEffect::None);
  EXPECT_EQ(Channel(1).Step, 42278u);
}

TEST_F(PlayerEffects, SlideDownAndItsOwnValue) {
  Module m;
  m.Samples = {Constant(3000, 0)};
  m.SetCell(0, 1, 1, 1, 428, 0xF, 5);
  m.SetCell(0, 2, 1, 0, 0, 0x1, 9);
  m.SetCell(0, 3, 1, 0, 0, 0x2, 9);
  Prepare(m);
  Step();
  Step();
  // a = entry 20 (26008), b = entry 11 (15464): -10544 / 5 = -2108.8
  EXPECT_EQ(Channel(1).SlideDown, -2109);
  EXPECT_EQ(Channel(1).SlideUp, 3546);  // kept until the next slide up
  EXPECT_EQ(Channel(1).Step, 24548u + 3546u - 2109u);
}

// The slide starts from the channel's previous note, even when its cell starts a new one.
TEST_F(PlayerEffects, SlideMeasuresFromThePreviousNote) {
  Module m;
  m.Samples = {Constant(3000, 0)};
  m.SetCell(0, 1, 1, 1, 428, 0xF, 5);
  m.SetCell(0, 2, 1, 1, 214, 0x1, 9);
  Prepare(m);
  Step();
  EXPECT_EQ(Channel(1).SlideUp, 3546);
  EXPECT_EQ(Channel(1).Step, player::PeriodToStep(214) + 3546u);
}

TEST_F(PlayerEffects, SlideWithoutASampleIsNotApplied) {
  Module m;
  m.Samples = {Constant(100, 0)};
  m.SetCell(0, 2, 1, 0, 0, 0x1, 9);
  Prepare(m);
  S().Speed = 5;
  Channel(1).Period = 428;
  Channel(1).Step = 1000;
  Step();
  EXPECT_EQ(Channel(1).EffectKind, player::RowEffect::SlideUp);
  EXPECT_EQ(Channel(1).SlideUp, 3546);
  EXPECT_EQ(Channel(1).Step, 1000u);
}

// (b - a) / Speed rounds half to even; slides outside the table stop at its ends; a channel
// without a note does not slide; speed 0 puts the whole change on one row.
TEST_F(PlayerTest, SlideChange) {
  struct Case {
    uint8_t speed;
    uint16_t period;
    uint8_t x;
    player::RowEffect kind;
    int32_t change;
  } cases[] = {
      {2, 428, 2, player::RowEffect::SlideUp, 1592},  // 1592.5
      {2, 428, 4, player::RowEffect::SlideUp, 3380},  // 3379.5
      {2, 428, 9, player::RowEffect::SlideUp, 8866},  // 8865.5
      {5, 428, 9, player::RowEffect::SlideUp, 3546},
      {1, 428, 0, player::RowEffect::SlideUp, 0},
      {1, 30, 5, player::RowEffect::SlideUp, 0},  // no note
      {1, 0, 5, player::RowEffect::SlideDown, 0},
      {1, 51, 200, player::RowEffect::SlideUp,
       int32_t(player::StepTable[70 + 13 - 19]) - int32_t(player::StepTable[63 + 13 - 19])},
      {1, 1525, 30, player::RowEffect::SlideDown,
       int32_t(player::StepEntry(2 + 13 - 19)) - int32_t(player::StepEntry(5 + 13 - 19))},
      {0, 428, 9, player::RowEffect::SlideUp, 17731},
  };
  Rate22222();
  for (const Case& c : cases) {
    S().Speed = c.speed;
    EXPECT_EQ(player::SlideChange(c.period, c.x, c.kind), c.change) << c.period << " " << int(c.x);
  }
}

// Fxx below 20h sets the speed, from 20h on the tempo; the row length follows at once.
struct SpeedTempoCase {
  uint8_t param;
  uint8_t speed, tempo;
  uint16_t row_units, unit_samples, block_length;
};

class PlayerSpeedAndTempo : public PlayerTest, public testing::WithParamInterface<SpeedTempoCase> {};

TEST_P(PlayerSpeedAndTempo, SetTheRowLength) {
  const SpeedTempoCase& c = GetParam();
  Module m;
  m.Samples = {Constant(100, 0)};
  m.SetCell(0, 1, 2, 0, 0, 0xF, c.param);
  Prepare(m);  // the row with the command is row 1: its own block already has the new length
  EXPECT_EQ(S().Speed, c.speed);
  EXPECT_EQ(S().Tempo, c.tempo);
  EXPECT_EQ(S().RowUnits, c.row_units);
  EXPECT_EQ(S().UnitSamples, c.unit_samples);
  EXPECT_EQ(sound::Driver().BlockLength, c.block_length);
}

INSTANTIATE_TEST_SUITE_P(Commands, PlayerSpeedAndTempo,
                         testing::Values(SpeedTempoCase{0x05, 5, 125, 50, 44, 2200},
                                         SpeedTempoCase{0x00, 0, 125, 0, 44, 40},       // raised to 40
                                         SpeedTempoCase{0x0F, 15, 125, 150, 44, 4000},  // 6,600 cut to 4000
                                         SpeedTempoCase{0x10, 6, 16, 60, 347, 4000},    // 16 is a tempo
                                         SpeedTempoCase{0x7D, 6, 125, 60, 44, 2640},
                                         SpeedTempoCase{0xFF, 6, 255, 60, 21, 1260}),
                         [](const testing::TestParamInfo<SpeedTempoCase>& test) {
                           char name[8];
                           std::snprintf(name, sizeof name, "F%02X", test.param.param);
                           return std::string(name);
                         });

}  // namespace
