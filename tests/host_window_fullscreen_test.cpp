// SPDX-License-Identifier: MIT
// Fullscreen on an X server with no window manager: nobody grants the window the screen, so it
// keeps its size; the picture must still fit the window it really has, after F11 and after F11
// again.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "binary_harness.h"
#include "program_harness.h"

namespace {

using harness::Shell;
using Clock = std::chrono::steady_clock;

// Xvfb on a free display, its root black, 16:9 (a fullscreen picture would be pillar-boxed).
struct XServer {
  pid_t Pid = -1;
  std::string Display;
  // -noreset: the test's own clients (xwininfo, ffmpeg) come and go; when the last of them
  // leaves, a server that resets drops every connection, the program's own too while it is
  // still being made, and the program then finds no display.
  XServer() {
    Pid = program_harness::StartXvfb({"-screen", "0", "1280x720x24", "-br", "-nolisten", "tcp", "-noreset"}, Display);
  }
  ~XServer() {
    if (Pid > 0) kill(Pid, SIGTERM), waitpid(Pid, nullptr, 0);
  }
};

// A key pressed and released on the display, as a keyboard would (XTest).
bool PressKey(const std::string& display, unsigned long keysym) {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW);
  void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
  if (!x11 || !xtst) return false;
  auto open_display = reinterpret_cast<void* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
  auto keycode = reinterpret_cast<unsigned char (*)(void*, unsigned long)>(dlsym(x11, "XKeysymToKeycode"));
  auto flush = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XFlush"));
  auto close_display = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XCloseDisplay"));
  auto fake = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(dlsym(xtst, "XTestFakeKeyEvent"));
  void* d = open_display(display.c_str());
  if (!d) return false;
  unsigned code = keycode(d, keysym);
  fake(d, code, 1, 0);
  fake(d, code, 0, 0);
  flush(d);
  close_display(d);
  return true;
}

struct Geometry {
  int X = 0, Y = 0, W = 0, H = 0;
};

bool WindowGeometry(const std::string& display, Geometry& g) {
  harness::Ran tree = Shell("xwininfo -display " + display + " -root -tree | grep '\"mode13'");
  return std::sscanf(tree.Output.c_str(), "%*s \"%*[^\"]\": (%*[^)]) %dx%d+%d+%d", &g.W, &g.H, &g.X, &g.Y) == 4;
}

// Where the picture shows on the screen: the bounding box of the pixels that are not black.
Geometry Picture(const std::string& display) {
  harness::Ran grab = Shell("ffmpeg -loglevel quiet -f x11grab -video_size 1280x720 -i " + display +
                            " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  Geometry box{};
  if (grab.Output.size() != size_t{1280} * 720 * 3) return box;
  int left = 1280, right = -1, top = 720, bottom = -1;
  for (int y = 0; y < 720; ++y)
    for (int x = 0; x < 1280; ++x) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(grab.Output.data()) + (size_t(y) * 1280 + x) * 3;
      if (p[0] > 16 || p[1] > 16 || p[2] > 16)
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  if (right >= 0) box = {left, top, right - left + 1, bottom - top + 1};
  return box;
}

TEST(FullscreenWithoutAWindowManager, ThePictureFitsTheWindowItReallyHas) {
  for (const char* tool : {"Xvfb", "xwininfo", "ffmpeg"})
    if (Shell(std::string("command -v ") + tool).ExitCode != 0)
      GTEST_SKIP() << tool << " is missing (scripts/install-deps installs it)";
  XServer x;
  ASSERT_FALSE(x.Display.empty());
  pid_t show = fork();
  if (show == 0) {
    setenv("DISPLAY", x.Display.c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    execl(MODE13_BINARY, MODE13_BINARY, "--scale", "1", "--card", "none", "--key-at", "50",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // The main scene in the window (the picture fills the top of it and reaches its bottom).
  auto fits = [&](Geometry& window, Geometry& picture) {
    if (!WindowGeometry(x.Display, window)) return false;
    picture = Picture(x.Display);
    // 320 x 240 shown 4:3 fills the window: the picture's box is the window's, to a pixel or two
    // of dark edge.
    return picture.W > 0 && picture.X >= window.X && picture.Y >= window.Y &&
           picture.X + picture.W <= window.X + window.W && picture.Y + picture.H <= window.Y + window.H &&
           picture.X - window.X <= 4 && window.X + window.W - (picture.X + picture.W) <= 4 &&
           window.Y + window.H - (picture.Y + picture.H) <= 4;
  };
  auto wait_until_fits = [&](const char* when) {
    Geometry window, picture;
    const auto deadline = Clock::now() + std::chrono::seconds(40);
    bool ok = false;
    while (!(ok = fits(window, picture)) && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(ok) << when << ": the window " << window.W << "x" << window.H << "+" << window.X << "+" << window.Y
                    << ", the picture " << picture.W << "x" << picture.H << "+" << picture.X << "+" << picture.Y;
    return ok;
  };
  // F11, taken once the title says so, and a few frames drawn since.
  auto press_f11 = [&](const char* title) {
    constexpr unsigned long F11 = 0xffc8;
    if (!PressKey(x.Display, F11)) return false;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Shell("xwininfo -display " + x.Display + " -root -tree | grep -c '\"mode13 - " + title + "\"'").Output !=
           "1\n")
      if (Clock::now() > deadline) return false;
      else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return true;
  };
  if (wait_until_fits("in the window")) {
    ASSERT_TRUE(press_f11("fullscreen"));
    if (wait_until_fits("after F11")) {
      ASSERT_TRUE(press_f11("window"));
      wait_until_fits("after F11 again");
    }
  }
  kill(show, SIGTERM);
  waitpid(show, nullptr, 0);
}

}  // namespace
