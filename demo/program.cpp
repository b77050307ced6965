#include "demo/program.h"

#include "assets/images/images.h"
#include "clock/frame_clock.h"
#include "console/console.h"
#include "demo/messages.h"
#include "demo/panel.h"
#include "demo/show.h"
#include "gfx/blit.h"
#include "gfx/fade.h"
#include "gfx/font.h"
#include "gfx/vga.h"
#include "memory/allocation.h"
#include "pc/machine.h"
#include "pc/ports.h"
#include "player/control.h"
#include "player/prepare.h"
#include "sound/driver.h"
#include "sound/driver_state.h"
#include "sound/dsp.h"
#include "sound/mixer.h"
#include "sound/report.h"

namespace demo {

namespace {
State g;
RunConfig config;

constexpr uint8_t GraphicsMode = 0x13;
constexpr uint8_t TextMode = 0x03;

void InitModules() {
  console::ConsoleInit();
  memory::Init();
  gfx::InitFont();
  frameclock::Init();
  sound::StartUp();
}

void TestCommandLine() {
  if (console::FirstParameter().Length != 0) {
    sound::Sb().Cautious = true;
    sound::Sb().Irq = 5;
  }
}

// Without a card nobody else speeds the timer up: counter 0 to the frame divisor, with the
// interrupts off for the three writes.
void ProgramFrameTimer() {
  pc::Cli();
  pc::Out8(frameclock::TimerControlPort, frameclock::TimerControlSquareWave);
  pc::Out8(frameclock::TimerCounter0Port, static_cast<uint8_t>(frameclock::FrameDivisor & 0xFF));
  pc::Out8(frameclock::TimerCounter0Port, static_cast<uint8_t>(frameclock::FrameDivisor >> 8));
  pc::Sti();
}

void AllocateBuffers() {
  memory::Allocate(g.ScrollStrip, ScrollStripBytes);
  memory::Allocate(g.GlyphCell, GlyphCellBytes);
  memory::Allocate(g.WorkFrame, gfx::FrameBytes);
  memory::Allocate(g.PictureCopy, gfx::FrameBytes);
}

void ReleaseBuffers() {
  memory::Release(g.ScrollStrip);
  memory::Release(g.WorkFrame);
  memory::Release(g.GlyphCell);
  memory::Release(g.PictureCopy);
}

void RunShow() {
  // 13. The wave-in, then the clean picture (without the logo) for the main scene.
  WaveIn();
  gfx::LoadPicture(assets::BackgroundPicture, pc::Ptr(g.PictureCopy));
  // 14. The main scene, until a key is waiting.
  RunMainScene();
  // 15. The player starts fading the music out; the rightmost column goes black.
  sound::BeginFadeOut();
  gfx::ClearColumn(1, pc::Ptr(g.WorkFrame));
  // 16. The wave-out.
  WaveOut();
}

void TearDown() {
  // 17. The screen fades to black.
  gfx::FadeOutPalette();
  // 18. The standard timer rate, the frame clock off vector 8.
  frameclock::SetTickRate(frameclock::StandardRate);
  frameclock::RemoveFrameClock();
  // 19-20. The buffers back, text mode.
  ReleaseBuffers();
  gfx::SetVideoMode(TextMode);
  // 21. Playback stopped, the module unloaded, the DSP reset; without a card, "MOD error".
  if (g.SoundPresent) {
    sound::StopPlayback();
    player::UnloadModule();
    sound::DspReset();
  } else {
    PrintModError();
  }
  // 22. Blocks still allocated.
  memory::ReportLeaks();
  // 23. The end screen, which ends with one key read.
  EndScreen();
}
}  // namespace

const State& Current() { return g; }

void Configure(const RunConfig& run_config) { config = run_config; }

void StartUp() {
  g = State{};
  sound::Sb() = sound::SbDriverState{};
  // 1. Module start-up, in the fixed order.
  InitModules();
  // 2. The working tables; the panel cycle starts in its fade-out.
  InitShow();
  InitPanelCycle();
  // 3. Any first parameter selects the cautious sound set-up.
  TestCommandLine();
  // 4. Card detection; the reset at the port it left decides SoundPresent.
  sound::InitDriver();
  g.SoundPresent = sound::DspReset();
  // 5. With a card, the detection report. Without one, the notice and the timer at the frame
  // rate.
  if (g.SoundPresent) {
    sound::DetectionReport();
  } else {
    PrintNoCardNotice();
    ProgramFrameTimer();
  }
  // 6-7. With a card: the module is prepared (ModuleResult) and playback started.
  constexpr uint8_t MixingRateCode = 22;  // 22,222 Hz
  if (g.SoundPresent)
    g.ModuleResult = player::PrepareModule(config.Module, config.ModuleBytes, MixingRateCode);
  if (g.ModuleResult == 0 && g.SoundPresent) {
    sound::StartPlayback();
    sound::MixerToneBoost();
    sound::MixerMasterVolume(31);
  }
  // 8. Mode 13h with the built-in palette.
  gfx::SetVideoMode(GraphicsMode);
  gfx::SetPalette(assets::DemoPalette);
  // 9. The four buffers.
  AllocateBuffers();
  // 10. The logo's start and the scroller's speed.
  PlaceLogoAndScroller();
  // 11. The two sine tables.
  BuildWaveTables();
  // 12. The frame clock on top of the timer handler in place, and the frame rate.
  frameclock::InstallFrameClock();
  frameclock::SetTickRate(frameclock::FrameRate);
}

void Main() {
  StartUp();
  RunShow();
  TearDown();
}

}  // namespace demo
