// SPDX-License-Identifier: MIT
// The whole program with each kind of card, run deterministically with a scripted key: the
// detection report as the screen shows it before the show, the music played block after block
// from the two halves, the fade during the wave-out, and the silent run without a card.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assets/module/embedded_module.h"
#include "demo/program.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/pit.h"
#include "pc/ports.h"
#include "pc/sb_card.h"
#include "pc/sb_mixer_registers.h"
#include "player/state.h"
#include "sound/driver_state.h"
#include "test_sinks.h"
#include "tools/compose/song_render.h"

// Last: <termios.h> behind it makes the baud rates B0, B1, ... macros, names of ours too.
#include "binary_harness.h"

namespace {

using Model = pc::CardModel;
constexpr int64_t Second = 1'000'000'000;
constexpr int64_t KeyNs = 20 * Second;

// The text screen, with a copy of it taken when the show switches to mode 13h.
class Screen final : public pc::TextSink {
 public:
  void ModeSet(uint8_t mode) override {
    if (mode == 0x13 && !shot) {
      shot = true;
      std::copy(&cells[0][0], &cells[0][0] + sizeof cells / sizeof cells[0][0], &before_show[0][0]);
    }
  }
  void CellWritten(uint8_t column, uint8_t row, uint8_t ch, uint8_t attribute) override {
    cells[row][column] = {ch, attribute};
    written += static_cast<char>(ch);
  }
  void CursorMoved(uint8_t, uint8_t) override {}
  void CursorShape(uint8_t, uint8_t) override {}
  void ScrolledUp(uint8_t lines) override {
    for (int r = 0; r < 25; ++r)
      for (int c = 0; c < 80; ++c) cells[r][c] = r + lines < 25 ? cells[r + lines][c] : Cell{};
  }
  struct Cell {
    uint8_t Ch = ' ';
    uint8_t Attribute = 7;
  };
  // Row r of the screen before the show, trailing blanks removed.
  std::string Row(int r) const {
    std::string s;
    for (const Cell& c : before_show[r]) s += static_cast<char>(c.Ch);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  int Colour(int r, int c) const { return before_show[r][c].Attribute & 0x0F; }

  Cell cells[25][80];
  Cell before_show[25][80];
  bool shot = false;
  std::string written;
};

// What the card's DAC played: every byte with its time.
class Heard final : public pc::AudioSink {
 public:
  void LineOut(uint64_t, uint32_t, const float*, uint32_t) override {}
  void DacBytes(int64_t start_ns, uint32_t rate_hz, const uint8_t* p, uint32_t n) override {
    for (uint32_t i = 0; i < n; ++i) {
      times.push_back(start_ns + static_cast<int64_t>(uint64_t{i} * 1'000'000'000u / rate_hz));
      values.push_back(p[i]);
    }
  }
  std::vector<int64_t> times;
  std::vector<uint8_t> values;
};

struct Run {
  Screen screen;
  Heard heard;
  testing_sinks::ServiceCalls services;
  std::vector<pc::PortAccess> ports;
  int exit_code = -1;
  int64_t end_ns = 0;
  uint8_t master_volume = 0;
  uint16_t base = 0;
  int16_t module_result = 0;
  // The machine before the program and after it.
  pc::Handler vector8_before = nullptr, vector8_after = nullptr;
  pc::Handler card_vector_before = nullptr, card_vector_after = nullptr;
  uint8_t mask_before = 0, mask_after = 0;
  uint32_t divisor_before = 0, divisor_after = 0;
  uint32_t free_paragraphs_after = 0;
};

std::unique_ptr<Run> RunProgram(Model model, uint16_t base = 0x220, uint8_t irq = 5, const char* tail = "") {
  auto run = std::make_unique<Run>();
  testing_sinks::ScriptedKeys keys({KeyNs});
  pc::MachineConfig config;
  config.Card.Model = model;
  config.Card.BasePort = base;
  config.Card.Irq = irq;
  config.Text = &run->screen;
  config.Audio = &run->heard;
  config.Keys = &keys;
  config.Trace = &run->services;
  pc::Boot(config);
  pc::SetCommandTail(tail);
  const uint8_t card_vector = static_cast<uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + irq - 8);
  run->vector8_before = pc::GetVectorSlot(0x08);
  run->card_vector_before = pc::GetVectorSlot(card_vector);
  run->mask_before = pc::In8(0x21);
  run->divisor_before = pc::pit::Divisor();
  pc::RecordPorts(&run->ports);
  run->exit_code = pc::RunProgram(demo::Main);
  pc::RecordPorts(nullptr);
  pc::sb::Flush();
  run->end_ns = pc::NowNs();
  run->master_volume = player::Current().MasterVolume;
  run->base = base;
  run->module_result = demo::Current().ModuleResult;
  run->vector8_after = pc::GetVectorSlot(0x08);
  run->card_vector_after = pc::GetVectorSlot(card_vector);
  run->mask_after = pc::In8(0x21);
  run->divisor_after = pc::pit::Divisor();
  run->free_paragraphs_after = pc::dos::FreeParagraphs();
  return run;
}

// Hands the program another module for the length of a test.
class OtherModule {
 public:
  OtherModule(const uint8_t* bytes, uint16_t size) { demo::Configure({bytes, size}); }
  ~OtherModule() { demo::Configure({}); }
};

// The song as the player mixes it on its own, row after row, with the player's volume for each
// row (from 1) as `volume(row)` gives it.
struct SongRows {
  std::vector<uint8_t> bytes;
  std::vector<size_t> starts;  // where row n + 1 of the song begins in bytes
};
template <typename Volume>
SongRows RenderSongRows(Volume volume) {
  SongRows rows;
  compose::SongRender render = compose::RenderSong([&](const player::State&) {
    player::Current().MasterVolume = volume(rows.starts.size() + 1);
    rows.starts.push_back(rows.starts.empty() ? 0 : rows.starts.back() + sound::Driver().BlockLength);
  });
  rows.bytes = std::move(render.Output);
  return rows;
}

// The player's volume of the program's run before the fade: 64 for the first row (playback
// start), then what the sequencer's master volume call leaves (64 with a mixer chip, which takes
// the level itself; 62 without one).
uint8_t SteadyVolume(size_t row, bool mixer_chip) { return row == 1 || mixer_chip ? 64 : 62; }

// Walks what the card played along the song's rows as its DAC took them (the bytes the program
// sent): row 3 found anywhere, then rows 4, 5, ...
// each whole and right after the one before, with at most a few samples between two blocks
// (where the DAC holds its last level). Row 2 is never heard: it is mixed and then replaced by
// row 3.
struct RowWalk {
  template <typename Volume>
  RowWalk(const Run& played_run, Volume volume) : run(played_run), song(RenderSongRows(volume)) {}

  const Run& run;
  SongRows song;
  size_t at = 0;  // where the next row should begin in what was played
  size_t next_row = 3;

  std::vector<uint8_t> Row(size_t n) const {
    return std::vector<uint8_t>(song.bytes.begin() + song.starts[n - 1], song.bytes.begin() + song.starts[n]);
  }
  bool MatchesAt(size_t from, const std::vector<uint8_t>& bytes) const {
    const std::vector<uint8_t>& played = run.heard.values;
    return from + bytes.size() <= played.size() && std::equal(bytes.begin(), bytes.end(), played.begin() + from);
  }
  // Where `bytes` begins within a few samples of `from`, or npos.
  size_t Near(size_t from, const std::vector<uint8_t>& bytes) const {
    for (size_t gap = 0; gap <= 3; ++gap)
      if (MatchesAt(from + gap, bytes)) return from + gap;
    return std::string::npos;
  }
  bool FindThirdRow() {
    std::vector<uint8_t> third = Row(3);
    const std::vector<uint8_t>& played = run.heard.values;
    at = std::search(played.begin(), played.end(), third.begin(), third.end()) - played.begin();
    return at < played.size();
  }
  // The next row, if it is heard where it should be.
  bool Step() {
    std::vector<uint8_t> bytes = Row(next_row);
    size_t found = Near(at, bytes);
    if (found == std::string::npos) return false;
    at = found + bytes.size();
    ++next_row;
    return true;
  }
  int64_t NowNs() const { return run.heard.times[at]; }
};

// What the card played from its second block of music until a second before the key is the
// player's own mix of the song's rows 3, 4, 5, ...; without a mixer chip row 1 comes right before
// (with one, the levels change while it plays).
void ExpectTheSongsRows(const Run& run, bool mixer_chip) {
  RowWalk walk(run, [&](size_t row) { return SteadyVolume(row, mixer_chip); });
  ASSERT_TRUE(walk.FindThirdRow()) << "row 3 of the song is never heard";
  if (!mixer_chip) {
    std::vector<uint8_t> first = walk.Row(1);
    EXPECT_NE(walk.at >= first.size() + 3 ? walk.Near(walk.at - first.size() - 3, first) : std::string::npos,
              std::string::npos)
        << "row 1 is not heard right before row 3";
  }
  while (walk.NowNs() < KeyNs - Second) ASSERT_TRUE(walk.Step()) << "row " << walk.next_row << " at " << walk.NowNs();
  EXPECT_GT(walk.next_row, 50u);  // about ten seconds of music between the report and the key
}

struct ReportCase {
  const char* name;
  Model model;
  uint16_t base;
  uint8_t irq;
  const char* tail;
  std::vector<std::string> lines;  // rows 1.. of the screen before the show
};

class ProgramWithCard : public ::testing::TestWithParam<ReportCase> {};

// Each line ends in its final colour: blue, light blue or light magenta or white by line.
TEST_P(ProgramWithCard, ReportsTheCardInItsColoursAndPlaysTheModule) {
  const ReportCase& c = GetParam();
  auto run = RunProgram(c.model, c.base, c.irq, c.tail);
  EXPECT_EQ(run->exit_code, 0);
  for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(run->screen.Row(static_cast<int>(1 + i)), c.lines[i]) << i;
  EXPECT_EQ(run->screen.Colour(1, 12), 1);                                 // the detection line
  EXPECT_EQ(run->screen.Colour(2, 14), 9);                                 // the base address
  EXPECT_EQ(run->screen.Colour(3, 14), 13);                                // the IRQ
  EXPECT_EQ(run->screen.Colour(static_cast<int>(c.lines.size()), 14), 1);  // flashed last: blue
  EXPECT_EQ(run->screen.written.find("MOD error"), std::string::npos);
  ExpectTheSongsRows(*run, c.model == Model::Sb16 || c.model == Model::Pro);
}

const std::string Bullet = "            \xFE ";
INSTANTIATE_TEST_SUITE_P(
    Cards, ProgramWithCard,
    ::testing::Values(ReportCase{"sb16",
                                 Model::Sb16,
                                 0x220,
                                 5,
                                 "",
                                 {"          \xF0 Sound Blaster card detected.", Bullet + "Base address is 220h",
                                  Bullet + "IRQ is 5 h", Bullet + "Mixer Chip detected",
                                  Bullet + "Card detected is a Soundblaster 16 ASP or compatible.",
                                  Bullet + "SB version 4.05", Bullet + "Sound Blaster initialised."}},
                      ReportCase{"pro",
                                 Model::Pro,
                                 0x230,
                                 7,
                                 "",
                                 {"          \xF0 Sound Blaster card detected.", Bullet + "Base address is 230h",
                                  Bullet + "IRQ is 5 h", Bullet + "Mixer Chip detected",
                                  Bullet + "Card detected is a Soundblaster Pro or compatible.",
                                  Bullet + "SB version 3.02", Bullet + "Sound Blaster initialised."}},
                      ReportCase{"sb2",
                                 Model::Sb2,
                                 0x260,
                                 10,
                                 "",
                                 {"          \xF0 Sound Blaster card detected.", Bullet + "Base address is 260h",
                                  Bullet + "IRQ is 10 h", "          Card detected is a Soundblaster or compatible.",
                                  Bullet + "SB version 2.01", Bullet + "Sound Blaster initialised."}},
                      ReportCase{"sb1",
                                 Model::Sb1,
                                 0x280,
                                 2,
                                 "",
                                 {"          \xF0 Sound Blaster card detected.", Bullet + "Base address is 280h",
                                  Bullet + "IRQ is 2 h", "          Card detected is a Soundblaster or compatible.",
                                  Bullet + "SB version 1.05", Bullet + "Sound Blaster initialised."}},
                      ReportCase{"cautious",
                                 Model::Sb16,
                                 0x220,
                                 5,
                                 "/SBtrouble",
                                 {"          \xF0 Sound Blaster card detected.", Bullet + "Base address is 220h",
                                  Bullet + "IRQ is 5 h", Bullet + "Mixer Chip detected",
                                  Bullet + "Card detected is a Soundblaster 16 ASP or compatible.",
                                  Bullet + "SB version 4.05", Bullet + "Sound Blaster initialised."}}),
    [](const ::testing::TestParamInfo<ReportCase>& param_info) { return std::string(param_info.param.name); });

// The 8237 programmings of the music: which half (by the address low byte) and when.
struct Block {
  int64_t StartNs;
  uint16_t Bytes;
  uint8_t AddressLow;
};
std::vector<Block> Blocks(const std::vector<pc::PortAccess>& ports) {
  std::vector<Block> blocks;
  Block b{};
  int address_bytes = 0, count_bytes = 0;
  for (const pc::PortAccess& a : ports) {
    if (!a.IsWrite) continue;
    if (a.Port == 0x0C) address_bytes = count_bytes = 0;
    if (a.Port == 0x02 && address_bytes++ == 0) b.AddressLow = a.Value;
    if (a.Port == 0x03) b.Bytes = static_cast<uint16_t>(count_bytes++ == 0 ? a.Value + 1 : b.Bytes + a.Value * 256);
    if (a.Port == 0x0A && a.Value == 0x01) {
      b.StartNs = a.TimeNs;
      blocks.push_back(b);
    }
  }
  return blocks;
}

struct CautiousCase {
  const char* name;
  Model model;
  uint8_t irq;
  std::string tail;
};

class CautiousSetUp : public ::testing::TestWithParam<CautiousCase> {};

// Any first parameter, of any length, skips the IRQ search and serves the card on IRQ 5. On a card
// whose line is another, the music's first block ends without an interrupt the program hears, so
// no second block follows.
TEST_P(CautiousSetUp, SkipsTheIrqSearchAndPlaysOneBlockOnACardElsewhere) {
  const CautiousCase& c = GetParam();
  auto run = RunProgram(c.model, 0x220, c.irq, c.tail.c_str());
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->screen.Row(3), Bullet + "IRQ is 5 h");
  // No candidate line is hooked for a test: only vector 0Dh (IRQ 5) and the timer's.
  for (const char* vector : {"vector=0A", "vector=0B", "vector=0F", "vector=72"})
    EXPECT_FALSE(run->services.Any(vector)) << vector;
  EXPECT_TRUE(run->services.Any("set-vector vector=0D"));
  // The 8237 programmed twice: the priming block and the music's first block.
  std::vector<Block> blocks = Blocks(run->ports);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].Bytes, 2000);
  EXPECT_EQ(blocks[1].Bytes, sound::Driver().BlockLength);
}

INSTANTIATE_TEST_SUITE_P(
    Tails, CautiousSetUp,
    ::testing::Values(CautiousCase{"named_parameter_irq7", Model::Sb16, 7, "/SBtrouble"},
                      CautiousCase{"any_word_irq10", Model::Sb2, 10, "x"},
                      CautiousCase{"all_dos_keeps_irq2", Model::Sb1, 2, std::string(127, 'x')},
                      CautiousCase{"beyond_what_dos_keeps_irq3", Model::Pro, 3, std::string(4000, 'x')}),
    [](const ::testing::TestParamInfo<CautiousCase>& param_info) { return std::string(param_info.param.name); });

// The card's mixer register file at the start of each DMA block (a trace line reaches its sink
// before the next access takes effect).
class MixerAtBlockStarts final : public pc::TraceSink {
 public:
  bool Wants(pc::TraceDevice device) const override { return device == pc::TraceDevice::Dma; }
  void Line(pc::TraceDevice, const char* line) override {
    std::string_view text(line);
    if (text.find(" out 0003 ") != std::string_view::npos) {  // the count, low byte first
      unsigned byte = static_cast<unsigned>(std::stoul(std::string(text.substr(text.size() - 2)), nullptr, 16));
      count_ = count_low_ ? static_cast<uint16_t>(count_ | byte << 8) : static_cast<uint16_t>(byte);
      count_low_ = !count_low_;
    }
    if (text.ends_with(" out 000A 01")) {
      Start start{static_cast<uint16_t>(count_ + 1), {}};
      for (int reg = 0; reg < 256; ++reg) start.Registers[reg] = pc::sb::MixerRegister(static_cast<uint8_t>(reg));
      starts.push_back(start);
    }
  }
  struct Start {
    uint16_t Bytes;
    std::array<uint8_t, 256> Registers;
  };
  std::vector<Start> starts;

 private:
  uint16_t count_ = 0;
  bool count_low_ = false;
};

struct MixerCase {
  const char* name;
  Model model;
  struct Setting {
    uint8_t reg, mask;
    int after_prepare;  // -1: not set by the preparation
    uint8_t after_sequencer;
  };
  std::vector<Setting> settings;
};

class MixerOverARun : public ::testing::TestWithParam<MixerCase> {};

// The mixer chip as the preparation leaves it (when the music's first block starts) and as the
// sequencer's calls leave it (at the end of the run). The Pro chip reads bits 4 and 0 as 1.
TEST_P(MixerOverARun, HoldsEachClassesSettings) {
  const MixerCase& c = GetParam();
  MixerAtBlockStarts mixer;
  testing_sinks::ScriptedKeys keys({KeyNs});
  pc::MachineConfig config;
  config.Card.Model = c.model;
  config.Keys = &keys;
  config.Trace = &mixer;
  pc::Boot(config);
  ASSERT_EQ(pc::RunProgram(demo::Main), 0);
  auto music = std::find_if(mixer.starts.begin(), mixer.starts.end(), [](const auto& s) { return s.Bytes > 2000; });
  ASSERT_NE(music, mixer.starts.end());
  for (const MixerCase::Setting& setting : c.settings) {
    if (setting.after_prepare >= 0)
      EXPECT_EQ(music->Registers[setting.reg] & setting.mask, setting.after_prepare) << std::hex << int{setting.reg};
    EXPECT_EQ(pc::sb::MixerRegister(setting.reg) & setting.mask, setting.after_sequencer)
        << std::hex << int{setting.reg};
  }
}

INSTANTIATE_TEST_SUITE_P(
    Classes, MixerOverARun,
    ::testing::Values(MixerCase{"sb16",
                                Model::Sb16,
                                {{0x44, 0xFF, 0xA0, 0x40},
                                 {0x45, 0xFF, 0xA0, 0x40},  // treble
                                 {0x46, 0xFF, 0xC0, 0xFF},
                                 {0x47, 0xFF, 0xC0, 0xFF},  // bass
                                 {0x32, 0xFF, 0xC0, 0xC0},
                                 {0x33, 0xFF, 0xC0, 0xC0},  // voice
                                 {0x30, 0xFF, 0xE8, 0xF8},
                                 {0x31, 0xFF, 0xE8, 0xF8}}},  // master
                      MixerCase{"pro",
                                Model::Pro,
                                {{0x0E, 0x22, 0x20, 0x00},   // mono and the output filter off; then on
                                 {0x02, 0xEE, 0xEC, 0xEC},   // balance
                                 {0x22, 0xEE, 0xEE, 0xEE},   // master
                                 {0x0C, 0x08, -1, 0x08}}}),  // the high input filter
    [](const ::testing::TestParamInfo<MixerCase>& param_info) { return std::string(param_info.param.name); });

TEST(ProgramSound, BlocksAlternateBetweenTheHalvesWithoutGaps) {
  for (Model model : {Model::Sb16, Model::Sb2}) {
    auto run = RunProgram(model);
    std::vector<Block> blocks = Blocks(run->ports);
    // Detection plays its own blocks first; the music's are the ones from the first half A on
    // that is followed by B.
    size_t first = 0;
    while (first + 1 < blocks.size() &&
           (blocks[first].Bytes < 1000 || blocks[first].AddressLow == blocks[first + 1].AddressLow))
      ++first;
    ASSERT_GT(blocks.size(), first + 100);
    uint8_t a = blocks[first].AddressLow, b = blocks[first + 1].AddressLow;
    ASSERT_NE(a, b);
    for (size_t i = first; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].AddressLow, (i - first) % 2 == 0 ? a : b) << i;
      if (i + 1 < blocks.size()) {
        // The next block starts as this one ends (45 us a byte), within a few port accesses.
        int64_t end = blocks[i].StartNs + int64_t{blocks[i].Bytes} * 45'000;
        EXPECT_GE(blocks[i + 1].StartNs, end - 45'000) << i;
        EXPECT_LE(blocks[i + 1].StartNs, end + 60'000) << i;
      }
    }
  }
}

// From the row that follows the key on, each row is mixed at 2 less than the one before (62, then
// 60, 58, ...) until the tear-down stops playback and resets the card.
TEST(ProgramSound, MusicFadesRowByRowFromTheKeysRow) {
  auto run = RunProgram(Model::Sb2);
  // The first row that no longer plays at the steady volume.
  RowWalk steady(*run, [](size_t row) { return SteadyVolume(row, false); });
  ASSERT_TRUE(steady.FindThirdRow());
  int steady_rows_after_key = 0;
  do steady_rows_after_key += steady.NowNs() >= KeyNs;
  while (steady.Step());
  --steady_rows_after_key;  // the first row that failed to match
  const size_t fade_row = steady.next_row;
  // The key is seen at the end of its frame; the next row step is the first to lower the volume,
  // and the row it decodes is heard after the one already mixed: one or two rows after the key.
  EXPECT_GE(steady_rows_after_key, 1);
  EXPECT_LE(steady_rows_after_key, 2);

  auto fading = [&](size_t row) {
    if (row < fade_row) return SteadyVolume(row, false);
    size_t steps = row - fade_row + 1;
    return static_cast<uint8_t>(steps >= 31 ? 0 : 62 - 2 * steps);
  };
  RowWalk walk(*run, fading);
  ASSERT_TRUE(walk.FindThirdRow());
  while (walk.Step()) {
  }
  const size_t last_heard = walk.next_row - 1;
  EXPECT_GE(last_heard, fade_row + 15) << "the wave-out and the palette fade last more than 15 rows";
  EXPECT_LT(fading(last_heard), 62);
  // The player's volume as the program left it: the last row decoded, heard or not.
  EXPECT_LE(run->master_volume, fading(last_heard));
  EXPECT_GE(run->master_volume, fading(last_heard) - 4);
  // The block playing at the tear-down is cut short by the card's reset; from then on the card
  // is silent.
  const std::vector<uint8_t>& played = run->heard.values;
  std::vector<uint8_t> cut = walk.Row(walk.next_row);
  size_t heard = std::mismatch(cut.begin(), cut.end(), played.begin() + walk.at, played.end()).first - cut.begin();
  EXPECT_GT(heard, 0u);
  EXPECT_LT(heard, cut.size());
  EXPECT_TRUE(std::all_of(played.begin() + walk.at + heard, played.end(), [](uint8_t v) { return v == 0x80; }));
}

struct UnpreparedCase {
  const char* name;
  std::vector<uint8_t> bytes;  // empty: no module at all
  int16_t result;
};

class UnpreparedModule : public ::testing::TestWithParam<UnpreparedCase> {};

// A card is there but the module does not prepare: no music, yet tear-down still stops, unloads
// and resets the card, and the machine ends as the program found it.
TEST_P(UnpreparedModule, LeavesTheShowSilentAndTheMachineAsItWas) {
  const UnpreparedCase& c = GetParam();
  auto run = [&] {
    OtherModule module(c.bytes.empty() ? nullptr : c.bytes.data(), static_cast<uint16_t>(c.bytes.size()));
    return RunProgram(Model::Sb16);
  }();
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->module_result, c.result);
  EXPECT_EQ(run->screen.Row(7), Bullet + "Sound Blaster initialised.");
  EXPECT_EQ(run->screen.written.find("MOD error"), std::string::npos);
  EXPECT_EQ(run->screen.written.find("still allocated"), std::string::npos);
  // Nothing but detection's near-silent priming bytes and the silent level ever reached the DAC.
  for (size_t i = 0; i < run->heard.values.size(); ++i)
    ASSERT_TRUE(run->heard.values[i] == 0x7F || run->heard.values[i] == 0x80) << i;
  // The timer, the card's line and its mask as before the program; the standard rate.
  EXPECT_EQ(run->vector8_after, run->vector8_before);
  EXPECT_EQ(run->vector8_after, pc::bios::TimerHandler);
  EXPECT_EQ(run->divisor_after, run->divisor_before);
  EXPECT_EQ(run->divisor_after, 65536u);
  EXPECT_EQ(run->card_vector_after, run->card_vector_before);
  EXPECT_EQ(run->mask_after, run->mask_before);
  // Memory as a run that played and unloaded its module leaves it.
  EXPECT_EQ(run->free_paragraphs_after, RunProgram(Model::Sb16)->free_paragraphs_after);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, UnpreparedModule,
    ::testing::Values(UnpreparedCase{"none", {}, -1},
                      UnpreparedCase{"cut_in_the_header",
                                     std::vector<uint8_t>(assets::EmbeddedModule, assets::EmbeddedModule + 600), -3},
                      UnpreparedCase{"cut_in_the_patterns",
                                     std::vector<uint8_t>(assets::EmbeddedModule, assets::EmbeddedModule + 3000), -3}),
    [](const ::testing::TestParamInfo<UnpreparedCase>& param_info) { return std::string(param_info.param.name); });

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TEST(ProgramSound, WavOfADeterministicRunIsTheSameEveryTime) {
  std::string first = testing::TempDir() + "/program_sound_1.wav", second = testing::TempDir() + "/program_sound_2.wav";
  for (const std::string& path : {first, second}) {
    auto r = run_binary::UnderPty({"--headless", "--card", "pro", "--key-at", "12", "--wav", path});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
  }
  std::vector<uint8_t> a = ReadFile(first), b = ReadFile(second);
  ASSERT_GT(a.size(), 44u + 12u * 96'000u * 2);  // the whole run, from the start, 16-bit at 96 kHz
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a[24] | a[25] << 8 | a[26] << 16, 96'000);
  std::remove(first.c_str());
  std::remove(second.c_str());
}

}  // namespace
