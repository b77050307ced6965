// SPDX-License-Identifier: MIT
// The driver's mixer settings as the simulated chips hold them afterwards, class by class.

#include "music/master_volume.h"
#include "pc/sb_mixer_registers.h"
#include "player/state.h"
#include "sound/mixer_chip.h"
#include "sound_fixture.h"

namespace {

using sound_test::Card;
using sound_test::SoundTest;
using Model = pc::CardModel;

TEST_F(SoundTest, MixerDetectionWithoutAChipLeavesItsRegisterAsItWas) {
  Boot(Card(Model::Sb2));
  ASSERT_TRUE(music::InitDriver());
  EXPECT_FALSE(Driver().MixerPresent);
  EXPECT_FALSE(Driver().Stereo);
  Driver().CardFound = true;
  Record();
  EXPECT_FALSE(sound::DetectMixer());
  auto log = Stop();
  // Reset, read 22h (FFh: nothing there), the test value, read back, the old value again.
  EXPECT_EQ(Writes(log, 0x225), (std::vector<uint8_t>{0x00, 0xF3, 0xFF}));
}

TEST_F(SoundTest, MixerDetectionAfterSuccessMakesNoAccess) {
  ASSERT_TRUE(music::InitDriver());
  EXPECT_TRUE(Driver().MixerPresent);
  EXPECT_TRUE(Driver().Stereo);
  EXPECT_EQ(pc::sb::MixerRegister(0x22), 0xCC);  // 22h restored after the test
  Record();
  EXPECT_TRUE(sound::DetectMixer());
  EXPECT_TRUE(Stop().empty());
}

// The settings of a run: what preparing the module sets, then the program's two calls.
void PrepareSettings() {
  if (sound::Driver().IsSbPro) sound::MixerSetStereo();
  sound::MixerToneFlat();
  sound::MixerBalance(sound::Driver().DefaultBalance);
  music::MixerMasterVolume(sound::Driver().DefaultMasterVolume);
}
void ProgramSettings() {
  sound::MixerToneBoost();
  music::MixerMasterVolume(31);
}

TEST_F(SoundTest, Sb16MixerSettingsOverARun) {
  ASSERT_TRUE(music::InitDriver());
  Driver().Stereo = false;
  PrepareSettings();
  for (uint8_t reg : {0x44, 0x45}) EXPECT_EQ(pc::sb::MixerRegister(reg), 0xA0);
  for (uint8_t reg : {0x46, 0x47, 0x32, 0x33}) EXPECT_EQ(pc::sb::MixerRegister(reg), 0xC0);
  for (uint8_t reg : {0x30, 0x31}) EXPECT_EQ(pc::sb::MixerRegister(reg), 0xE8);
  ProgramSettings();
  for (uint8_t reg : {0x44, 0x45}) EXPECT_EQ(pc::sb::MixerRegister(reg), 0x40);
  for (uint8_t reg : {0x46, 0x47}) EXPECT_EQ(pc::sb::MixerRegister(reg), 0xFF);
  for (uint8_t reg : {0x30, 0x31}) EXPECT_EQ(pc::sb::MixerRegister(reg), 0xF8);
  EXPECT_EQ(player::Current().MasterVolume, 63);  // the chip has the volume, not the player
}

TEST_F(SoundTest, ProMixerSettingsOverARun) {
  Boot(Card(Model::Pro));
  ASSERT_TRUE(music::InitDriver());
  ASSERT_TRUE(Driver().IsSbPro);
  Driver().Stereo = false;
  PrepareSettings();
  EXPECT_EQ(pc::sb::MixerRegister(0x0E) & 0x22, 0x20);  // mono, output filter off
  EXPECT_EQ(pc::sb::MixerRegister(0x02), 0xFD);         // ECh as the chip reads it back
  EXPECT_EQ(pc::sb::MixerRegister(0x22), 0xFF);         // EEh with bits 4 and 0 set
  Record();
  ProgramSettings();
  auto log = Stop();
  EXPECT_EQ(Writes(log, 0x225), (std::vector<uint8_t>{0x08 | 0x11, 0x20 & 0x02, 0xEE}));
  EXPECT_EQ(pc::sb::MixerRegister(0x0C) & 0x08, 0x08);
  EXPECT_EQ(pc::sb::MixerRegister(0x0E) & 0x22, 0x00);
  EXPECT_EQ(player::Current().MasterVolume, 63);
}

TEST_F(SoundTest, CardWithoutMixerGetsItsVolumeFromThePlayer) {
  Boot(Card(Model::Sb1));
  ASSERT_TRUE(music::InitDriver());
  Record();
  ProgramSettings();
  auto log = Stop();
  // 0Ch and 0Eh are read and written as on a Pro; nothing answers there.
  EXPECT_EQ(Writes(log, 0x224), (std::vector<uint8_t>{0x0C, 0x0C, 0x0E, 0x0E}));
  EXPECT_EQ(Writes(log, 0x225), (std::vector<uint8_t>{0xFF, 0x02}));
  EXPECT_EQ(player::Current().MasterVolume, 62);
}

TEST_F(SoundTest, BalanceLevelsPerClass) {
  Driver().CardFound = true;
  Driver().IsSb16 = true;
  struct Case {
    uint8_t level, left, right;
  };
  for (const Case& c :
       {Case{12, 0xC0, 0xC0}, Case{5, 0xC0, 0x50}, Case{20, 0x40, 0xC0}, Case{0, 0xC0, 0x00}, Case{24, 0x00, 0xC0}}) {
    Record();
    sound::MixerBalance(c.level);
    EXPECT_EQ(Writes(Stop(), 0x225), (std::vector<uint8_t>{c.left, c.right})) << int{c.level};
  }
  Driver().IsSb16 = false;
  for (auto [level, value] : {std::pair{12, 0xEC}, {0, 0xE0}, {14, 0xEE}, {16, 0xAE}, {26, 0x0E}}) {
    Record();
    sound::MixerBalance(static_cast<uint8_t>(level));
    EXPECT_EQ(Writes(Stop(), 0x225), (std::vector<uint8_t>{static_cast<uint8_t>(value)})) << level;
  }
  Record();
  sound::MixerBalance(28);
  EXPECT_TRUE(Stop().empty());
}

}  // namespace
