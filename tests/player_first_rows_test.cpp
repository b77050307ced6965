// SPDX-License-Identifier: MIT
// The first rows of a song, whatever their speed: the scheduler on its 50 Hz clock and the
// card's halves on theirs, run against each other on a time line. Whenever the card starts a
// half that the player has mixed, it plays it at the length the row was mixed with, and every
// row from row 3 on (row 2 too, unless row 3 replaced it before it was heard) is played, once
// and in order.

#include <map>
#include <string>
#include <vector>

#include "player_fixture.h"

namespace {

using player_test::Constant;
using player_test::Module;
using player_test::PlayerTest;

struct FirstRowsCase {
  const char* What;
  uint8_t FirstSpeed;  // effect F on row 1
  int FirstTickUs;     // the mixing clock's first tick after the start, within its 20 ms
};

class FirstRows : public PlayerTest, public ::testing::WithParamInterface<FirstRowsCase> {};

TEST_P(FirstRows, ArePlayedAtTheLengthTheyWereMixedWith) {
  const FirstRowsCase& c = GetParam();
  Module m;
  m.Samples = {Constant(64, 0x7F)};
  // Row 1 at the case's speed, then rows of their own lengths: 6, 9, 4, 7 ... (22,222 Hz:
  // 440 samples, about one tick, per unit of speed).
  const uint8_t speeds[] = {6, 9, 4, 7, 5, 8, 3, 6};
  m.SetCell(0, 1, 1, 1, 428, 0xF, c.FirstSpeed);
  for (int r = 2; r <= 20; ++r) m.SetCell(0, r, 1, 0, 0, 0xF, speeds[(r - 2) % 8]);
  Prepare(m);

  struct Mixed {
    int Row = 0;
    uint16_t Length = 0;
  };
  std::map<bool, Mixed> halves;  // what each half holds, by NextBufferA's name for it
  const uint16_t first_length = sound::Driver().BlockLength;
  halves[sound::Driver().NextBufferA] = {S().PlayRow, first_length};
  Start();  // row 1 handed to the card, row 2 decoded
  std::vector<int> played = {1};

  constexpr int64_t SampleNs = 45'000, TickNs = 20'000'000;
  int64_t block_end = int64_t{first_length} * SampleNs, tick = int64_t{c.FirstTickUs} * 1000;
  bool started_mixed = true;  // the half playing now was mixed since it was last started
  std::map<bool, bool> fresh = {{true, false}, {false, false}};
  while (played.size() < 12) {
    if (tick < block_end) {
      player::Phase before = S().SchedulerPhase;
      player::PlayerTick();
      if (before == player::Phase::MixNext && S().SchedulerPhase == player::Phase::AwaitBlock) {
        halves[sound::Driver().NextBufferA] = {S().PlayRow, sound::Driver().BlockLength};
        fresh[sound::Driver().NextBufferA] = true;
      }
      tick += TickNs;
      continue;
    }
    // The card's interrupt: the half NextBufferA names starts at BlockLength.
    const bool half = sound::Driver().NextBufferA;
    const uint16_t length = sound::Driver().BlockLength;
    started_mixed = fresh[half];
    fresh[half] = false;
    if (started_mixed) {
      EXPECT_EQ(length, halves[half].Length) << c.What << ": row " << halves[half].Row << " mixed at "
                                             << halves[half].Length << " samples, played at " << length;
      played.push_back(halves[half].Row);
    }
    BlockEnds();
    block_end += int64_t{length} * SampleNs;
  }
  // 1, then 2 or straight 3, then every row after.
  std::string rows;
  for (int r : played) rows += std::to_string(r) + " ";
  size_t at = played[1] == 2 ? 2 : 1;
  for (int row = 3; at < played.size(); ++at, ++row) ASSERT_EQ(played[at], row) << c.What << ": played " << rows;
}

INSTANTIATE_TEST_SUITE_P(Speeds, FirstRows,
                         ::testing::Values(
                             // Speed 1: 440 samples, the card done with row 1 before the second tick (or the first).
                             FirstRowsCase{"speed 1, first tick at 1 ms", 1, 1'000},
                             FirstRowsCase{"speed 1, first tick at 19.9 ms", 1, 19'900},
                             // Speed 2: 880 samples, the card done with row 1 after row 3 is decoded, before its mix.
                             FirstRowsCase{"speed 2, first tick at 1 ms", 2, 1'000},
                             FirstRowsCase{"speed 2, first tick at 10 ms", 2, 10'000},
                             FirstRowsCase{"speed 2, first tick at 19.5 ms", 2, 19'500},
                             // Speed 3: 1,320 samples, on either side of row 3's mix.
                             FirstRowsCase{"speed 3, first tick at 1 ms", 3, 1'000},
                             FirstRowsCase{"speed 3, first tick at 19.5 ms", 3, 19'500},
                             FirstRowsCase{"speed 3, first tick at 19.9 ms", 3, 19'900},
                             // The start speed's 2,376 samples: row 2 replaced, as ever.
                             FirstRowsCase{"speed 6, first tick at 10 ms", 6, 10'000}),
                         [](const ::testing::TestParamInfo<FirstRowsCase>& p) {
                           std::string name;
                           for (const char* ch = p.param.What; *ch; ++ch)
                             name += std::isalnum(static_cast<unsigned char>(*ch)) ? *ch : '_';
                           return name;
                         });

}  // namespace
