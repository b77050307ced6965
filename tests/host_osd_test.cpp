// SPDX-License-Identifier: MIT
// The status line the window draws over the picture: the speaker level after F8 to F10 for a
// moment, "paused" for as long as the show is, "no sound device" without speakers; drawn into
// the window's pixels only, never into the VGA's memory that screenshots and recordings take.

#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "capture/screenshot.h"
#include "devices/window.h"
#include "pc/machine.h"
#include "pc/vga.h"
#include "process/keyboard.h"

namespace {

using Clock = std::chrono::steady_clock;

class FakeSpeakers final : public host::Speakers {
 public:
  void Hold(bool held) override { held_ = held; }
  void StepSpeakerDb(double step_db) override { db_ += step_db, muted_ = false; }
  void ToggleMute() override { muted_ = !muted_; }
  std::string SpeakerText() const override {
    return muted_ ? "speakers muted"
                  : "speakers " + std::string(db_ >= 0 ? "+" : "") + std::to_string(int(db_)) + " dB";
  }
  void LineOut(uint64_t, uint32_t, const float*, uint32_t) override {}
  bool held_ = false;

 private:
  double db_ = 0;
  bool muted_ = false;
};

class StatusLine : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::MachineConfig machine;
    machine.RealTime = true;  // a machine the window can pause
    machine.Keys = &keyboard_;
    pc::Boot(machine);  // the pause holds this machine
    std::string error;
    ASSERT_TRUE(window_.Init(error)) << error;
    vga_.Mode = 0x13;
    vga_.Graphics = graphics_.data();
    vga_.Dac = dac_.data();
    window_.ModeSet(0x13);
    Frame();
  }
  void TearDown() override {
    if (pc::Held()) pc::Hold(false);
  }
  // A retrace of the black picture, and the window's events and presents.
  void Frame() {
    window_.Retrace(retraces_++, 0, vga_);
    window_.Pump(0);
  }
  void Press(SDL_Scancode scancode, SDL_Keycode keycode) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = keycode;
    SDL_PushEvent(&event);
    // Events are read every 10 ms: until the key has been taken.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (SDL_PeepEvents(nullptr, 1, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN) > 0 && Clock::now() < deadline) Frame();
    Frame();
  }
  // Whether the window's pixels are the black picture with exactly this line over it (none
  // for "").
  bool Shows(const std::string& text) {
    SDL_Surface* surface = SDL_GetWindowSurface(SDL_GetWindowFromID(1));
    if (!surface || surface->format->BytesPerPixel != 4) return false;
    std::vector<uint8_t> expected(size_t(surface->pitch) * size_t(surface->h));  // black
    const uint32_t ink = SDL_MapRGB(surface->format, 0xFF, 0xFF, 0x55);
    host::DrawStatusLine(text, expected.data(), size_t(surface->pitch), surface->w, surface->h, ink,
                         SDL_MapRGB(surface->format, 0, 0, 0));
    return std::memcmp(expected.data(), surface->pixels, expected.size()) == 0;
  }
  // The VGA's memory and its screenshot are the black picture the program drew.
  void ExpectTheVgaUntouched() {
    EXPECT_EQ(std::count(graphics_.begin(), graphics_.end(), 0), 64000);
    host::ScreenImage image;
    host::CaptureScreen(vga_, host::TextCursor{}, image);
    EXPECT_EQ(std::count(image.Pixels.begin(), image.Pixels.end(), 0), 64000);
  }
  // Frames until the line is gone (or the deadline); the seconds it took.
  double SecondsUntilClear() {
    const auto start = Clock::now();
    while (!Shows("") && Clock::now() - start < std::chrono::seconds(20)) Frame();
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  host::Keyboard keyboard_{{}, /*read_stdin=*/false, /*has_window=*/true};
  host::WindowOptions options_{.Scale = 1};
  host::Window window_{keyboard_, options_};
  FakeSpeakers speakers_;
  std::vector<uint8_t> graphics_ = std::vector<uint8_t>(64000, 0);
  std::vector<uint8_t> dac_ = std::vector<uint8_t>(768, 0);
  pc::VideoState vga_;
  uint64_t retraces_ = 0;
};

TEST_F(StatusLine, TheSpeakerLevelShowsForAboutTwoSecondsOverThePictureOnly) {
  window_.SetSpeakers(&speakers_);
  ASSERT_TRUE(Shows(""));
  struct Step {
    SDL_Scancode Scancode;
    SDL_Keycode Keycode;
    const char* Says;
  };
  for (const Step& step :
       {Step{SDL_SCANCODE_F9, SDLK_F9, "speakers -2 dB"}, Step{SDL_SCANCODE_F10, SDLK_F10, "speakers +0 dB"},
        Step{SDL_SCANCODE_F8, SDLK_F8, "speakers muted"}}) {
    Press(step.Scancode, step.Keycode);
    EXPECT_TRUE(Shows(step.Says)) << step.Says;
    ExpectTheVgaUntouched();
  }
  EXPECT_GE(SecondsUntilClear(), 1.9);
  EXPECT_TRUE(Shows(""));
}

TEST_F(StatusLine, PausedStaysWhilePausedAndGoesWithIt) {
  window_.SetSpeakers(&speakers_);
  Press(SDL_SCANCODE_F7, SDLK_F7);
  ASSERT_TRUE(pc::Held());
  EXPECT_TRUE(Shows("paused"));
  // Past the moment a note lasts, it is still there.
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::milliseconds(2500)) Frame();
  EXPECT_TRUE(Shows("paused"));
  ExpectTheVgaUntouched();
  Press(SDL_SCANCODE_F7, SDLK_F7);
  EXPECT_FALSE(pc::Held());
  EXPECT_TRUE(Shows(""));
}

TEST_F(StatusLine, WithoutSpeakersTheVolumeKeysSayThereIsNoSoundDevice) {
  for (auto [scancode, keycode] : {std::pair{SDL_SCANCODE_F8, SDLK_F8}, std::pair{SDL_SCANCODE_F9, SDLK_F9},
                                   std::pair{SDL_SCANCODE_F10, SDLK_F10}}) {
    Press(scancode, keycode);
    EXPECT_TRUE(Shows("no sound device")) << SDL_GetScancodeName(scancode);
  }
}

TEST(StatusLineDrawing, FitsANarrowPictureKeepingTheLineEnd) {
  // 160 pixels take 18 glyphs at most (margins aside): the end of a long path stays.
  const int w = 160, h = 120;
  std::vector<uint32_t> pixels(size_t(w) * h, 0x123456);
  host::DrawStatusLine("screenshot /home/someone/Pictures/mode13/shot.png", reinterpret_cast<uint8_t*>(pixels.data()),
                       size_t(w) * 4, w, h, 0xFFFFFF, 0);
  std::vector<uint32_t> tail(size_t(w) * h, 0x123456);
  host::DrawStatusLine("...mode13/shot.png", reinterpret_cast<uint8_t*>(tail.data()), size_t(w) * 4, w, h, 0xFFFFFF, 0);
  EXPECT_EQ(pixels, tail);
  EXPECT_EQ(pixels[0], 0x123456u) << "the picture's top left is left alone";
}

}  // namespace
