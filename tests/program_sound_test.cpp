// The whole program with each kind of card, run deterministically with a scripted key: the
// detection report as the screen shows it before the show, the music played block after block
// from the two halves, the fade during the wave-out, and the silent run without a card.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "assets/module/embedded_module.h"
#include "demo/program.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/pit.h"
#include "pc/ports.h"
#include "pc/sb_card.h"
#include "player/state.h"
#include "sound/driver_state.h"
#include "run_binary.h"
#include "test_sinks.h"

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

// What the listener heard: every sample with its time.
class Heard final : public pc::AudioSink {
 public:
  void Samples(int64_t start_ns, uint32_t rate_hz, const uint8_t* p, uint32_t n) override {
    for (uint32_t i = 0; i < n; ++i) {
      times.push_back(start_ns + static_cast<int64_t>(uint64_t{i} * 1'000'000'000u / rate_hz));
      values.push_back(p[i]);
    }
  }
  // Standard deviation of the level in [from, to).
  double Spread(int64_t from, int64_t to) const {
    double sum = 0, sq = 0;
    int n = 0;
    for (size_t i = 0; i < times.size(); ++i)
      if (times[i] >= from && times[i] < to) {
        sum += values[i];
        sq += static_cast<double>(values[i]) * values[i];
        ++n;
      }
    if (n == 0) return 0;
    double mean = sum / n;
    return std::sqrt(sq / n - mean * mean);
  }
  std::vector<int64_t> times;
  std::vector<uint8_t> values;
};

struct Run {
  Screen screen;
  Heard heard;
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
  uint32_t divisor_after = 0;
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
  pc::Boot(config);
  pc::SetCommandTail(tail);
  const uint8_t card_vector = static_cast<uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + irq - 8);
  run->vector8_before = pc::GetVectorSlot(0x08);
  run->card_vector_before = pc::GetVectorSlot(card_vector);
  run->mask_before = pc::In8(0x21);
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
  EXPECT_EQ(run->screen.Colour(1, 12), 1);  // the detection line
  EXPECT_EQ(run->screen.Colour(2, 14), 9);  // the base address
  EXPECT_EQ(run->screen.Colour(3, 14), 13);  // the IRQ
  EXPECT_EQ(run->screen.Colour(static_cast<int>(c.lines.size()), 14), 1);  // flashed last: blue
  EXPECT_EQ(run->screen.written.find("MOD error"), std::string::npos);
  // Music from shortly after the report until the end of the show.
  EXPECT_GT(run->heard.Spread(KeyNs - 5 * Second, KeyNs), 1.0);  // silence is 0
}

const std::string Bullet = "            \xFE ";
INSTANTIATE_TEST_SUITE_P(
    Cards, ProgramWithCard,
    ::testing::Values(
        ReportCase{"sb16", Model::Sb16, 0x220, 5, "",
                   {"          \xF0 Sound Blaster card detected.", Bullet + "Base address is 220h", Bullet + "IRQ is 5 h",
                    Bullet + "Mixer Chip detected", Bullet + "Card detected is a Soundblaster 16 ASP or compatible.",
                    Bullet + "SB version 4.05", Bullet + "Sound Blaster initialised."}},
        ReportCase{"pro", Model::Pro, 0x230, 7, "",
                   {"          \xF0 Sound Blaster card detected.", Bullet + "Base address is 230h", Bullet + "IRQ is 5 h",
                    Bullet + "Mixer Chip detected", Bullet + "Card detected is a Soundblaster Pro or compatible.",
                    Bullet + "SB version 3.02", Bullet + "Sound Blaster initialised."}},
        ReportCase{"sb2", Model::Sb2, 0x260, 10, "",
                   {"          \xF0 Sound Blaster card detected.", Bullet + "Base address is 260h", Bullet + "IRQ is 10 h",
                    "          Card detected is a Soundblaster or compatible.", Bullet + "SB version 2.01",
                    Bullet + "Sound Blaster initialised."}},
        ReportCase{"sb1", Model::Sb1, 0x280, 2, "",
                   {"          \xF0 Sound Blaster card detected.", Bullet + "Base address is 280h", Bullet + "IRQ is 2 h",
                    "          Card detected is a Soundblaster or compatible.", Bullet + "SB version 1.05",
                    Bullet + "Sound Blaster initialised."}},
        ReportCase{"cautious", Model::Sb16, 0x220, 5, "/SBtrouble",
                   {"          \xF0 Sound Blaster card detected.", Bullet + "Base address is 220h", Bullet + "IRQ is 5 h",
                    Bullet + "Mixer Chip detected", Bullet + "Card detected is a Soundblaster 16 ASP or compatible.",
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

TEST(ProgramSound, BlocksAlternateBetweenTheHalvesWithoutGaps) {
  for (Model model : {Model::Sb16, Model::Sb2}) {
    auto run = RunProgram(model);
    std::vector<Block> blocks = Blocks(run->ports);
    // Detection plays its own blocks first; the music's are the ones from the first half A on
    // that is followed by B.
    size_t first = 0;
    while (first + 1 < blocks.size() && (blocks[first].Bytes < 1000 || blocks[first].AddressLow == blocks[first + 1].AddressLow))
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

TEST(ProgramSound, MusicFadesDuringTheWaveOut) {
  auto run = RunProgram(Model::Sb2);
  double before = run->heard.Spread(KeyNs - 2 * Second, KeyNs);
  double early = run->heard.Spread(KeyNs + Second / 5, KeyNs + Second / 2);
  double late = run->heard.Spread(KeyNs + 2 * Second, KeyNs + 2 * Second + Second / 3);
  EXPECT_GT(before, 8.0);  // silence is 0
  EXPECT_LT(early, before);
  EXPECT_LT(late, early * 0.7);
  // The fade took 2 from the player's volume for every row since the key.
  EXPECT_LT(run->master_volume, 64);
  EXPECT_EQ(run->master_volume % 2, 0);
}

TEST(ProgramSound, WithoutCardTheShowIsSilentAndEndsWithModError) {
  auto run = RunProgram(Model::None);
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->screen.Row(0), "Sound Blaster was not detected.");
  EXPECT_EQ(run->screen.Row(1), "You'll get no tunes hehe.");
  EXPECT_NE(run->screen.written.find("MOD error"), std::string::npos);
  EXPECT_TRUE(run->heard.values.empty());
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
  ASSERT_GT(a.size(), 44u + 12u * 22222u);  // the whole run, from the start
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a[24] | a[25] << 8, 22222 & 0xFFFF);
  std::remove(first.c_str());
  std::remove(second.c_str());
}

}  // namespace
