// SPDX-License-Identifier: MIT
// The detection report as the text screen shows it: the typing with its colour trail, the lines
// for each kind of card, the flash.

#include <string>

#include "console/console.h"
#include "sound/dsp_access.h"
#include "sound/report.h"
#include "sound_fixture.h"
#include "test_sinks.h"

namespace {

using sound_test::Card;
using Model = pc::CardModel;

class Report : public sound_test::SoundTest {
 protected:
  void BootWithScreen(const pc::CardConfig& card) {
    text = testing_sinks::RecordingText{};
    pc::MachineConfig config;
    config.Card = card;
    config.Text = &text;
    pc::Boot(config);
    memory::Init();
    console::ConsoleInit();
    music::StartUp();
  }
  void SetUp() override { BootWithScreen(Card(Model::Sb16)); }
  // Row r (0-based) of the screen and the colour of its cell at column c (0-based).
  std::string Row(int r) const {
    std::string row = text.Row(r);
    for (char& c : row)
      if (c == 0) c = ' ';
    return row;
  }
  int Colour(int r, int c) const { return text.colours[r][c] & 0x0F; }

  testing_sinks::RecordingText text;
};

TEST_F(Report, TypingAnEmptyLineStillWritesTwoBlanksWithTheirTrail) {
  int64_t start = pc::NowNs();
  sound::TypeLine(PString{}, 10, 3, 15, 9, 1, 40);
  EXPECT_EQ(pc::NowNs() - start >= 80'000'000, true);
  ASSERT_EQ(text.cells.size(), 3u);
  // Step 1: a blank at column 11 in the new colour; step 2: column 12 new, column 11 trail.
  EXPECT_EQ(text.cells[0].Column, 10);
  EXPECT_EQ(text.cells[0].Attribute & 0x0F, 15);
  EXPECT_EQ(text.cells[1].Column, 11);
  EXPECT_EQ(text.cells[2].Column, 10);
  EXPECT_EQ(text.cells[2].Attribute & 0x0F, 9);
  for (const auto& c : text.cells) EXPECT_EQ(c.Ch, ' ');
}

TEST_F(Report, EachCharacterPassesThroughThreeColours) {
  sound::TypeLine(PString::From("AB"), 4, 2, 15, 9, 1, 40);
  // A and B end in the final colour; the two trailing blanks carry them there.
  EXPECT_EQ(Row(1), "    AB");
  EXPECT_EQ(Colour(1, 4), 1);
  EXPECT_EQ(Colour(1, 5), 1);
  EXPECT_EQ(Colour(1, 6), 9);
  EXPECT_EQ(Colour(1, 7), 15);
}

TEST_F(Report, Sb16ReportHasSevenLinesInTheirColours) {
  ASSERT_TRUE(music::InitDriver());
  ASSERT_TRUE(sound::DspReset());
  sound::DetectionReport();
  EXPECT_FALSE(Driver().Stereo);
  EXPECT_TRUE(text.cursor_hidden);
  struct Line {
    const char* text;
    int colour;  // of the text once typed
  };
  const Line lines[] = {
      {"          \xF0 Sound Blaster card detected.", 1},
      {"            \xFE Base address is 220h", 9},
      {"            \xFE IRQ is 5 h", 13},
      {"            \xFE Mixer Chip detected", 15},
      {"            \xFE Card detected is a Soundblaster 16 ASP or compatible.", 13},
      {"            \xFE SB version 4.05", 9},
      {"            \xFE Sound Blaster initialised.", 1},  // the flash ends in blue
  };
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(Row(1 + i), lines[i].text) << i;
    EXPECT_EQ(Colour(1 + i, 14), lines[i].colour) << i;
  }
  EXPECT_EQ(console::Current().TextAttribute & 0x0F, 1);
}

TEST_F(Report, ProOnIrq7IsReportedOnIrq5AndSb2WithoutMixerLine) {
  BootWithScreen(Card(Model::Pro, 0x240, 7));
  ASSERT_TRUE(music::InitDriver());
  EXPECT_EQ(Driver().Irq, 7);
  sound::DetectionReport();
  EXPECT_EQ(Row(2), "            \xFE Base address is 240h");
  EXPECT_EQ(Row(3), "            \xFE IRQ is 5 h");
  EXPECT_EQ(Row(5), "            \xFE Card detected is a Soundblaster Pro or compatible.");
  EXPECT_EQ(Row(6), "            \xFE SB version 3.02");
  EXPECT_TRUE(Driver().Cautious);

  BootWithScreen(Card(Model::Sb2, 0x200, 10));
  ASSERT_TRUE(music::InitDriver());
  sound::DetectionReport();
  EXPECT_EQ(Row(2), "            \xFE Base address is 200h");
  EXPECT_EQ(Row(3), "            \xFE IRQ is 10 h");
  // No bullet and no leading blanks: it starts in column 11.
  EXPECT_EQ(Row(4), "          Card detected is a Soundblaster or compatible.");
  EXPECT_EQ(Row(5), "            \xFE SB version 2.01");
}

TEST_F(Report, ResetWithoutScanReportsIncompatibleRegisters) {
  // The program's own reset can succeed at the default port although no scan ran.
  ASSERT_TRUE(sound::DspReset());
  sound::DetectionReport();
  EXPECT_EQ(Row(2), "          \xFA\xFA\xFA SB Registers are not compatible!");
  EXPECT_EQ(Row(3), "          Card detected is a Soundblaster or compatible.");
}

}  // namespace
