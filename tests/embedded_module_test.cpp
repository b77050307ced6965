// SPDX-License-Identifier: MIT
// The built-in module: its bytes, the rules of the player it is written for, and the whole song
// played through the player.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "assets/module/embedded_module.h"
#include "player/channel_mixer.h"
#include "player/effects.h"
#include "player/sequencer.h"
#include "player/state.h"
#include "tools/compose/song_render.h"

namespace {

using assets::EmbeddedModule;
using assets::EmbeddedModuleSize;

constexpr uint16_t HeaderBytes = 1084;
constexpr uint16_t PatternBytes = 1024;
constexpr uint16_t SampleHeadersAt = 20;
constexpr uint16_t SampleHeaderBytes = 30;
constexpr uint16_t SongLengthAt = 950;
constexpr uint16_t OrderListAt = 952;
// At 22,222 Hz the step table has no entry for higher periods.
constexpr uint16_t HighestPeriod = 1283;
// A row must outlast two ticks of the mixing clock (50 per second): one to decode, one to mix.
constexpr uint32_t MixingClockHz = 50;

uint16_t Word(uint32_t at) { return static_cast<uint16_t>(EmbeddedModule[at] << 8 | EmbeddedModule[at + 1]); }

struct SampleHeader {
  uint32_t LengthBytes, LoopStartBytes, LoopLengthBytes;
};
SampleHeader Header(int s) {  // s = 1..31
  const uint32_t h = SampleHeadersAt + SampleHeaderBytes * (s - 1);
  return {2u * Word(h + 22), 2u * Word(h + 26), 2u * Word(h + 28)};
}

// The effect commands of every cell the song plays, and the samples it triggers.
struct SongUse {
  std::set<int> Effects;  // command, or 0xE0 | sub-command for E
  std::set<int> Samples;
  std::vector<std::string> Faults;
};

TEST(EmbeddedModule, IsTheCommittedFile) {
  std::ifstream file(MODE13_SOURCE_DIR "/assets/module/intro.mod", std::ios::binary);
  ASSERT_TRUE(file) << "assets/module/intro.mod";
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  ASSERT_EQ(bytes.size(), EmbeddedModuleSize);
  EXPECT_EQ(std::memcmp(bytes.data(), EmbeddedModule, EmbeddedModuleSize), 0);
}

// The player derives the pattern count from the space between the header and the sample data,
// so the patterns stored must be exactly the ones the order list names.
TEST(EmbeddedModule, LayoutHoldsTogether) {
  EXPECT_EQ(std::memcmp(EmbeddedModule + 1080, "M.K.", 4), 0);
  uint32_t sample_bytes = 0;
  for (int s = 1; s <= player::SampleCount; ++s) sample_bytes += Header(s).LengthBytes;
  ASSERT_LT(sample_bytes, EmbeddedModuleSize - HeaderBytes);
  const uint32_t pattern_space = EmbeddedModuleSize - HeaderBytes - sample_bytes;
  EXPECT_EQ(pattern_space % PatternBytes, 0u);
  const uint8_t song_length = EmbeddedModule[SongLengthAt];
  ASSERT_GE(song_length, 1);
  int highest = 0;
  for (int i = 0; i < song_length; ++i) highest = std::max<int>(highest, EmbeddedModule[OrderListAt + i]);
  EXPECT_EQ(pattern_space / PatternBytes, uint32_t(highest) + 1);
}

// Loops are honoured only from 10 bytes up, and only when the end threshold (20 bytes before
// the end) is reached: a loop must start before it and, to loop the same bytes as every other
// player, end there.
TEST(EmbeddedModule, LoopsEndAtTheThreshold) {
  for (int s = 1; s <= player::SampleCount; ++s) {
    const SampleHeader h = Header(s);
    if (h.LengthBytes == 0 || h.LoopLengthBytes <= 2) continue;  // 1 word: no loop
    EXPECT_GE(h.LoopLengthBytes, player::MinLoopBytes) << "sample " << s;
    EXPECT_EQ(h.LoopStartBytes + h.LoopLengthBytes, h.LengthBytes - player::EndThresholdBytes) << "sample " << s;
  }
}

class EmbeddedSong : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    use_ = new SongUse;
    render_ = new compose::SongRender(compose::RenderSong([](const player::State& s) {
      for (int ch = 1; ch <= s.ChannelCount; ++ch) {
        const player::Cell cell = player::DecodeCell(player::CellAt(s.PlayRow, ch));
        const std::string where = "position " + std::to_string(s.OrderPosition) + " row " + std::to_string(s.PlayRow) +
                                  " channel " + std::to_string(ch) + ": ";
        if (cell.Effect == player::effect::Extended) use_->Effects.insert(0xE0 | cell.Param >> 4);
        else if (cell.Effect != 0 || cell.Param != 0) use_->Effects.insert(cell.Effect);
        if (cell.Sample == 0) continue;
        use_->Samples.insert(cell.Sample);
        if (cell.Period > HighestPeriod || player::NoteIndex(cell.Period) < 0)
          use_->Faults.push_back(where + "period " + std::to_string(cell.Period));
        if (s.Samples[cell.Sample].Length < player::EndThresholdBytes)
          use_->Faults.push_back(where + "sample " + std::to_string(cell.Sample) + " is under 20 bytes");
      }
      if (sound::Driver().BlockLength * MixingClockHz <= 2u * sound::Driver().MixingRateHz)
        use_->Faults.push_back("row of " + std::to_string(sound::Driver().BlockLength) + " samples at speed " +
                               std::to_string(s.Speed));
    }));
  }
  static void TearDownTestSuite() {
    delete render_;
    delete use_;
  }
  static compose::SongRender* render_;
  static SongUse* use_;
};
compose::SongRender* EmbeddedSong::render_ = nullptr;
SongUse* EmbeddedSong::use_ = nullptr;

TEST_F(EmbeddedSong, PlaysTwoToThreeMinutesAndComesBackToTheStart) {
  ASSERT_TRUE(render_->Prepared);
  EXPECT_TRUE(render_->Looped);
  const double seconds = double(render_->Output.size()) / render_->RateHz;
  EXPECT_EQ(render_->RateHz, 22222);
  EXPECT_GE(seconds, 120.0);
  EXPECT_LE(seconds, 180.0);
}

// The mixer does not clip: a channel sum of 896 or more wraps the output byte.
TEST_F(EmbeddedSong, NeverWraps) {
  ASSERT_TRUE(render_->Prepared);
  EXPECT_EQ(render_->Wraps, 0u);
}

TEST_F(EmbeddedSong, KeepsThePlayersRules) {
  ASSERT_TRUE(render_->Prepared);
  for (const std::string& fault : use_->Faults) ADD_FAILURE() << fault;
  for (int s : use_->Samples) EXPECT_GE(Header(s).LengthBytes, player::EndThresholdBytes) << "sample " << s;
}

// Every effect the player implements has a place in the song.
TEST_F(EmbeddedSong, UsesEveryEffectOfThePlayer) {
  ASSERT_TRUE(render_->Prepared);
  const int effects[] = {player::effect::SlideUp,        player::effect::SlideDown,      player::effect::SampleOffset,
                         player::effect::PositionJump,   player::effect::SetVolume,      player::effect::PatternBreak,
                         0xE0 | player::effect::NoteCut, player::effect::SetSpeedOrTempo};
  for (int e : effects) EXPECT_TRUE(use_->Effects.count(e)) << "effect " << std::hex << e;
}

}  // namespace
