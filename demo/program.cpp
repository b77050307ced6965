// SPDX-License-Identifier: MIT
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
#include "gfx/vga_services.h"
#include "memory/allocation.h"
#include "music/lifecycle.h"
#include "music/master_volume.h"
#include "music/prepare.h"
#include "pc/machine.h"
#include "pc/ports.h"
#include "pc/timeline.h"

namespace demo {

namespace {
State g;
RunConfig config;

constexpr uint8_t GraphicsMode = 0x13;
constexpr uint8_t TextMode = 0x03;

// Every unit's start-up, in the fixed order.
void InitUnits() {
  console::ConsoleInit();
  memory::Init();
  gfx::InitFont();
  frameclock::Init();
  music::StartUp();
}

void TestCommandLine() {
  if (console::FirstParameter().Length != 0) {
    music::SelectCautiousSetUp();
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
  pc::timeline::Scene("wave-in");
  // The wave-in, then the clean picture (without the logo) for the main scene.
  WaveIn();
  gfx::LoadPicture(assets::BackgroundPicture, pc::Ptr(g.PictureCopy));
  // The main scene, until a key is waiting.
  pc::timeline::Scene("main scene");
  RunMainScene();
  // The player starts fading the music out; the rightmost column goes black.
  music::BeginFadeOut();
  gfx::ClearColumn(1, pc::Ptr(g.WorkFrame));
  // The wave-out smears the last frame away.
  pc::timeline::Scene("wave-out");
  WaveOut();
}

void TearDown() {
  // The screen fades to black.
  pc::timeline::Scene("fade-out");
  gfx::FadeOutPalette();
  // The standard timer rate, the frame clock off vector 8.
  frameclock::SetTickRate(frameclock::StandardRate);
  frameclock::RemoveFrameClock();
  // The buffers back, text mode.
  ReleaseBuffers();
  gfx::SetVideoMode(TextMode);
  // Playback stopped, the module unloaded, the DSP reset; without a card, "MOD error".
  if (g.SoundPresent) {
    music::StopPlayback();
    music::UnloadModule();
    music::ResetCard();
  } else {
    PrintModError();
  }
  // The blocks still allocated, reported.
  memory::ReportLeaks();
  // The end screen, which ends with one key read.
  pc::timeline::Scene("end screen");
  EndScreen();
}
}  // namespace

const State& Current() { return g; }

void Configure(const RunConfig& run_config) { config = run_config; }

void StartUp() {
  g = State{};
  // Every unit's start-up, in the fixed order.
  pc::timeline::Scene("start-up");
  InitUnits();
  // The show's working tables; the panel cycle starts in its fade-out.
  InitShow();
  InitPanelCycle();
  // Any first parameter selects the cautious sound set-up.
  TestCommandLine();
  // Card detection; the reset at the port it left decides SoundPresent.
  music::InitDriver();
  g.SoundPresent = music::ResetCard();
  pc::timeline::Scene("sound report");
  // With a card, the detection report. Without one, the notice and the timer at the frame
  // rate.
  if (g.SoundPresent) {
    music::ReportDetection();
  } else {
    PrintNoCardNotice();
    ProgramFrameTimer();
  }
  // With a card: the module is prepared (ModuleResult) and playback started.
  if (g.SoundPresent) g.ModuleResult = music::PrepareModule(config.Module, config.ModuleBytes, MixingRateCode);
  if (g.ModuleResult == 0 && g.SoundPresent) {
    music::StartPlayback();
    music::ToneBoost();
    music::MixerMasterVolume(31);
  }
  // Mode 13h with the built-in palette.
  gfx::SetVideoMode(GraphicsMode);
  gfx::SetPalette(assets::DemoPalette);
  // The program's four buffers.
  AllocateBuffers();
  // The logo's start and the scroller's speed.
  PlaceLogoAndScroller();
  // The two sine tables.
  BuildWaveTables();
  // The frame clock on top of the timer handler in place, and the frame rate.
  frameclock::InstallFrameClock();
  frameclock::SetTickRate(frameclock::FrameRate);
}

void Main() {
  StartUp();
  RunShow();
  TearDown();
}

}  // namespace demo
