// SPDX-License-Identifier: MIT
// Where the show is seen: the text screens in the window with the graphics, the whole show in
// the terminal when asked for (or when there is no display), and the pause key, which stops
// the simulated PC and lets it go on exactly where it was.

#include <SDL.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "demo/program.h"
#include "devices/presenter.h"
#include "devices/window.h"
#include "pc/machine.h"
#include "pc/vga.h"
#include "process/keyboard.h"
#include "program_harness.h"

namespace {

using namespace program_harness;
constexpr int64_t Ms = 1'000'000;
constexpr int64_t Second = 1'000'000'000;

// ---- The text screens in the window ----

enum class Seen { Black, Text, Graphics };

// A text screen shows the 16 text colours only (black, the colours of 0xAA and 0x55, brown as
// 0xAA5500); anything else (the show, its fade to black) is the graphics.
Seen Classify(const std::vector<uint32_t>& screen) {
  std::set<uint32_t> colours(screen.begin(), screen.end());
  if (colours.size() <= 1 && (colours.empty() || *colours.begin() == 0)) return Seen::Black;
  for (uint32_t c : colours)
    for (int shift : {0, 8, 16}) {
      uint32_t level = c >> shift & 0xFF;
      if (level != 0 && level != 0x55 && level != 0xAA && level != 0xFF) return Seen::Graphics;
    }
  return Seen::Text;
}

// A default run in a window: the detection report is typed out in the window (the terminal
// gets none of it), then the show, then the end screen, its cursor blinking as the VGA's does,
// which stays through its wait for the key before the program ends.
TEST(TextScreensInTheWindow, ReportShowAndEndScreenAllShowInIt) {
  XServer x(320, 240);
  ASSERT_FALSE(x.Display().empty()) << "no X server: Xvfb did not start (scripts/install-deps installs it)";
  Program program({"--scale", "1", "--key-at", "11.5"},
                  {{"DISPLAY", x.Display()}, {"SDL_VIDEODRIVER", ""}, {"SDL_AUDIODRIVER", "dummy"}});
  ASSERT_TRUE(program.Started());
  std::vector<Seen> phases;
  double end_screen_seen = 0;
  std::set<std::vector<uint32_t>> end_screens;  // as seen while it waits, its text all written
  int code = -1;
  int looks = 0, unreadable = 0;  // for the message of a failure
  while (program.Seconds() < 40) {
    int w = 0, h = 0;
    std::vector<uint32_t> screen = x.Screen(w, h);
    ++looks;
    unreadable += screen.empty();
    Seen seen = Classify(screen);
    if (phases.size() == 3 && seen == Seen::Text && program.Seconds() > end_screen_seen + 0.3 && program.Running())
      end_screens.insert(screen);
    if (seen != Seen::Black && (phases.empty() || phases.back() != seen)) {
      phases.push_back(seen);
      if (phases.size() == 3) end_screen_seen = program.Seconds();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (program.Seconds() > 3 && program.Output().find("Sound Blaster") != std::string::npos) break;
    if (phases.size() == 3 && program.Seconds() > end_screen_seen + 0.8) {
      EXPECT_TRUE(program.Running()) << "the end screen did not wait";
      code = program.Wait(40);
      break;
    }
  }
  EXPECT_EQ(program.Output().find("Sound Blaster"), std::string::npos) << "the report went to the terminal";
  EXPECT_EQ(phases, (std::vector<Seen>{Seen::Text, Seen::Graphics, Seen::Text}))
      << looks << " looks at the screen, " << unreadable << " of them unreadable; the terminal: " << program.Tail();
  EXPECT_GE(end_screens.size(), 2u) << "the cursor does not blink";
  EXPECT_EQ(code, 0) << program.Tail();
  EXPECT_TRUE(program.TerminalRestored());
  ExpectNoLibraryNoise(program.Output());
}

// ---- The show in the terminal ----

// Whether `output` holds a row of the picture: a 24-bit colour followed by a block symbol
// (U+2580 to U+259F: E2 96 80 to E2 96 9F in UTF-8).
bool HasColourBlocks(const std::string& output) {
  for (size_t at = output.find("\x1b[38;2;"); at != std::string::npos; at = output.find("\x1b[38;2;", at + 1)) {
    size_t end = output.find('m', at);
    if (end != std::string::npos && end + 3 < output.size() && output.compare(end + 1, 2, "\xE2\x96") == 0 &&
        static_cast<uint8_t>(output[end + 3]) >= 0x80 && static_cast<uint8_t>(output[end + 3]) <= 0x9F)
      return true;
  }
  return false;
}

// A terminal that takes 24-bit colour (and no graphics protocol), without a display.
std::vector<std::pair<std::string, std::string>> TerminalEnvironment() {
  return {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"KITTY_WINDOW_ID", ""},     {"DISPLAY", ""},
          {"WAYLAND_DISPLAY", ""},    {"SDL_VIDEODRIVER", ""},    {"SDL_AUDIODRIVER", "dummy"}};
}

struct TerminalCase {
  const char* What;
  std::vector<std::string> Args;
  const char* Notice;  // the line that says why the show is in the terminal, or ""
};

void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.What; }

class ShowInTheTerminal : public ::testing::TestWithParam<TerminalCase> {};

// In a 120 x 40 terminal with 24-bit colour and no display: the report as text, the picture in
// colour block symbols during the main scene, fitted again when the terminal grows to 200 x 60,
// a key typed ends the scene, the end screen comes
// as text on the terminal's own screen, and the terminal is left as it was.
TEST_P(ShowInTheTerminal, DrawsThePictureInColourBlocksAndTheTextScreensAsText) {
  Program program(GetParam().Args, TerminalEnvironment(), winsize{40, 120, 0, 0});
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(program.AwaitOutput("\x1b[?1049h", 20)) << program.Tail();  // the show starts
  std::string report = program.Output();
  EXPECT_NE(report.find("Sound Blaster"), std::string::npos);
  if (*GetParam().Notice) EXPECT_NE(report.find(GetParam().Notice), std::string::npos) << report.substr(0, 400);
  while (program.Seconds() < 11.5) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(HasColourBlocks(program.Output().substr(report.size())));
  // Made taller, the terminal gets a taller picture: rows below the 40th are drawn.
  size_t before_resize = program.Output().size();
  program.Resize(winsize{60, 200, 0, 0});
  while (program.Seconds() < 12.5) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string resized = program.Output().substr(before_resize);
  EXPECT_NE(resized.find("\x1b[55;"), std::string::npos) << "no row 55 after the resize";
  EXPECT_TRUE(HasColourBlocks(resized));
  size_t before_key = program.Output().size();
  program.Type(" ");
  ASSERT_TRUE(program.AwaitOutput("\x1b[?1049l", 25)) << program.Tail();  // the show ended
  EXPECT_GT(program.Output().size(), before_key);
  EXPECT_EQ(program.Wait(20), 0) << program.Tail();
  std::string output = program.Output();
  std::string after = output.substr(output.rfind("\x1b[?1049l"));
  EXPECT_NE(after.find("rvok"), std::string::npos) << "the end screen as text";
  EXPECT_FALSE(HasColourBlocks(after));
  EXPECT_EQ(after.find("\x1b[?1049h"), std::string::npos);
  EXPECT_NE(after.rfind("\x1b[?25h"), std::string::npos);  // the cursor shown again
  EXPECT_TRUE(program.TerminalRestored());
  ExpectNoLibraryNoise(output);
}

INSTANTIATE_TEST_SUITE_P(Terminals, ShowInTheTerminal,
                         ::testing::Values(TerminalCase{"AskedFor", {"--display", "terminal"}, ""},
                                           TerminalCase{"WithoutADisplay", {}, "the show plays in this terminal"}),
                         [](const ::testing::TestParamInfo<TerminalCase>& p) { return std::string(p.param.What); });

// F7 typed in the terminal pauses the show there: no frame comes while it is held, and F7 again
// lets it go on (the key never reaches the intro: the scene goes on until another key).
TEST(ShowInTheTerminalPaused, HoldsThePictureUntilF7ComesAgain) {
  Program program({"--display", "terminal"}, TerminalEnvironment(), winsize{40, 120, 0, 0});
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(program.AwaitOutput("\x1b[?1049h", 20)) << program.Tail();
  while (program.Seconds() < 11.5) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string F7 = "\x1b[18~";
  program.Type(F7);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the frame being written, written
  size_t held = program.Output().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(program.Output().size(), held) << "frames came while paused";
  program.Type(F7);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string after = program.Output().substr(held);
  EXPECT_NE(after.find("\x1b[?2026h"), std::string::npos) << "no frame after the pause";
  EXPECT_EQ(after.find("\x1b[?1049l"), std::string::npos) << "F7 ended the scene";
  program.Type(" ");
  EXPECT_EQ(program.Wait(40), 0) << program.Tail();
  EXPECT_TRUE(program.TerminalRestored());
}

struct WayOut {
  int Signal;
  int ExitCode;
};

class TerminalShowEndedBy : public ::testing::TestWithParam<WayOut> {};

// Ended by a signal during the show (SIGTERM through the exit chain, a crash signal at once):
// the picture's screen is left (a frame cut short closed first) and the cursor shown before
// the program is gone.
TEST_P(TerminalShowEndedBy, LeavesThePicturesScreenAndRestoresTheTerminal) {
  Program program({"--display", "terminal"}, TerminalEnvironment(), winsize{40, 120, 0, 0});
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(program.AwaitOutput("\x1b[?1049h", 20)) << program.Tail();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  program.Signal(GetParam().Signal);
  EXPECT_EQ(program.Wait(30), GetParam().ExitCode) << program.Tail();
  std::string output = program.Output();
  size_t left = output.rfind("\x1b[?1049l");
  ASSERT_NE(left, std::string::npos);
  EXPECT_GT(left, output.rfind("\x1b[?2026h"));  // after the last frame
  // A frame cut short is closed first: its image (ST), then its synchronized update.
  const std::string closed = "\x1b\\\x1b[?2026l\x1b[0m\x1b[2J\x1b[?1049l";
  EXPECT_EQ(output.rfind(closed), left - (closed.size() - std::strlen("\x1b[?1049l")));
  EXPECT_NE(output.find("\x1b[?25h", left), std::string::npos);
  EXPECT_TRUE(program.TerminalRestored());
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalShowEndedBy,
                         ::testing::Values(WayOut{SIGTERM, 143}, WayOut{SIGSEGV, 128 + SIGSEGV}),
                         [](const ::testing::TestParamInfo<WayOut>& p) {
                           return std::string(p.param.Signal == SIGTERM ? "Terminate" : "Crash");
                         });

// ---- Pause ----

// What the program presented and what the card played: the frames (virtual time and a digest of
// picture and palette) and every byte.
class ShowLog final : public pc::VideoSink, public pc::AudioSink {
 public:
  void ModeSet(uint8_t) override {}
  void Retrace(uint64_t, int64_t, const pc::VideoState&) override {}
  void FramePresented(int64_t now_ns, const pc::VideoState& vga) override {
    uint64_t digest = 1469598103934665603ull;
    for (const uint8_t* p : {vga.Graphics, vga.Dac})
      for (size_t i = 0, n = p == vga.Graphics ? 64000 : 768; i < n; ++i) digest = (digest ^ p[i]) * 1099511628211ull;
    frames.push_back({now_ns, digest});
  }
  void LineOut(uint64_t, uint32_t, const float*, uint32_t) override {}
  void DacBytes(int64_t, uint32_t, const uint8_t* samples, uint32_t count) override {
    played.insert(played.end(), samples, samples + count);
  }
  std::vector<std::pair<int64_t, uint64_t>> frames;
  std::vector<uint8_t> played;
};

class BothSinks final : public pc::VideoSink {
 public:
  BothSinks(pc::VideoSink& a, pc::VideoSink& b) : a_(a), b_(b) {}
  void ModeSet(uint8_t mode) override { a_.ModeSet(mode), b_.ModeSet(mode); }
  void Retrace(uint64_t i, int64_t now, const pc::VideoState& v) override {
    a_.Retrace(i, now, v), b_.Retrace(i, now, v);
  }
  void FramePresented(int64_t now, const pc::VideoState& v) override {
    a_.FramePresented(now, v), b_.FramePresented(now, v);
  }

 private:
  pc::VideoSink &a_, &b_;
};

void PushKey(SDL_Scancode scancode) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.keysym.scancode = scancode;
  SDL_PushEvent(&event);
}

std::string WindowTitle() {
  for (Uint32 id = 1; id < 16; ++id)
    if (SDL_Window* w = SDL_GetWindowFromID(id)) return SDL_GetWindowTitle(w);
  return "";
}

// The window's own pump, with a user who presses Pause once the show reaches `pause_at_ns` and
// again after `hold_ns` of host time.
class PausingUser final : public pc::HostPump {
 public:
  PausingUser(host::Window& window, int64_t pause_at_ns, int64_t hold_ns, SDL_Scancode key)
      : window_(window), pause_at_ns_(pause_at_ns), hold_ns_(hold_ns), key_(key) {}
  void Pump(int64_t now_ns) override {
    window_.Pump(now_ns);
    if (step_ == 0 && now_ns >= pause_at_ns_) {
      PushKey(key_);
      step_ = 1;
    } else if (step_ == 1 && pc::Held()) {
      held_since_ = host::HostClockNs();
      title_ = WindowTitle();
      step_ = 2;
    } else if (step_ == 2) {
      // The machine stops at its next pacing point, a fraction of a millisecond after the key.
      int64_t held = host::HostClockNs() - held_since_;
      if (held >= 50 * Ms && held_at_ns_ < 0) held_at_ns_ = now_ns;
      if (held_at_ns_ >= 0) stood_still_ = stood_still_ && now_ns == held_at_ns_;
      if (held >= hold_ns_) {
        PushKey(key_);
        step_ = 3;
      }
    } else if (step_ == 3 && !pc::Held()) {
      held_for_ = host::HostClockNs() - held_since_;
      step_ = 4;
    }
  }
  int64_t WakeHostNs() const override { return window_.WakeHostNs(); }

  bool Resumed() const { return step_ == 4; }
  int64_t HeldAtNs() const { return held_at_ns_; }
  int64_t HeldForNs() const { return held_for_; }
  bool StoodStill() const { return stood_still_; }
  const std::string& Title() const { return title_; }

 private:
  host::Window& window_;
  int64_t pause_at_ns_, hold_ns_;
  SDL_Scancode key_;
  int step_ = 0;
  int64_t held_at_ns_ = -1, held_since_ = 0, held_for_ = 0;
  bool stood_still_ = true;
  std::string title_;
};

constexpr int64_t SceneKeyNs = 11'200 * Ms;

// The whole show with the key at SceneKeyNs, deterministic or in real time with a window.
ShowLog RunShow(host::Window* window, pc::HostPump* pump, pc::KeySource& keys, int64_t& wall_ns) {
  ShowLog log;
  std::unique_ptr<BothSinks> video = window ? std::make_unique<BothSinks>(log, *window) : nullptr;
  pc::MachineConfig config;
  config.RealTime = window != nullptr;
  config.Video = window ? static_cast<pc::VideoSink*>(video.get()) : &log;
  config.Audio = &log;
  config.Keys = &keys;
  config.Pump = pump;
  pc::Boot(config);
  int64_t start = host::HostClockNs();
  EXPECT_EQ(pc::RunProgram(demo::Main), 0);
  wall_ns = host::HostClockNs() - start;
  return log;
}

// Paused in the main scene for half a second and resumed: the same frames at the same virtual
// times and the same bytes from the card as a run without a pause, only later on the wall
// clock; while paused virtual time stands still and the title says so.
TEST(PauseKey, StopsThePcAndResumesItExactlyWhereItWas) {
  int64_t wall_ns = 0;
  host::Keyboard unpaused_keys({SceneKeyNs}, /*read_stdin=*/false, /*has_window=*/true);
  ShowLog reference = RunShow(nullptr, nullptr, unpaused_keys, wall_ns);

  host::Keyboard keyboard({SceneKeyNs}, /*read_stdin=*/false, /*has_window=*/true);
  host::Window window(keyboard, host::WindowOptions{});
  std::string error;
  ASSERT_TRUE(window.Init(error)) << error;
  PausingUser user(window, 10'800 * Ms, 500 * Ms, SDL_SCANCODE_PAUSE);
  ShowLog paused = RunShow(&window, &user, keyboard, wall_ns);

  ASSERT_TRUE(user.Resumed());
  EXPECT_TRUE(user.StoodStill());
  EXPECT_NE(user.Title().find("paused"), std::string::npos) << user.Title();
  EXPECT_GE(user.HeldForNs(), 500 * Ms);
  EXPECT_EQ(WindowTitle().find("paused"), std::string::npos);
  EXPECT_GT(user.HeldAtNs(), 10'800 * Ms);
  EXPECT_LT(user.HeldAtNs(), SceneKeyNs);
  ASSERT_FALSE(reference.frames.empty());
  EXPECT_TRUE(paused.frames == reference.frames)
      << paused.frames.size() << " frames, " << reference.frames.size() << " without a pause";
  EXPECT_TRUE(paused.played == reference.played)
      << paused.played.size() << " bytes, " << reference.played.size() << " without a pause";
  EXPECT_GE(wall_ns, pc::NowNs() + user.HeldForNs() - 50 * Ms);  // nothing caught up
}

}  // namespace
