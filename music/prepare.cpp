// SPDX-License-Identifier: MIT
#include "music/prepare.h"

#include "music/lifecycle.h"
#include "music/master_volume.h"
#include "player/control.h"
#include "player/loader.h"
#include "player/sequencer.h"
#include "player/state.h"
#include "sound/driver_state.h"
#include "sound/dsp_access.h"
#include "sound/mixer_chip.h"

namespace music {

int16_t PrepareModule(const uint8_t* bytes, uint16_t size, uint8_t rate_code) {
  player::State& s = player::Current();
  sound::SbDriverState& driver = sound::Driver();
  s.FadeOut = false;
  player::OpenSource(bytes, size);
  // Leaves before ModuleLoaded is set, so this call gives DriverExit nothing to unload.
  if (s.Source.InputError) return PrepareInputError;
  // Set before LoadModule, so DriverExit also unloads after a load that failed partway, unless
  // ModuleUnloaded is set.
  s.ModuleLoaded = true;
  s.SongStopped = false;
  if (driver.IsSbPro) sound::MixerSetStereo();
  player::ResetPlayer();
  if (!player::LoadModule()) return PrepareLoadFailed;
  driver.RefillRequest = true;
  s.SchedulerBusy = false;
  // A code outside the table keeps the previous rate, and its time constant is what the card is
  // sent below.
  ApplyRate(rate_code);
  player::SetStartTiming();
  player::RowStep();
  sound::SetTimeConstant(driver.TimeConstant);
  player::UpdateChannels();
  sound::DspWrite(sound::DspSpeakerOn);
  // Other cards skip this, which leaves the player's software volume alone.
  if (driver.IsSb16 || driver.IsSbPro) {
    sound::MixerToneFlat();
    sound::MixerBalance(driver.DefaultBalance);
    MixerMasterVolume(driver.DefaultMasterVolume);
  }
  return PrepareOk;
}

}  // namespace music
