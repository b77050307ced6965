#include "music/prepare.h"

#include "player/control.h"
#include "player/loader.h"
#include "player/sequencer.h"
#include "player/state.h"
#include "music/lifecycle.h"
#include "sound/driver_state.h"
#include "sound/dsp_access.h"
#include "sound/mixer_chip.h"

namespace player {

int16_t PrepareModule(const uint8_t* bytes, uint16_t size, uint8_t rate_code) {
  State& s = Current();
  sound::SbDriverState& sb = sound::Sb();
  s.FadeOut = false;
  OpenSource(bytes, size);
  if (s.Source.InputError) return PrepareInputError;
  s.ModuleLoaded = true;
  s.SongStopped = false;
  if (sb.IsSbPro) sound::MixerSetStereo();
  ResetPlayer();
  if (!LoadModule()) return PrepareLoadFailed;
  sb.RefillRequest = true;
  s.SchedulerBusy = false;
  sound::ApplyRate(rate_code);
  SetStartTiming();
  RowStep();
  sound::SetTimeConstant(sb.TimeConstant);
  UpdateChannels();
  sound::DspWrite(sound::DspSpeakerOn);
  if (sb.IsSb16 || sb.IsSbPro) {
    sound::MixerToneFlat();
    sound::MixerBalance(sb.DefaultBalance);
    sound::MixerMasterVolume(sb.DefaultMasterVolume);
  }
  return PrepareOk;
}

}  // namespace player
