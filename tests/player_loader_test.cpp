// SPDX-License-Identifier: MIT
// The module loader on modules built in code: both layouts, the tags, where patterns and
// samples end up, and the modules it refuses.

#include <string>

#include "pc/dos.h"
#include "player/sequencer.h"
#include "player_fixture.h"

namespace {

using player_test::Constant;
using player_test::Module;
using player_test::PlayerTest;

TEST(PlayerCell, Decoding) {
  struct Case {
    uint8_t bytes[4];
    uint8_t sample;
    uint16_t period;
    uint8_t effect, param;
  } cases[] = {
      {{0x00, 0x00, 0x00, 0x00}, 0, 0, 0, 0},
      {{0x01, 0xAC, 0x10, 0x00}, 1, 428, 0, 0},
      {{0x10, 0x71, 0xFC, 0x40}, 31, 113, 0xC, 0x40},
      {{0xEF, 0xFF, 0x3B, 0x07}, 0xE3, 0xFFF, 0xB, 7},  // numbers beyond 31 decode as they stand
      {{0x00, 0x00, 0x0F, 0xFF}, 0, 0, 0xF, 0xFF},
  };
  for (const Case& c : cases) {
    player::Cell cell = player::DecodeCell(c.bytes);
    EXPECT_EQ(cell.Sample, c.sample);
    EXPECT_EQ(cell.Period, c.period);
    EXPECT_EQ(cell.Effect, c.effect);
    EXPECT_EQ(cell.Param, c.param);
  }
}

// Every tag with its layout; cells land in 32-byte rows whatever the channel count.
struct TagCase {
  const char* tag;
  uint8_t channels;
  uint16_t file_pattern;
  uint8_t shift;
};
const TagCase TagCases[] = {
    {"M.K.", 4, 1024, 2}, {"FLT4", 4, 1024, 2}, {"8CHN", 8, 2048, 3}, {"", 4, 1024, 2},  // no tag: the 15-sample layout
};

class PlayerTag : public PlayerTest, public testing::WithParamInterface<TagCase> {};

TEST_P(PlayerTag, ChoosesLayoutAndChannels) {
  const TagCase& c = GetParam();
  Module m;
  m.Tag = c.tag;
  m.Patterns = m.FifteenSamples() ? 3 : 2;  // the older layout stores one less
  m.SongLength = 3;
  m.Orders[0] = 1;
  m.Orders[1] = 0;
  m.Orders[2] = 1;
  m.Orders[127] = 9;  // beyond the song: loaded as stored
  m.Samples = {Constant(40, 0x11, 48), Constant(100, 0x22, 64)};
  m.Samples[1].LoopStartWords = 5;
  m.Samples[1].LoopLengthWords = 1;
  m.SetCell(1, 2, c.channels, 2, 428, 0xC, 0x20);
  m.SetCell(0, 64, 1, 1, 113);
  ASSERT_TRUE(Load(m.Build())) << c.tag;
  const player::State& s = S();
  EXPECT_EQ(s.ChannelCount, c.channels) << c.tag;
  EXPECT_EQ(s.FilePatternSize, c.file_pattern) << c.tag;
  EXPECT_EQ(s.MixShift, c.shift) << c.tag;
  EXPECT_EQ(s.PatternCount, 2) << c.tag;
  EXPECT_EQ(s.SongLength, 3) << c.tag;
  EXPECT_EQ(s.OrderList[1], 1);
  EXPECT_EQ(s.OrderList[3], 1);
  EXPECT_EQ(s.OrderList[128], 9);
  const uint8_t* p1 = pc::Ptr(s.PatternBlocks[1]);
  const uint8_t* cell = p1 + 32 * 1 + 4 * (c.channels - 1);
  EXPECT_EQ(player::DecodeCell(cell).Sample, 2) << c.tag;
  EXPECT_EQ(player::DecodeCell(cell).Period, 428) << c.tag;
  EXPECT_EQ(player::DecodeCell(pc::Ptr(s.PatternBlocks[0]) + 32 * 63).Period, 113) << c.tag;
  if (c.channels == 4) {
    for (int r = 0; r < 64; ++r)
      for (int b = 16; b < 32; ++b) ASSERT_EQ(p1[32 * r + b], 0) << c.tag;
  }
  EXPECT_EQ(s.Samples[1].Length, 40);
  EXPECT_EQ(s.Samples[1].Volume, 48);
  EXPECT_EQ(s.Samples[2].Length, 100);
  EXPECT_EQ(s.Samples[2].LoopStart, 10);
  EXPECT_EQ(s.Samples[2].LoopLength, 2);  // one word: no loop for the mixer
  EXPECT_EQ(pc::Ptr(s.Samples[1].Data)[39], 0x11);
  EXPECT_EQ(pc::Ptr(s.Samples[2].Data)[0], 0x22);
  EXPECT_EQ(pc::Ptr(s.Samples[2].Data)[99], 0x22);
  EXPECT_EQ(s.Samples[1].Name[0], 'a');
  EXPECT_EQ(std::memcmp(s.Title, "test module\0\0\0\0\0\0\0\0", 20), 0);
  EXPECT_EQ(s.Row, 0);
  EXPECT_EQ(s.OrderPosition, 0);
}

INSTANTIATE_TEST_SUITE_P(Tags, PlayerTag, testing::ValuesIn(TagCases), [](const testing::TestParamInfo<TagCase>& test) {
  return player_test::CaseName(test.param.tag);
});

// The pattern count follows from where the sample data start, not from the order list.
struct PatternCountCase {
  const char* tag;
  int patterns_in_file;
  int extra_bytes;  // between the patterns and the sample data
  uint8_t stored;
};
const PatternCountCase PatternCountCases[] = {
    {"M.K.", 3, 0, 3},    {"M.K.", 3, 1022, 3},
    {"M.K.", 3, 1023, 4},  // one more pattern, overlapping the first sample byte by one
    {"", 3, 0, 2},         // older layout: the last whole pattern is not stored
    {"", 3, 3, 3},        {"8CHN", 2, 0, 2},
};

class PlayerPatternCount : public PlayerTest, public testing::WithParamInterface<PatternCountCase> {};

TEST_P(PlayerPatternCount, ComesFromTheSpaceBeforeTheSampleData) {
  const PatternCountCase& c = GetParam();
  Module m;
  m.Tag = c.tag;
  m.Patterns = c.patterns_in_file;
  m.Samples = {Constant(64, 0x10)};
  std::vector<uint8_t> bytes = m.Build();
  bytes.insert(bytes.begin() + static_cast<long>(m.HeaderSize() + c.patterns_in_file * m.PatternSize()),
               static_cast<size_t>(c.extra_bytes), uint8_t{0});
  ASSERT_TRUE(Load(bytes)) << c.tag << " " << c.extra_bytes;
  EXPECT_EQ(S().PatternCount, c.stored) << c.tag << " " << c.extra_bytes;
  EXPECT_EQ(pc::Ptr(S().Samples[1].Data)[0], 0x10);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PlayerPatternCount, testing::ValuesIn(PatternCountCases),
                         [](const testing::TestParamInfo<PatternCountCase>& test) {
                           return player_test::CaseName(test.param.tag) + "_" +
                                  std::to_string(test.param.patterns_in_file) + "_patterns_" +
                                  std::to_string(test.param.extra_bytes) + "_bytes_between";
                         });

TEST_F(PlayerTest, FifteenSampleModuleLeavesTheRestEmpty) {
  Module m;
  m.Tag = "";
  m.Patterns = 2;
  m.Samples.assign(15, Constant(30, 0x05));
  S().Samples[20].Volume = 33;
  S().Samples[20].Length = 500;
  ASSERT_TRUE(Load(m.Build()));
  EXPECT_EQ(S().Samples[15].Length, 30);
  EXPECT_EQ(S().Samples[16].Length, 0);
  EXPECT_EQ(S().Samples[20].Length, 0);
  EXPECT_EQ(S().Samples[20].Volume, 33);  // left as it was
  EXPECT_TRUE(S().Samples[16].Data.IsNil());
  EXPECT_EQ(S().Samples[16].Name[0], 0);
}

TEST_F(PlayerTest, EmptySampleGetsAMinimumBlock) {
  Module m;
  m.Samples = {Constant(0, 0), Constant(20, 0x33)};
  ASSERT_TRUE(Load(m.Build()));
  EXPECT_FALSE(S().Samples[1].Data.IsNil());
  EXPECT_EQ(S().Samples[1].Length, 0);
  EXPECT_EQ(pc::Ptr(S().Samples[2].Data)[0], 0x33);
  EXPECT_EQ(S().PatternCount, 1);
}

TEST_F(PlayerTest, MixdownFollowsTheStereoSettingAtLoadTime) {
  Module m;
  m.Samples = {Constant(64, 0)};
  sound::Driver().Stereo = true;
  ASSERT_TRUE(Load(m.Build()));
  EXPECT_TRUE(S().StereoMixdown);
  sound::Driver().Stereo = false;
  ASSERT_TRUE(Load(m.Build()));
  EXPECT_FALSE(S().StereoMixdown);
}

// Modules that do not hold together are refused before anything is taken from memory.
std::vector<uint8_t> SampleLengthsPastTheEnd() {
  Module m;
  m.Samples = {Constant(64, 0)};
  std::vector<uint8_t> b = m.Build();
  b[20 + 22] = 0x40;  // 32 KiB of sample data in a module of 2 KiB
  return b;
}

std::vector<uint8_t> NoRoomForAPattern() {
  Module m;
  m.Samples = {Constant(64, 0)};
  std::vector<uint8_t> b = m.Build();
  b.erase(b.begin() + 1084, b.begin() + 1084 + 2);  // the only pattern is 2 bytes short
  return b;
}

std::vector<uint8_t> HugeLoop() {
  Module m;
  m.Samples = {Constant(64, 0)};
  std::vector<uint8_t> b = m.Build();
  b[20 + 28] = 0x80;  // a loop length of 32,768 words does not fit 16 bits as bytes
  return b;
}

std::vector<uint8_t> LastPatternPastTheEnd() {
  Module m;  // no sample data: the count reaches one byte beyond the end
  std::vector<uint8_t> b = m.Build();
  b.resize(1084 + 1023);
  return b;
}

std::vector<uint8_t> TooShortForTheOldLayout() {
  std::vector<uint8_t> b(599, 0);
  return b;
}

std::vector<uint8_t> TagButNoPattern() {
  Module m;
  std::vector<uint8_t> b = m.Build();
  b.resize(1084);
  return b;
}

struct RefusedCase {
  const char* what;
  std::vector<uint8_t> (*bytes)();
};
const RefusedCase RefusedCases[] = {
    {"sample lengths past the end", SampleLengthsPastTheEnd},
    {"no room for a pattern", NoRoomForAPattern},
    {"loop of 32768 words", HugeLoop},
    {"last pattern past the end", LastPatternPastTheEnd},
    {"too short for the old layout", TooShortForTheOldLayout},
    {"tag but no pattern", TagButNoPattern},
};

class PlayerRefusedModule : public PlayerTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(PlayerRefusedModule, TakesNothing) {
  uint32_t free_before = pc::dos::FreeParagraphs();
  EXPECT_FALSE(Load(GetParam().bytes()));
  EXPECT_EQ(pc::dos::FreeParagraphs(), free_before);
  EXPECT_EQ(S().PatternCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Modules, PlayerRefusedModule, testing::ValuesIn(RefusedCases),
                         [](const testing::TestParamInfo<RefusedCase>& test) {
                           return player_test::CaseName(test.param.what);
                         });

TEST_F(PlayerTest, SourceWithAnInputErrorIsRefused) {
  player::OpenSource(nullptr, 2000);  // a source that reports an input error
  EXPECT_FALSE(player::LoadModule());
}

TEST_F(PlayerTest, SourceReadsStopAtTheEnd) {
  const uint8_t bytes[4] = {1, 2, 3, 4};
  player::OpenSource(bytes, 4);
  player::ModuleSource& src = S().Source;
  uint8_t out[4] = {9, 9, 9, 9};
  player::Seek(src, 2);
  EXPECT_TRUE(player::Read(src, out, 2));
  EXPECT_EQ(out[1], 4);
  EXPECT_TRUE(player::Read(src, out, 0));
  EXPECT_FALSE(src.InputError);
  player::Seek(src, 3);
  EXPECT_FALSE(player::Read(src, out, 2));
  EXPECT_TRUE(src.InputError);
  EXPECT_EQ(src.Offset, 3);
}

TEST_F(PlayerTest, UnloadGivesEveryBlockBack) {
  uint32_t free_before = pc::dos::FreeParagraphs();
  Module m;
  m.Patterns = 3;
  m.Samples = {Constant(64, 0), Constant(0, 0), Constant(300, 0)};
  ASSERT_TRUE(Load(m.Build()));
  S().ModuleLoaded = true;
  EXPECT_LT(pc::dos::FreeParagraphs(), free_before);
  player::UnloadModule();
  EXPECT_EQ(pc::dos::FreeParagraphs(), free_before);
  EXPECT_TRUE(S().ModuleUnloaded);
  player::UnloadModule();  // again: nothing more is given back
  EXPECT_EQ(pc::dos::FreeParagraphs(), free_before);
}

TEST_F(PlayerTest, StartUpValuesAndReset) {
  const player::State& s = S();
  EXPECT_TRUE(s.LoopSong);
  EXPECT_EQ(s.RateOffset, 5);
  EXPECT_EQ(s.UnitSamples, 10);
  EXPECT_EQ(s.Speed, 6);
  EXPECT_EQ(s.Tempo, 125);
  EXPECT_EQ(s.MasterVolume, 63);
  EXPECT_EQ(s.ChannelCount, 4);
  EXPECT_EQ(s.SchedulerPhase, player::Phase::MixNext);
  EXPECT_FALSE(s.ModuleLoaded);
  EXPECT_FALSE(s.ModuleUnloaded);
  EXPECT_EQ(s.Channels[8].Route, player::Route::Silent);
  EXPECT_TRUE(sound::Driver().NextBufferA);
  // The four blocks, in order: the accumulators 8000 bytes apart with their DOS headers, then
  // the playback halves, each inside one 64 KiB page (a half that would cross is placed after).
  const uint16_t apart = 8000 / 16 + 1 + 1;
  EXPECT_EQ(s.RightAccumulator.Segment - s.LeftAccumulator.Segment, apart);
  EXPECT_GE(sound::Driver().DmaBufferA.Segment - s.RightAccumulator.Segment, apart);
  EXPECT_GE(sound::Driver().DmaBufferB.Segment - sound::Driver().DmaBufferA.Segment, apart);
  for (pc::FarPtr half : {sound::Driver().DmaBufferA, sound::Driver().DmaBufferB})
    EXPECT_EQ(half.Linear() >> 16, (half.Linear() + 7999) >> 16);

  player::SetLoopSong(0);
  EXPECT_FALSE(S().LoopSong);
  player::SetLoopSong(7);
  EXPECT_TRUE(S().LoopSong);

  S().Channels[3].CurrentSample = 4;
  S().PatternBuffer[2047] = 1;
  player::ResetPlayer();
  EXPECT_EQ(S().Channels[3].CurrentSample, 0);
  EXPECT_EQ(S().PatternBuffer[2047], 0);
}

}  // namespace
