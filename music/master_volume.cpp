// SPDX-License-Identifier: MIT
#include "music/master_volume.h"

#include "player/state.h"
#include "sound/driver_state.h"
#include "sound/mixer_chip.h"

namespace music {

void MixerMasterVolume(uint8_t level) {
  const sound::SbDriverState& driver = sound::Driver();
  // Tested first, so a 16 is driven through its own two registers; level 31 gives 248.
  if (driver.IsSb16) {
    sound::MixerWrite(sound::Sb16MasterLeftReg, static_cast<uint8_t>(level * 8));
    sound::MixerWrite(sound::Sb16MasterRightReg, static_cast<uint8_t>(level * 8));
  } else if (driver.MixerPresent) {
    // 34 is 0x22, so both nibbles get the same value: 31 / 4 = 7 gives 0xEE.
    sound::MixerWrite(sound::ProMasterReg, static_cast<uint8_t>((level / 4) * 34));
  } else {
    player::Current().MasterVolume = static_cast<uint8_t>(level * 2);
  }
}

void ToneBoost() { sound::MixerToneBoost(); }

}  // namespace music
