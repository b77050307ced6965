// SPDX-License-Identifier: MIT
// Card detection against the simulated cards and against fake ports on the recording bus:
// the base-port scan, the bounded DSP polls, the version, IRQ discovery and the hooked line.

#include <algorithm>
#include <array>

#include "pc/dos.h"
#include "pc/pic.h"
#include "sound/card_irq.h"
#include "sound/dsp_access.h"
#include "sound_fixture.h"

namespace {

using sound_test::Card;
using sound_test::SoundTest;
using Model = pc::CardModel;

TEST_F(SoundTest, DetectsEveryModelWithItsVersionMixerAndLine) {
  struct Case {
    Model model;
    uint16_t base;
    uint8_t irq;
    const char* version;
    bool mixer, pro, sb16;
  };
  const Case cases[] = {
      {Model::Sb16, 0x220, 5, "4.05", true, false, true},  {Model::Pro, 0x240, 7, "3.02", true, true, false},
      {Model::Sb2, 0x210, 3, "2.01", false, false, false}, {Model::Sb1, 0x280, 2, "1.05", false, false, false},
      {Model::Sb16, 0x200, 10, "4.05", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Boot(Card(c.model, c.base, c.irq));
    EXPECT_TRUE(music::InitDriver());
    EXPECT_EQ(Driver().BasePort, c.base);
    EXPECT_EQ(Driver().Irq, c.irq);
    EXPECT_TRUE(Driver().IrqAnswered);
    EXPECT_EQ(std::string(Driver().DspVersionText.View()), c.version);
    EXPECT_EQ(Driver().MixerPresent, c.mixer);
    EXPECT_EQ(Driver().IsSbPro, c.pro);
    EXPECT_EQ(Driver().IsSb16, c.sb16);
    EXPECT_EQ(Driver().TimeConstant, 211);
    EXPECT_EQ(Driver().BlockLength, 66 * 44);
    EXPECT_TRUE(sound::DspReset());
  }
}

}  // namespace

namespace {

using sound_test::Card;
using sound_test::SoundTest;
using Model = pc::CardModel;

// The base-port scan stops at the first port whose DSP answers the reset.
TEST_F(SoundTest, ScanFindsTheCardAtThirdResetAndThenTouchesNothing) {
  Record();
  EXPECT_TRUE(sound::ScanBasePort());
  auto log = Stop();
  EXPECT_EQ(Driver().BasePort, 0x220);
  EXPECT_TRUE(Driver().CardFound);
  for (uint16_t base : {0x200, 0x210, 0x220}) EXPECT_EQ(Writes(log, base + 6), (std::vector<uint8_t>{1, 0})) << base;
  EXPECT_TRUE(Writes(log, 0x236).empty());

  Record();
  EXPECT_TRUE(sound::ScanBasePort());
  EXPECT_TRUE(Stop().empty());
}

TEST_F(SoundTest, ScanWithoutCardResetsNinePortsAndEndsAt280h) {
  Boot(Card(Model::None));
  Record();
  EXPECT_FALSE(music::InitDriver());
  auto log = Stop();
  int resets = 0;
  for (uint16_t base = 0x200; base <= 0x280; base += 0x10) {
    EXPECT_EQ(Writes(log, base + 6), (std::vector<uint8_t>{1, 0})) << base;
    resets += !Writes(log, base + 6).empty();
    // Each failed reset reads the status and data ports 100 times.
    EXPECT_EQ(Reads(log, base + 0xA), 100);
  }
  EXPECT_EQ(resets, 9);
  EXPECT_EQ(Driver().BasePort, 0x280);
  EXPECT_FALSE(Driver().CardFound);
  // Nothing but the resets: no vector, mask, timer or DSP traffic.
  for (const pc::PortAccess& a : log) EXPECT_TRUE(a.Port >= 0x200 && a.Port <= 0x28F) << a.Port;
}

// Fake DSP ports for the poll limits.
uint8_t AlwaysBusy(uint16_t) { return 0xFF; }
uint8_t AlwaysAa(uint16_t) { return 0xAA; }
void Ignore(uint16_t, uint8_t) {}

TEST_F(SoundTest, DspWriteGivesUpAfter50001StatusReadsAndWritesNothing) {
  pc::ClaimPorts(0x22C, 0x22C, AlwaysBusy, Ignore);
  Record();
  sound::DspWrite(0xD1);
  auto log = Stop();
  EXPECT_EQ(Reads(log, 0x22C), 50001);
  EXPECT_TRUE(Writes(log, 0x22C).empty());
  EXPECT_EQ(log.size(), 50001u);
}

TEST_F(SoundTest, DspReadOfAPortThatAlwaysHoldsAaTimesOutWith3) {
  pc::ClaimPorts(0x22A, 0x22A, AlwaysAa, Ignore);
  Record();
  EXPECT_EQ(sound::DspRead(), 3);
  EXPECT_EQ(Reads(Stop(), 0x22A), 50001);
  // A silent card's version is then 3.03, which is not 16 class.
  sound::ReadDspVersion();
  EXPECT_EQ(std::string(Driver().DspVersionText.View()), "3.03");
}

TEST_F(SoundTest, VersionTextHasATwoDigitMinorAndAtMostFiveCharacters) {
  struct Case {
    uint8_t major, minor;
    const char* text;
  };
  for (const Case& c : {Case{4, 5, "4.05"}, Case{3, 2, "3.02"}, Case{2, 1, "2.01"}, Case{4, 13, "4.13"},
                        Case{4, 0, "4.00"}, Case{1, 10, "1.10"}, Case{100, 123, "100.1"}, Case{12, 9, "12.09"}})
    EXPECT_EQ(std::string(sound::VersionText(c.major, c.minor).View()), c.text);
}

// Vector slots 08h..0Fh and 70h..77h, to compare before and after.
std::array<pc::Handler, 16> IrqSlots() {
  std::array<pc::Handler, 16> slots{};
  for (int i = 0; i < 8; ++i) slots[i] = pc::GetVectorSlot(static_cast<uint8_t>(0x08 + i));
  for (int i = 0; i < 8; ++i) slots[8 + i] = pc::GetVectorSlot(static_cast<uint8_t>(0x70 + i));
  return slots;
}

TEST_F(SoundTest, DiscoveryOnIrq7TestsFourLinesAndRestoresTheirSlotsAndTheMask) {
  Boot(Card(Model::Sb16, 0x220, 7));
  ASSERT_TRUE(sound::ScanBasePort());
  auto slots = IrqSlots();
  uint8_t mask = pc::pic::Mask(false);
  Record();
  sound::DiscoverIrq();
  auto log = Stop();
  EXPECT_EQ(Driver().Irq, 7);
  EXPECT_TRUE(Driver().IrqAnswered);
  EXPECT_EQ(IrqSlots(), slots);  // slots 10, 11, 13 and 15 among them
  EXPECT_EQ(pc::pic::Mask(false), mask);
  // One test block per line tried (2, 3, 5, 7): four single-cycle commands of 1200 bytes.
  std::vector<uint8_t> dsp = Writes(log, 0x22C);
  int blocks = 0;
  for (size_t i = 0; i + 2 < dsp.size(); ++i)
    if (dsp[i] == 0x14 && dsp[i + 1] == 0xAF && dsp[i + 2] == 0x04) ++blocks;
  EXPECT_EQ(blocks, 4);
  // Speaker off first, on at the end.
  EXPECT_EQ(dsp[2], 0xD3);
  EXPECT_EQ(dsp.back(), 0xD1);

  // A second discovery tests nothing.
  Record();
  sound::DiscoverIrq();
  EXPECT_TRUE(Writes(Stop(), 0x0A).empty());
}

TEST_F(SoundTest, CardOnIrq2And10IsFoundThroughTheSecondController) {
  for (uint8_t irq : {2, 10}) {
    Boot(Card(Model::Sb2, 0x220, irq));
    uint8_t secondary = pc::pic::Mask(true);
    ASSERT_TRUE(music::InitDriver());
    EXPECT_EQ(Driver().Irq, irq);
    EXPECT_EQ(pc::pic::Mask(true) & 0x04, irq == 10 ? 0 : secondary & 0x04);
    EXPECT_EQ(pc::pic::Mask(false) & 0x04, 0);  // the cascade stays open
  }
}

TEST_F(SoundTest, CautiousDetectionPlaysOnlyThePrimingBlockAndTouchesOneSlot) {
  Driver().Cautious = true;
  Driver().Irq = 5;
  auto slots = IrqSlots();
  Record();
  ASSERT_TRUE(music::InitDriver());
  auto log = Stop();
  auto after = IrqSlots();
  for (int i = 0; i < 16; ++i)
    if (i != 5) EXPECT_EQ(after[i], slots[i]) << i;
  EXPECT_EQ(pc::GetVectorSlot(0x0D), sound::CardIrqHandler);
  std::vector<uint8_t> dsp = Writes(log, 0x22C);
  int blocks = 0;
  for (size_t i = 0; i + 2 < dsp.size(); ++i)
    if (dsp[i] == 0x14) ++blocks;
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(Writes(log, 0x03), (std::vector<uint8_t>{0xCF, 0x07}));  // 2000 bytes
  EXPECT_TRUE(Driver().PlaybackStopped);
}

TEST_F(SoundTest, ReleaseWorksFromTheHookedLineAfterTheReportChangedIrq) {
  Boot(Card(Model::Pro, 0x220, 7));
  pc::Handler slot15 = pc::GetVectorSlot(0x0F);
  pc::Handler slot13 = pc::GetVectorSlot(0x0D);
  uint8_t mask = pc::pic::Mask(false);
  ASSERT_TRUE(music::InitDriver());
  EXPECT_EQ(pc::GetVectorSlot(0x0F), sound::CardIrqHandler);
  EXPECT_EQ(pc::pic::Mask(false) & 0x80, 0);
  Driver().Irq = 5;  // what the report does on a Pro-class card
  Record();
  sound::ReleaseCardIrq();
  auto log = Stop();
  EXPECT_EQ(pc::GetVectorSlot(0x0F), slot15);
  EXPECT_EQ(pc::GetVectorSlot(0x0D), slot13);
  EXPECT_EQ(pc::pic::Mask(false), mask);
  EXPECT_EQ(Writes(log, 0x22C), (std::vector<uint8_t>{0xD3, 0xD0}));
  EXPECT_EQ(Writes(log, 0x20), (std::vector<uint8_t>{0x20}));
  // Released once: a second release touches nothing.
  Record();
  sound::ReleaseCardIrq();
  EXPECT_TRUE(Stop().empty());
}

TEST_F(SoundTest, ReleaseWithoutInstallationTouchesNothing) {
  Boot(Card(Model::None));
  music::InitDriver();
  Record();
  music::DriverExit();
  EXPECT_TRUE(Stop().empty());
}

}  // namespace
