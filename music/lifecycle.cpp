#include "music/lifecycle.h"

#include "pc/machine.h"
#include "player/control.h"
#include "player/channel_mixer.h"
#include "player/sequencer.h"
#include "player/state.h"
#include "sound/blocks.h"
#include "sound/card_irq.h"
#include "sound/driver_state.h"
#include "sound/dsp_access.h"
#include "sound/mixer_chip.h"
#include "sound/mixing_clock.h"

namespace sound {

void StartUp() {
  Sb() = SbDriverState{};
  Hooks() = HookState{};
  Hooks().PreviousExitHandler = pc::ExitChainHead();
  pc::SetExitChainHead(DriverExit);
  player::Init();
}

bool InitDriver() {
  player::SetRowUnits(InitialRowUnits);
  player::SetLoopSong(1);
  bool ok = DetectCard();
  if (ok) ApplyRate(Sb().RateCode);
  return ok;
}

bool DetectCard() {
  SbDriverState& sb = Sb();
  if (!ScanBasePort()) return false;
  if (!sb.Cautious) DiscoverIrq();
  PrimeCard();
  if (!sb.Cautious) DiscoverIrq();  // tests again only if the first pass found nothing
  if (DetectMixer()) sb.IsSbPro = true;
  ReadDspVersion();
  if (sb.DspMajor >= 4) {
    sb.IsSb16 = true;
    sb.IsSbPro = false;
  }
  DspWrite(DspSpeakerOn);
  InstallCardIrq();
  return true;
}

void ApplyRate(int16_t code) {
  for (const RateRow& row : RateTable) {
    if (row.Code != code) continue;
    SbDriverState& sb = Sb();
    sb.TimeConstant = row.TimeConstant;
    SetTimeConstant(row.TimeConstant);
    player::SetRateOffset(row.RateOffset);
    player::SetUnitSamples(row.UnitSamples);
    sb.BlockLength = static_cast<uint16_t>(player::Current().RowUnits * row.UnitSamples);
    sb.MixingRateHz = row.RateHz;
    return;
  }
}

void StartPlayback() {
  SbDriverState& sb = Sb();
  player::State& p = player::Current();
  p.MasterVolume = StartMasterVolume;
  sb.PlaybackStopped = false;
  player::Mixdown();                        // into the half named by NextBufferA
  StartBlock(sb.DmaBufferA, sb.BlockLength);  // kept quirk: half A, whatever NextBufferA says
  sb.NextBufferA = !sb.NextBufferA;
  p.SchedulerPhase = player::Phase::MixNext;
  player::RowStep();
  player::UpdateChannels();
  player::SetEndOfSongHook(StopPlayback);
  p.ModuleLoaded = true;
  InstallMixingClock(MixingClockIsr, MixingClockRate);
}

void StopPlayback() {
  Sb().PlaybackStopped = true;
  RemoveMixingClock();
}

void BeginFadeOut() { player::Current().FadeOut = true; }

void DriverExit() {
  HookState& hooks = Hooks();
  pc::SetExitChainHead(hooks.PreviousExitHandler);
  if (hooks.MixingClockInstalled) RemoveMixingClock();
  player::State& p = player::Current();
  if (p.ModuleLoaded && !p.ModuleUnloaded) player::UnloadModule();
  ReleaseCardIrq();
}

}  // namespace sound
