// SPDX-License-Identifier: MIT
#include "music/lifecycle.h"

#include "pc/machine.h"
#include "player/channel_mixer.h"
#include "player/control.h"
#include "player/sequencer.h"
#include "player/state.h"
#include "sound/blocks.h"
#include "sound/card_irq.h"
#include "sound/driver_state.h"
#include "sound/dsp_access.h"
#include "sound/mixer_chip.h"
#include "sound/mixing_clock.h"
#include "sound/report.h"

namespace music {

void StartUp() {
  sound::Driver() = sound::SbDriverState{};
  sound::Hooks() = sound::HookState{};
  // Saved after the hook record is reset, which would wipe it, and before DriverExit takes the
  // head of the chain.
  sound::Hooks().PreviousExitHandler = pc::ExitChainHead();
  pc::SetExitChainHead(DriverExit);
  player::Init();
}

void SelectCautiousSetUp() {
  // StartUp resets this record, so the choice has to be made after it.
  sound::Driver().Cautious = true;
  sound::Driver().Irq = 5;
}

bool InitDriver() {
  // ApplyRate multiplies by the row units, so they are set before it runs.
  player::SetRowUnits(InitialRowUnits);
  player::SetLoopSong(1);
  bool ok = DetectCard();
  if (ok) ApplyRate(sound::Driver().RateCode);
  return ok;
}

bool DetectCard() {
  sound::SbDriverState& driver = sound::Driver();
  if (!sound::ScanBasePort()) return false;
  if (!driver.Cautious) sound::DiscoverIrq();
  sound::PrimeCard();
  if (!driver.Cautious) sound::DiscoverIrq();  // tests again only if the first pass found nothing
  if (sound::DetectMixer()) driver.IsSbPro = true;
  sound::ReadDspVersion();
  // Detecting a mixer marks the card as a Pro; a DSP version of 4 or more overrides that.
  if (driver.DspMajor >= 4) {
    driver.IsSb16 = true;
    driver.IsSbPro = false;
  }
  sound::DspWrite(sound::DspSpeakerOn);
  sound::InstallCardIrq();
  return true;
}

bool ResetCard() { return sound::DspReset(); }

void ReportDetection() { sound::DetectionReport(); }

// A code outside the table changes nothing. With 66 row units, code 22 gives blocks of 66 x 44 =
// 2904 samples at 22222 Hz. Call it again after changing the row units, or BlockLength keeps the
// old product.
void ApplyRate(int16_t code) {
  for (const RateRow& row : RateTable) {
    if (row.Code != code) continue;
    sound::SbDriverState& driver = sound::Driver();
    driver.TimeConstant = row.TimeConstant;
    sound::SetTimeConstant(row.TimeConstant);
    player::SetRateOffset(row.RateOffset);
    player::SetUnitSamples(row.UnitSamples);
    driver.BlockLength = static_cast<uint16_t>(player::Current().RowUnits * row.UnitSamples);
    driver.MixingRateHz = row.RateHz;
    return;
  }
}

void StartPlayback() {
  sound::SbDriverState& driver = sound::Driver();
  player::State& p = player::Current();
  p.MasterVolume = StartMasterVolume;
  driver.PlaybackStopped = false;
  player::Mixdown();  // into the half named by NextBufferA
  // Kept quirk: first block from half A. It is started whatever NextBufferA says.
  sound::StartBlock(driver.DmaBufferA, driver.BlockLength);
  // The next mixdown goes into the other half while this block plays.
  driver.NextBufferA = !driver.NextBufferA;
  p.SchedulerPhase = player::Phase::MixNext;
  player::RowStep();
  player::UpdateChannels();
  // The end of the song stops playback through the same path as a caller does.
  player::SetEndOfSongHook(StopPlayback);
  p.ModuleLoaded = true;
  // Installed last: from here on PlayerTick can run from the clock and needs the state set above.
  sound::InstallMixingClock(sound::MixingClockIsr, sound::MixingClockRate, player::PlayerTick);
}

void StopPlayback() {
  sound::Driver().PlaybackStopped = true;
  sound::RemoveMixingClock();
}

void UnloadModule() { player::UnloadModule(); }

void BeginFadeOut() { player::Current().FadeOut = true; }

void DriverExit() {
  sound::HookState& hooks = sound::Hooks();
  pc::SetExitChainHead(hooks.PreviousExitHandler);
  // The clock stops before the module is unloaded, so no tick can run on blocks already given
  // back.
  sound::RemoveMixingClock();  // it puts nothing back when it was never installed
  player::State& p = player::Current();
  // Both flags are needed: nothing is unloaded that was never loaded, or a second time.
  if (p.ModuleLoaded && !p.ModuleUnloaded) player::UnloadModule();
  sound::ReleaseCardIrq();
}

}  // namespace music
