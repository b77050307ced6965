// SPDX-License-Identifier: MIT
// The whole program in real time with its devices: in a real window (an X server of its own,
// Xvfb) with sound (SDL's disk driver), ended by a signal or by closing its window; and without
// a display or a sound device.

#include <dlfcn.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "binary_harness.h"
#include "capture/resampler.h"
#include "devices/audio.h"
#include "devices/presenter.h"
#include "frontend/options.h"
#include "program_harness.h"

namespace {

using host::HostClockNs;
constexpr int64_t Ms = 1'000'000;
constexpr int64_t Second = 1'000'000'000;
namespace fs = std::filesystem;
using namespace program_harness;

// Without a display and without a terminal to show the show in (standard output a pipe).
TEST(ProgramWithoutDevices, NoDisplayNamesTheWaysWithoutOneAndNoSoundIsANotice) {
  Program program({}, {{"SDL_VIDEODRIVER", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"XDG_RUNTIME_DIR", ""}},
                  {25, 80, 0, 0}, /*stdout_to_pipe=*/true);
  ASSERT_TRUE(program.Started());
  EXPECT_EQ(program.Wait(20), 2);
  std::string output = program.Output();
  EXPECT_NE(output.find("--headless"), std::string::npos) << output;
  EXPECT_NE(output.find("--record"), std::string::npos) << output;
  ExpectNoLibraryNoise(output);

  Program mute({"--card", "none", "--key-at", "0.5", "--key-at", "0.6"},
               {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "alsa"}, {"ALSA_CONFIG_PATH", "/nonexistent"}});
  ASSERT_TRUE(mute.Started());
  EXPECT_EQ(mute.Wait(30), 0) << mute.Tail();
  output = mute.Output();
  EXPECT_NE(output.find("no audio device"), std::string::npos) << output;
  ExpectNoLibraryNoise(output);
}

// ---- The program in a real window ----

struct Picture {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Indices;
  std::vector<uint8_t> Palette;  // 8-bit R, G, B per entry
};

bool ReadIndexedPng(const fs::path& path, Picture& picture) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_read_info(png, info);
    picture.Width = static_cast<int>(png_get_image_width(png, info));
    picture.Height = static_cast<int>(png_get_image_height(png, info));
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE && png_get_bit_depth(png, info) == 8 &&
        png_get_PLTE(png, info, &colours, &count)) {
      picture.Palette.assign(256 * 3, 0);
      for (int i = 0; i < count; ++i) {
        picture.Palette[i * 3] = colours[i].red;
        picture.Palette[i * 3 + 1] = colours[i].green;
        picture.Palette[i * 3 + 2] = colours[i].blue;
      }
      picture.Indices.resize(size_t(picture.Width) * size_t(picture.Height));
      std::vector<png_bytep> rows;
      for (int y = 0; y < picture.Height; ++y) rows.push_back(&picture.Indices[size_t(y) * size_t(picture.Width)]);
      png_read_image(png, rows.data());
      ok = true;
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return ok;
}

// Palette entries 1 to 11 belong to the text panel, whose fade may move them between a frame's
// present and the retrace that shows it.
bool PanelColour(uint8_t index) { return index >= 1 && index <= 11; }

// Whether the window's 320 x 240 picture shows `frame`, on the rows that lie wholly within one
// row of the frame (so that any nearest-neighbour rounding picks that row).
bool WindowShows(const std::vector<uint32_t>& screen, const Picture& frame) {
  for (int y = 0; y < 240; ++y) {
    int sy = y * 200 / 240;
    if (((y + 1) * 200 - 1) / 240 != sy) continue;
    for (int x = 0; x < 320; ++x) {
      uint8_t index = frame.Indices[size_t(sy) * 320 + size_t(x)];
      if (PanelColour(index)) continue;
      const uint8_t* rgb = &frame.Palette[index * 3];
      if (screen[size_t(y) * 320 + size_t(x)] != (uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2]))
        return false;
    }
  }
  return true;
}

bool SameFrame(const Picture& a, const Picture& b) {
  if (a.Indices != b.Indices || a.Palette.size() != b.Palette.size()) return false;
  for (int i = 0; i < 256; ++i)
    if (!PanelColour(static_cast<uint8_t>(i)) &&
        !std::equal(&a.Palette[i * 3], &a.Palette[i * 3 + 3], &b.Palette[i * 3]))
      return false;
  return true;
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
}

// Follows `played` (what the device took) through `reference` (the deterministic run's sound at
// the device's rate and the speaker level) from the first audible sample in each, 10 ms at a
// time, each block matched within a few samples of where the last one was (the ratio follows
// the device's clock, so the two part slowly): how much of it matches to within 5 % (the
// device's resampler is not the reference's).
double FollowedSeconds(const std::vector<float>& played, const std::vector<float>& reference, uint32_t rate_hz) {
  auto first_sound = [](const std::vector<float>& s) {
    return size_t(std::find_if(s.begin(), s.end(), [](float v) { return std::abs(v) > 0.02f; }) - s.begin());
  };
  const size_t block = rate_hz / 100;
  // The error of a block of the played sound against the reference `lag` samples later, relative
  // to the reference's energy there.
  auto error_at = [&](size_t i, long lag) {
    long at = long(i) + lag;
    if (at < 0 || size_t(at) + block > reference.size()) return 1e9;
    double err = 0, energy = 1e-9;
    for (size_t k = 0; k < block; ++k) {
      double r = reference[size_t(at) + k];
      err += (played[i + k] - r) * (played[i + k] - r);
      energy += r * r;
    }
    return err / energy;
  };
  // Where the played sound starts in the reference: a device that started late joins the sound
  // at a later point, so the first block is looked for up to two seconds either way.
  size_t i = first_sound(played);
  long lag = long(first_sound(reference)) - long(i);
  if (i + block > played.size()) return 0;
  const long reach = 2 * long(rate_hz);
  long start_lag = lag;
  double start_best = 1e9;
  for (long d = -reach; d <= reach; ++d)
    if (double e = error_at(i, lag + d); e < start_best) start_best = e, start_lag = lag + d;
  lag = start_lag;
  // Block by block, the lag may move by a few samples as the speakers' clock is steered. A block
  // that misses (while the ratio moves it is off by a fraction of a sample) is passed over. After
  // five in a row (a loaded machine starved the device: it played silence, or dropped what came
  // late) the sound is looked for again, every tenth block, within a quarter second of where it
  // was; lost for a second, or found again ten times, the run ends. What is counted is only ever
  // the reference's sound, in its order.
  size_t followed = 0;
  int missed = 0, rejoined = 0;
  const int lost_for_good = int(rate_hz / block);
  for (; i + block <= played.size() && missed < lost_for_good && rejoined <= 10; i += block) {
    const bool lost = missed >= 5;
    if (lost && missed % 10 != 5) {
      ++missed;
      continue;
    }
    const long reach_now = lost ? long(rate_hz) / 4 : 8;
    double best = 1e9;
    long best_lag = lag;
    for (long d = -reach_now; d <= reach_now; ++d)
      if (double e = error_at(i, lag + d); e < best) best = e, best_lag = lag + d;
    if (best > 0.1 * 0.1) {
      ++missed;
      continue;
    }
    rejoined += lost;
    missed = 0;
    lag = best_lag;
    followed += block;
  }
  return double(followed) / rate_hz;
}

// Whether a frame of show time after `at` seconds has been dumped into `dir`
// (frame-NNNNNN-TTTTTTTTTTTTus.png), waiting up to `seconds` for one (while the program runs).
bool AwaitFrameAfter(const fs::path& dir, double at, Program& program, double seconds = 60) {
  const double give_up = program.Seconds() + seconds;
  do {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
      std::string name = entry.path().filename().string();
      if (name.size() > 6 && std::atof(name.substr(name.rfind('-') + 1).c_str()) / 1e6 > at) return true;
    }
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (program.Seconds() < give_up && program.Running());
  return false;
}

// The whole show in a window of an X server, with sound through SDL's disk driver, in real
// time: the window shows the frames the program presented, a screenshot taken through the
// program's own path is one of them, the device played the line output of a deterministic run
// of the same show (its --wav) at the speaker level from the first note on, and SIGTERM ends it
// all with 143 and the terminal restored.
TEST(ProgramInAWindow, ShowsThePresentedFramesAndPlaysTheDeterministicSound) {
  XServer x(320, 240);
  ASSERT_FALSE(x.Display().empty()) << "no X server: Xvfb did not start (scripts/install-deps installs it)";
  fs::path dir = fs::temp_directory_path() / ("mode13-realtime-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "frames");
  fs::create_directories(dir / "shots");
  const std::string key_at = "12";
  Program program({"--console", "terminal", "--scale", "1", "--key-at", key_at, "--dump-frames",
                   (dir / "frames").string(), "--png-at", "11", (dir / "shots").string()},
                  {{"DISPLAY", x.Display()},
                   {"SDL_VIDEODRIVER", ""},
                   {"SDL_AUDIODRIVER", "disk"},
                   {"SDL_DISKAUDIOFILE", (dir / "played.raw").string()}});
  ASSERT_TRUE(program.Started());
  // The same show without a window, as fast as it goes, for its sound.
  auto deterministic =
      run_binary::UnderPty({"--headless", "--key-at", key_at, "--wav", (dir / "reference.wav").string()});
  ASSERT_EQ(deterministic.ExitCode, 0) << deterministic.Output;

  // The main scene runs from about 10.4 s to the key at 12 s of show time: look at the window
  // meanwhile, from the first frame dumped after 10.7 s to the first after 11.8 s (the show's
  // own clock, which a loaded machine may start late).
  std::vector<std::vector<uint32_t>> seen;
  ASSERT_TRUE(AwaitFrameAfter(dir / "frames", 10.7, program)) << program.Tail();
  while (!AwaitFrameAfter(dir / "frames", 11.8, program, /*seconds=*/0)) {
    int w = 0, h = 0;
    std::vector<uint32_t> screen = x.Screen(w, h);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    seen.push_back(std::move(screen));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The end screen: its last credit lines (in colours that split the words) wait for a key.
  ASSERT_TRUE(program.AwaitOutput("rvok", 40)) << program.Tail();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(20), 143) << program.Tail();
  EXPECT_TRUE(program.TerminalRestored());
  ExpectNoLibraryNoise(program.Output());

  std::vector<Picture> frames;
  for (const auto& entry : fs::directory_iterator(dir / "frames")) {
    // frame-NNNNNN-TTTTTTTTTTTTus.png: the main scene's frames, by their virtual time
    std::string name = entry.path().filename().string();
    double at = std::atof(name.substr(name.rfind('-') + 1).c_str()) / 1e6;
    if (at < 10.5 || at > 12.1) continue;
    Picture p;
    ASSERT_TRUE(ReadIndexedPng(entry.path(), p)) << name;
    frames.push_back(std::move(p));
  }
  ASSERT_GT(frames.size(), 50u);
  int shown = 0;
  for (const auto& screen : seen)
    shown += std::any_of(frames.begin(), frames.end(), [&](const Picture& f) { return WindowShows(screen, f); });
  EXPECT_GE(shown, static_cast<int>(seen.size()) / 2) << "of " << seen.size() << " looks at the window";

  Picture shot;
  bool have_shot = false;
  for (const auto& entry : fs::directory_iterator(dir / "shots"))
    if (entry.path().filename().string().find("-4x3") == std::string::npos)
      have_shot = ReadIndexedPng(entry.path(), shot);
  ASSERT_TRUE(have_shot);
  EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [&](const Picture& f) { return SameFrame(shot, f); }));

  // The disk device plays float mono at the rate asked for, 48 kHz; the reference is the line at
  // 96 kHz, 16-bit: resampled and at the default speaker level it is what the device played.
  std::vector<uint8_t> raw = ReadBytes(dir / "played.raw");
  std::vector<float> played(raw.size() / sizeof(float));
  std::memcpy(played.data(), raw.data(), played.size() * sizeof(float));
  std::vector<uint8_t> wav = ReadBytes(dir / "reference.wav");
  ASSERT_GT(wav.size(), 44u);
  std::vector<float> line((wav.size() - 44) / 2);
  for (size_t k = 0; k < line.size(); ++k) line[k] = int16_t(wav[44 + 2 * k] | wav[45 + 2 * k] << 8) / 32767.0f;
  std::vector<float> reference;
  host::LineResampler resampler(96'000, 48'000);
  resampler.Push(line.data(), uint32_t(line.size()), reference);
  resampler.Flush(reference);
  const float gain = host::SpeakerGain(host::SpeakerLevelDb(host::Options{}));
  for (float& v : reference) v *= gain;
  // The music starts at 9.4 s and the end screen comes at about 15 s: most of it. (Loose on
  // purpose: a loaded machine delays the device's start and makes the clocks drift more, and
  // this test must not fail for that.)
  EXPECT_GT(FollowedSeconds(played, reference, 48'000), 2.0);
  fs::remove_all(dir);
}

// Closing the window (as the window manager asks it to) ends the program with exit code 0
// and the terminal restored.
TEST(ProgramInAWindow, ClosingTheWindowEndsItWithExitCodeZero) {
  XServer x(640, 480);
  ASSERT_FALSE(x.Display().empty()) << "no X server: Xvfb did not start (scripts/install-deps installs it)";
  Program program({"--console", "window"},
                  {{"DISPLAY", x.Display()}, {"SDL_VIDEODRIVER", ""}, {"SDL_AUDIODRIVER", "dummy"}});
  ASSERT_TRUE(program.Started());
  // Ask every half second, from when the window is there, until the program has ended (the
  // show would run for minutes); a window that came up late may have missed the first ask.
  bool asked = false;
  for (double next = 0; program.Running() && program.Seconds() < 60;) {
    if (program.Seconds() >= next) {
      asked = CloseWindows(x.Display()) || asked;
      next = program.Seconds() + (asked ? 0.5 : 0.05);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(asked) << "no window to close: " << program.Tail();
  EXPECT_EQ(program.Wait(program.Seconds() + 10), 0) << program.Tail();
  EXPECT_TRUE(program.TerminalRestored());
  ExpectNoLibraryNoise(program.Output());
}

}  // namespace
