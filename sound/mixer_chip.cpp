// SPDX-License-Identifier: MIT
#include "sound/mixer_chip.h"

#include "pc/ports.h"
#include "sound/driver_state.h"
#include "sound/dsp_access.h"

namespace sound {

// The index port latches which register the data port reaches, so the two writes go in this order,
// with no other mixer access between them.
void MixerWrite(uint8_t reg, uint8_t value) {
  pc::Out8(CardPort(MixerIndexPort), reg);
  pc::Out8(CardPort(MixerDataPort), value);
}

uint8_t MixerRead(uint8_t reg) {
  pc::Out8(CardPort(MixerIndexPort), reg);
  return pc::In8(CardPort(MixerDataPort));
}

void MixerReset() {
  pc::Out8(CardPort(MixerIndexPort), MixerResetReg);
  // The short pause here is an empty loop of 50 rounds, which costs no virtual time.
  pc::Out8(CardPort(MixerDataPort), 0);
}

bool DetectMixer() {
  SbDriverState& driver = Driver();
  // Needs CardFound, since the ports hang on the BasePort the scan settled on. Once the chip is
  // known, later calls return here without resetting it again.
  if (!driver.CardFound || driver.MixerPresent) return driver.MixerPresent;
  MixerReset();
  // Read after the reset, so the value put back at the end is the reset level, not one set
  // earlier.
  uint8_t old = MixerRead(ProMasterReg);
  MixerWrite(ProMasterReg, MixerTestValue);
  if (MixerRead(ProMasterReg) == MixerTestValue) {
    driver.MixerPresent = true;
    driver.Stereo = true;
  }
  MixerWrite(ProMasterReg, old);
  return driver.MixerPresent;
}

void MixerToneBoost() {
  if (Driver().IsSb16) {
    MixerWrite(Sb16TrebleLeftReg, 0x40);
    MixerWrite(Sb16TrebleRightReg, 0x40);
    MixerWrite(Sb16BassLeftReg, 0xFF);
    MixerWrite(Sb16BassRightReg, 0xFF);
    return;
  }
  // Kept quirk: tone boost without a chip. Nothing answers at these registers there.
  MixerWrite(ProInputReg, static_cast<uint8_t>(MixerRead(ProInputReg) | ProHighInputFilter));
  // Keeps the stereo bit alone, so bit 5 clears and the output filter comes in: 22h becomes 02h.
  MixerWrite(ProOutputReg, static_cast<uint8_t>(MixerRead(ProOutputReg) & ProStereoBit));
}

void MixerToneFlat() {
  if (Driver().IsSb16) {
    MixerWrite(Sb16TrebleLeftReg, 0xA0);
    MixerWrite(Sb16TrebleRightReg, 0xA0);
    MixerWrite(Sb16BassLeftReg, 0xC0);
    MixerWrite(Sb16BassRightReg, 0xC0);
    return;
  }
  MixerWrite(ProOutputReg, static_cast<uint8_t>(MixerRead(ProOutputReg) | ProOutputFilterOff));
}

void MixerBalance(uint8_t level) {
  if (Driver().IsSb16) {
    // Centre is 12, giving C0h on both sides; 0 gives C0h left and 00h right, 24 the reverse.
    // Above 24 the subtraction wraps.
    uint8_t left = level <= 12 ? 12 : static_cast<uint8_t>(24 - level);
    uint8_t right = level < 12 ? level : 12;
    MixerWrite(Sb16VoiceLeftReg, static_cast<uint8_t>(left * 16));
    MixerWrite(Sb16VoiceRightReg, static_cast<uint8_t>(right * 16));
    return;
  }
  // Level 0 writes E0h, 12 ECh, 14 EEh, 16 AEh and 24 2Eh: first the low nibble climbs, then the
  // high one drops. From level 28 up nothing is written.
  uint8_t h = static_cast<uint8_t>(level / 2);
  if (h <= 6) MixerWrite(ProBalanceReg, static_cast<uint8_t>(0xE0 + 2 * h));
  else if (h == 7) MixerWrite(ProBalanceReg, 0xEE);
  else if (h <= 13) MixerWrite(ProBalanceReg, static_cast<uint8_t>((13 - h) * 32 + 0x0E));
}

void MixerSetStereo() {
  uint8_t value = MixerRead(ProOutputReg);
  MixerWrite(ProOutputReg, Driver().Stereo ? static_cast<uint8_t>(value | ProStereoBit)
                                           : static_cast<uint8_t>(value & ~ProStereoBit));
}

}  // namespace sound
