// The bytes of a module file the player reads past: each sample's finetune (byte 24 of its
// header) and the restart byte after the song length. Whatever they hold, the module loads and
// plays exactly as with the usual values (finetune 0, restart 7Fh): the same sample table, and
// the same rows, order positions and channel settings through the song's end and its loop.

#include <string>
#include <vector>

#include "player_fixture.h"

namespace {

using player_test::Constant;
using player_test::Module;
using player_test::PlayerTest;

// A song of three positions over two patterns, with two looped samples and a volume change, so
// that a finetune taken as a volume, a loop or a pitch, or a restart byte taken as the position
// to loop to, shows.
Module Song(const std::string& tag) {
  Module m;
  m.Tag = tag;
  m.SongLength = 3;
  m.Orders[0] = 0;
  m.Orders[1] = 1;
  m.Orders[2] = 0;
  m.Samples = {Constant(800, 0x30, 40), Constant(1000, 0x50, 60)};
  m.Samples[0].LoopStartWords = 100;
  m.Samples[0].LoopLengthWords = 300;
  m.Samples[1].LoopStartWords = 0;
  m.Samples[1].LoopLengthWords = 500;
  m.SetCell(0, 1, 1, 1, 428);
  m.SetCell(0, 17, 2, 2, 214, 0x0C, 20);
  m.SetCell(1, 1, 3, 2, 856);
  m.SetCell(1, 33, 4, 1, 320);
  return m;
}

class PlayerIgnoredBytes : public PlayerTest {
 protected:
  // The loaded sample table and, row by row through the song twice, where the sequencer is and
  // what each channel plays, as numbers.
  std::vector<long long> Trace(const Module& m) {
    std::vector<long long> t;
    SetUp();  // a fresh machine and player for each module
    if (!PrepareBytes(m.Build())) return t;
    for (int n = 1; n <= 31; ++n) {
      const player::SampleInfo& i = S().Samples[n];
      t.insert(t.end(), {i.Length, i.Volume, i.LoopStart, i.LoopLength});
      for (uint16_t k = 0; k < i.Length; ++k) t.push_back(pc::Ptr(i.Data)[k]);
    }
    for (int row = 0; row < 2 * 3 * 64 + 5; ++row) {
      t.insert(t.end(), {S().OrderPosition, S().Row, S().PlayRow});
      for (int ch = 1; ch <= S().ChannelCount; ++ch) {
        const player::ChannelState& c = Channel(ch);
        t.insert(t.end(), {c.CurrentSample, c.Period, c.Step, c.Length, c.LoopStart, c.LoopLength, c.Volume});
      }
      player::RowStep();
      player::UpdateChannels();
    }
    return t;
  }
};

TEST_F(PlayerIgnoredBytes, FinetuneAndRestartBytesChangeNothingLoadedOrPlayed) {
  struct Case {
    const char* What;
    uint8_t Finetune[2];
    uint8_t Restart;
  };
  const Case cases[] = {
      {"finetune +7 and -8", {0x07, 0x08}, 0x7F},
      {"finetune -1 and +1", {0x0F, 0x01}, 0x7F},
      {"finetune with its high bits set", {0xF3, 0x80}, 0x7F},
      {"restart at position 0", {0, 0}, 0x00},
      {"restart at position 1", {0, 0}, 0x01},
      {"restart at position 2", {0, 0}, 0x02},
      {"restart byte FFh", {0, 0}, 0xFF},
  };
  for (const std::string tag : {"M.K.", ""}) {
    const std::vector<long long> plain = Trace(Song(tag));
    ASSERT_FALSE(plain.empty()) << "the module was refused (" << (tag.empty() ? "15 samples" : tag) << ")";
    for (const Case& c : cases) {
      Module m = Song(tag);
      m.Samples[0].Finetune = c.Finetune[0];
      m.Samples[1].Finetune = c.Finetune[1];
      m.RestartByte = c.Restart;
      const std::vector<long long> trace = Trace(m);
      size_t first = 0;
      while (first < trace.size() && first < plain.size() && trace[first] == plain[first]) ++first;
      EXPECT_TRUE(trace == plain) << c.What << (tag.empty() ? ", 15 samples" : ", 31 samples")
                                  << ": differs from number " << first << " of " << plain.size() << " on";
    }
  }
}

}  // namespace
