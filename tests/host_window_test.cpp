// SPDX-License-Identifier: MIT
// The window's side of the show: when frames go to the display (simulated displays of several
// rates and kinds of vsync), what its pixels show after each, which keys reach the BIOS, and the
// window's events through SDL.

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/screenshot.h"
#include "devices/presenter.h"
#include "devices/window.h"
#include "pc/bios.h"
#include "pc/machine.h"
#include "pc/vga.h"
#include "process/keyboard.h"

namespace {

constexpr int64_t Second = 1'000'000'000;
constexpr int64_t RetraceNs = 14'268'384;  // 1 / 70.086 Hz

// How a display takes a present.
enum class Vsync {
  Off,       // shown at once, the call returns at once
  Queued,    // shown at the next refresh; blocks only while a frame already waits for it
  Blocking,  // the call returns at the refresh that shows the frame
  HalfRate,  // as Blocking, but the display lets only every second refresh through
};

struct Outcome {
  int Presents = 0;
  int RefreshesWithANewFrame = 0;
  int64_t BlockedNs = 0;     // the program's thread held by presents, after the first second
  int64_t LongestGapNs = 0;  // between the frame's retrace and its present, after the first second
  bool Stalled = false;
};

// The program's thread as the machine runs it: a frame at every retrace, woken for the
// clock's presents in between; each present takes half a millisecond of work.
Outcome Simulate(int display_hz, Vsync vsync, int64_t seconds) {
  const int64_t period = Second / display_hz;
  const int64_t phase = period / 3;  // the display's refreshes: phase + k x period
  host::PresentClock clock(vsync == Vsync::Off ? 0 : period);
  auto next_refresh = [&](int64_t t) {
    return t <= phase ? phase : phase + ((t - phase + period - 1) / period) * period;
  };
  Outcome run;
  int64_t now = 0;
  int64_t queued_for = -1;  // the refresh a queued frame waits for
  int64_t last_shown = -1;
  int64_t frame_time = 0;  // retrace of the frame that is pending
  uint64_t retrace = 0;
  while (now < seconds * Second) {
    int64_t next_frame = static_cast<int64_t>(retrace) * RetraceNs;
    int64_t wake = std::min(next_frame, clock.WakeNs());
    now = std::max(now, wake);
    if (now >= next_frame) {
      clock.FrameReady();
      frame_time = next_frame;
      ++retrace;
    }
    if (!clock.Due(now)) continue;
    int64_t start = now;
    int64_t end = start + 500'000;
    int64_t shown_at = end;
    if (vsync == Vsync::Queued) {
      shown_at = next_refresh(end);
      if (shown_at == queued_for) shown_at += period;  // one frame already waits
      if (queued_for >= 0 && queued_for > end && shown_at > queued_for) end = queued_for;
      queued_for = shown_at;
    } else if (vsync == Vsync::Blocking || vsync == Vsync::HalfRate) {
      shown_at = next_refresh(end);
      if (vsync == Vsync::HalfRate && ((shown_at - phase) / period) % 2) shown_at += period;
      end = shown_at;
    }
    if (shown_at != last_shown) ++run.RefreshesWithANewFrame;
    last_shown = shown_at;
    clock.Presented(start, end);
    ++run.Presents;
    if (start > Second) {
      run.BlockedNs += end - start - 500'000;
      run.LongestGapNs = std::max(run.LongestGapNs, start - frame_time);
    }
    run.Stalled = run.Stalled || clock.Stalled();
    now = end;
  }
  return run;
}

struct DisplayCase {
  int Hz;
  Vsync Kind;
};

class PresentClockOnADisplay : public ::testing::TestWithParam<DisplayCase> {};

// Each refresh of the display shows at most one frame, the latest, and every refresh that can
// show a new one does: at 60 Hz sixty presents a second out of 70 frames, at 144 Hz every frame
// once; the program's thread is never held to the display's pace.
TEST_P(PresentClockOnADisplay, ShowsTheLatestFrameAtEachRefreshWithoutHoldingTheProgram) {
  const DisplayCase c = GetParam();
  const int64_t seconds = 20;
  Outcome run = Simulate(c.Hz, c.Kind, seconds);
  const double per_second = run.Presents / double(seconds);
  const double expected = std::min(70.086, double(c.Hz));
  EXPECT_NEAR(per_second, expected, expected * 0.02);
  // No refresh gets two presents (a frame that nobody sees).
  EXPECT_GE(run.RefreshesWithANewFrame, run.Presents * 99 / 100);
  // A frame waits less than one refresh for its present.
  EXPECT_LE(run.LongestGapNs, Second / c.Hz + 1'000'000);
  // Presents hold the program's thread for a small part of the time only.
  EXPECT_LT(run.BlockedNs, (seconds - 1) * Second / 3);
  EXPECT_FALSE(run.Stalled);
}

INSTANTIATE_TEST_SUITE_P(Displays, PresentClockOnADisplay,
                         ::testing::Values(DisplayCase{60, Vsync::Queued}, DisplayCase{60, Vsync::Blocking},
                                           DisplayCase{75, Vsync::Queued}, DisplayCase{75, Vsync::Blocking},
                                           DisplayCase{144, Vsync::Queued}, DisplayCase{144, Vsync::Blocking}),
                         [](const ::testing::TestParamInfo<DisplayCase>& display) {
                           return std::to_string(display.param.Hz) + "Hz" +
                                  (display.param.Kind == Vsync::Queued ? "Queued" : "Blocking");
                         });

TEST(PresentClock, WithVsyncOffEveryFrameGoesOutAtOnce) {
  Outcome run = Simulate(60, Vsync::Off, 10);
  EXPECT_NEAR(run.Presents, 701, 1);
  EXPECT_EQ(run.LongestGapNs, 0);
}

TEST(PresentClock, ADisplayThatHoldsPresentsForTwoRefreshesIsAStall) {
  EXPECT_TRUE(Simulate(60, Vsync::HalfRate, 2).Stalled);
  host::PresentClock clock(Second / 60);
  for (int i = 0; i < host::PresentClock::StallLimit; ++i) {
    clock.FrameReady();
    clock.Presented(i * Second, i * Second + Second / 20);
  }
  EXPECT_TRUE(clock.Stalled());
  clock.ClearStalls();
  EXPECT_FALSE(clock.Stalled());
  // Stalls that are rare do not count up.
  for (int i = 0; i < 40; ++i) clock.Presented(i * Second, i * Second + (i % 8 == 0 ? Second / 20 : 0));
  EXPECT_FALSE(clock.Stalled());
}

struct KeyCase {
  const char* What;
  SDL_Scancode Scancode;
  SDL_Keycode Keycode;
  uint16_t Modifiers;
  host::WindowKey Kind;
  uint16_t Word;
};

class WindowKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(WindowKeys, AreSortedAsTheBiosAndTheHostTakeThem) {
  const KeyCase& c = GetParam();
  uint16_t word = 0;
  EXPECT_EQ(host::ClassifyKey(c.Scancode, c.Keycode, c.Modifiers, word), c.Kind) << c.What;
  if (c.Kind == host::WindowKey::Bios) EXPECT_EQ(word, c.Word) << c.What;
}

using host::WindowKey;
INSTANTIATE_TEST_SUITE_P(
    Keys, WindowKeys,
    ::testing::Values(
        KeyCase{"a", SDL_SCANCODE_A, SDLK_a, KMOD_NONE, WindowKey::Bios, 0x1E61},
        KeyCase{"Shift+a", SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT, WindowKey::Bios, 0x1E41},
        KeyCase{"Caps Lock on, a", SDL_SCANCODE_A, SDLK_a, KMOD_CAPS, WindowKey::Bios, 0x1E41},
        KeyCase{"Ctrl+c", SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL, WindowKey::Bios, 0x2E03},
        KeyCase{"Alt+x", SDL_SCANCODE_X, SDLK_x, KMOD_LALT, WindowKey::Bios, 0x2D00},
        KeyCase{"space", SDL_SCANCODE_SPACE, SDLK_SPACE, KMOD_NONE, WindowKey::Bios, 0x3920},
        KeyCase{"Enter", SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_NONE, WindowKey::Bios, 0x1C0D},
        KeyCase{"Esc", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, KMOD_NONE, WindowKey::Bios, 0x011B},
        KeyCase{"1", SDL_SCANCODE_1, SDLK_1, KMOD_NONE, WindowKey::Bios, 0x0231},
        KeyCase{"F1", SDL_SCANCODE_F1, SDLK_F1, KMOD_NONE, WindowKey::Bios, 0x3B00},
        KeyCase{"F5", SDL_SCANCODE_F5, SDLK_F5, KMOD_NONE, WindowKey::Bios, 0x3F00},
        KeyCase{"F6", SDL_SCANCODE_F6, SDLK_F6, KMOD_NONE, WindowKey::Look, 0},
        KeyCase{"Up", SDL_SCANCODE_UP, SDLK_UP, KMOD_NONE, WindowKey::Bios, 0x4800},
        KeyCase{"Delete", SDL_SCANCODE_DELETE, SDLK_DELETE, KMOD_NONE, WindowKey::Bios, 0x5300},
        KeyCase{"keypad 5", SDL_SCANCODE_KP_5, SDLK_KP_5, KMOD_NONE, WindowKey::Bios, 0x4C00},
        KeyCase{"ISO key left of Z", SDL_SCANCODE_NONUSBACKSLASH, SDLK_LESS, KMOD_NONE, WindowKey::Bios, 0x563C},
        KeyCase{"Shift alone", SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT, WindowKey::Ignored, 0},
        KeyCase{"Ctrl alone", SDL_SCANCODE_RCTRL, SDLK_RCTRL, KMOD_RCTRL, WindowKey::Ignored, 0},
        KeyCase{"Alt alone", SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT, WindowKey::Ignored, 0},
        KeyCase{"AltGr alone", SDL_SCANCODE_MODE, SDLK_MODE, KMOD_MODE, WindowKey::Ignored, 0},
        KeyCase{"the logo key", SDL_SCANCODE_LGUI, SDLK_LGUI, KMOD_LGUI, WindowKey::Ignored, 0},
        KeyCase{"Caps Lock", SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, KMOD_NONE, WindowKey::Ignored, 0},
        KeyCase{"Num Lock", SDL_SCANCODE_NUMLOCKCLEAR, SDLK_NUMLOCKCLEAR, KMOD_NONE, WindowKey::Ignored, 0},
        KeyCase{"Print Screen", SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN, KMOD_NONE, WindowKey::Ignored, 0},
        KeyCase{"Pause", SDL_SCANCODE_PAUSE, SDLK_PAUSE, KMOD_NONE, WindowKey::Pause, 0},
        KeyCase{"F7", SDL_SCANCODE_F7, SDLK_F7, KMOD_NONE, WindowKey::Pause, 0},
        KeyCase{"volume up", SDL_SCANCODE_VOLUMEUP, SDLK_VOLUMEUP, KMOD_NONE, WindowKey::Ignored, 0},
        KeyCase{"F11", SDL_SCANCODE_F11, SDLK_F11, KMOD_NONE, WindowKey::Fullscreen, 0},
        KeyCase{"Alt+Enter", SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_RALT, WindowKey::Fullscreen, 0},
        KeyCase{"F12", SDL_SCANCODE_F12, SDLK_F12, KMOD_NONE, WindowKey::Screenshot, 0},
        KeyCase{"F8", SDL_SCANCODE_F8, SDLK_F8, KMOD_NONE, WindowKey::Mute, 0},
        KeyCase{"F9", SDL_SCANCODE_F9, SDLK_F9, KMOD_NONE, WindowKey::VolumeDown, 0},
        KeyCase{"F10", SDL_SCANCODE_F10, SDLK_F10, KMOD_NONE, WindowKey::VolumeUp, 0}),
    [](const ::testing::TestParamInfo<KeyCase>& key) {
      std::string name;
      for (const char* p = key.param.What; *p; ++p) name += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
      return name;
    });

// After each present the window's pixels are the whole picture as it is now, through the DAC,
// scaled by nearest neighbour, whichever parts of it changed since the last: a span inside
// rows, a row's first or last pixel only, pixels here and there, the colours alone.
class WindowPicture : public ::testing::TestWithParam<int> {};

TEST_P(WindowPicture, AfterEachPresentShowsThePictureAsItIsNow) {
  host::Keyboard keyboard{{}, /*read_stdin=*/false, /*has_window=*/true};
  host::Window window{keyboard, host::WindowOptions{.Scale = GetParam(), .Vsync = false}};
  std::string error;
  ASSERT_TRUE(window.Init(error)) << error;
  std::vector<uint8_t> pixels(64000), dac(768);
  std::mt19937 random(7);
  for (uint8_t& p : pixels) p = uint8_t(random());
  for (uint8_t& d : dac) d = uint8_t(random() % 64);
  pc::VideoState vga;
  vga.Mode = 0x13;
  vga.Graphics = pixels.data();
  vga.Dac = dac.data();
  window.ModeSet(0x13);
  uint64_t retraces = 0;
  auto shows_the_picture = [&](const char* after) {
    window.Retrace(retraces++, 0, vga);
    SDL_Surface* surface = SDL_GetWindowSurface(SDL_GetWindowFromID(1));
    ASSERT_TRUE(surface && surface->format->BytesPerPixel == 4);
    ASSERT_EQ(surface->w * 3, surface->h * 4);  // the picture fills the window
    const std::vector<uint16_t> columns = host::NearestMap(320, surface->w), rows = host::NearestMap(200, surface->h);
    int wrong = 0;
    for (int y = 0; y < surface->h; ++y)
      for (int x = 0; x < surface->w; ++x) {
        const uint8_t* rgb = &dac[pixels[size_t(rows[y]) * 320 + columns[x]] * 3];
        uint32_t expected = SDL_MapRGB(surface->format, pc::vga::DacTo8Bit(rgb[0]), pc::vga::DacTo8Bit(rgb[1]),
                                       pc::vga::DacTo8Bit(rgb[2]));
        wrong += static_cast<const uint32_t*>(surface->pixels)[size_t(y) * size_t(surface->pitch) / 4 + x] != expected;
      }
    EXPECT_EQ(wrong, 0) << "after " << after;
  };
  shows_the_picture("the first picture");
  for (int y = 10; y < 190; y += 3)
    for (int x = 100 + y % 7; x < 230 - y % 5; ++x) pixels[size_t(y) * 320 + x] ^= 0x5A;
  shows_the_picture("a span inside rows");
  for (int y = 0; y < 200; y += 2) pixels[size_t(y) * 320] ^= 1, pixels[size_t(y) * 320 + 319] ^= 2;
  shows_the_picture("the first and last pixels of rows");
  pixels[199 * 320 + 319] ^= 4;
  shows_the_picture("the very last pixel");
  for (int k = 0; k < 300; ++k) pixels[random() % 64000] = uint8_t(random());
  shows_the_picture("pixels here and there");
  dac[3 * pixels[0] + 1] ^= 0x21;
  shows_the_picture("a colour");
}

INSTANTIATE_TEST_SUITE_P(Scales, WindowPicture, ::testing::Values(1, 2, 3));

// The window through SDL itself (the test environment's offscreen driver): key presses
// become BIOS keys, host keys and modifiers do not, and closing the window ends the program
// through its exit chain with exit code 0.
class WindowEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(window_.Init(error)) << error;
  }
  static void PushKey(SDL_Scancode scancode, SDL_Keycode keycode, uint16_t modifiers) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = keycode;
    event.key.keysym.mod = modifiers;
    SDL_PushEvent(&event);
  }
  host::Keyboard keyboard_{{}, /*read_stdin=*/false, /*has_window=*/true};
  host::Window window_{keyboard_, host::WindowOptions{}};
};

TEST_F(WindowEvents, KeysTheBiosWouldBufferReachTheKeyboardAndNoOthers) {
  PushKey(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT);
  PushKey(SDL_SCANCODE_Q, SDLK_q, KMOD_LSHIFT);
  PushKey(SDL_SCANCODE_F11, SDLK_F11, KMOD_NONE);
  PushKey(SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL);
  PushKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, KMOD_NONE);
  window_.Pump(0);
  std::vector<uint16_t> keys;
  for (uint16_t key = 0; keyboard_.Next(0, key);) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<uint16_t>{0x1051, 0x011B}));
}

// F6 steps through the looks, from the one the window was opened with, and round again.
TEST_F(WindowEvents, F6StepsThroughTheLooks) {
  EXPECT_EQ(window_.CurrentLook(), host::Look::Sharp);
  const host::Look order[] = {host::Look::Scanlines, host::Look::Crt, host::Look::Sharp};
  for (host::Look next : order) {
    PushKey(SDL_SCANCODE_F6, SDLK_F6, KMOD_NONE);
    // The window reads its events every 10 ms of the host clock.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (window_.CurrentLook() != next && std::chrono::steady_clock::now() < deadline) {
      window_.Pump(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(window_.CurrentLook(), next) << host::LookName(next);
  }
  std::vector<uint16_t> keys;
  for (uint16_t key = 0; keyboard_.Next(0, key);) keys.push_back(key);
  EXPECT_TRUE(keys.empty()) << "F6 reached the BIOS";
}

int g_exit_handler_runs = 0;
void CountingExitHandler() { ++g_exit_handler_runs; }

void WaitForKeyProgram() {
  pc::SetExitChainHead(CountingExitHandler);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);  // the window is closed while the program waits for a key
  pc::bios::ReadKey();
  pc::Terminate(7);  // not reached
}

TEST_F(WindowEvents, ClosingTheWindowEndsTheProgramThroughItsExitChainWithCodeZero) {
  pc::MachineConfig config;
  config.RealTime = true;
  config.Keys = &keyboard_;
  config.Pump = &window_;
  config.Video = &window_;
  pc::Boot(config);
  g_exit_handler_runs = 0;
  EXPECT_EQ(pc::RunProgram(WaitForKeyProgram), 0);
  EXPECT_EQ(g_exit_handler_runs, 1);
}

}  // namespace
