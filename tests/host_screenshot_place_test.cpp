// SPDX-License-Identifier: MIT
// Where F12's screenshots go: the user's pictures folder as the desktop names it, a mode13
// folder in it made on first use, a name that says the moment and the frame.

#include <gtest/gtest.h>

#include <SDL.h>

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "capture/screenshot.h"
#include "devices/window.h"
#include "pc/machine.h"
#include "process/keyboard.h"

namespace {

namespace fs = std::filesystem;

// Sets (or, for nullptr, clears) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

class PicturesFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("mode13-home-" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / ".config");
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path home_;
};

TEST_F(PicturesFolder, IsTheOneTheDesktopNamesElsePicturesInTheHome) {
  struct Case {
    const char* What;
    const char* Environment;  // XDG_PICTURES_DIR, or nullptr
    const char* UserDirs;     // the line in ~/.config/user-dirs.dirs, or nullptr
    std::string Expected;     // under the home when relative
  };
  const Case cases[] = {
      {"nothing named", nullptr, nullptr, "Pictures"},
      {"user-dirs under the home", nullptr, "XDG_PICTURES_DIR=\"$HOME/Bilder\"", "Bilder"},
      {"user-dirs elsewhere", nullptr, "XDG_PICTURES_DIR=\"/srv/pictures\"", "/srv/pictures"},
      {"user-dirs without it", nullptr, "XDG_MUSIC_DIR=\"$HOME/Music\"", "Pictures"},
      {"the environment first", "/data/shots", "XDG_PICTURES_DIR=\"$HOME/Bilder\"", "/data/shots"},
  };
  ScopedEnv home("HOME", home_.c_str());
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ScopedEnv pictures("XDG_PICTURES_DIR", c.Environment);
    fs::remove(home_ / ".config/user-dirs.dirs");
    if (c.UserDirs)
      std::ofstream(home_ / ".config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n" << c.UserDirs << "\n";
    std::string expected = c.Expected[0] == '/' ? c.Expected : (home_ / c.Expected).string();
    EXPECT_EQ(host::PicturesDirectory(), expected);
  }
  // XDG_CONFIG_HOME moves user-dirs.dirs.
  fs::create_directories(home_ / "conf");
  std::ofstream(home_ / "conf/user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n";
  ScopedEnv moved("XDG_CONFIG_HOME", (home_ / "conf").c_str());
  EXPECT_EQ(host::PicturesDirectory(), (home_ / "Fotos").string());
}

TEST(ScreenshotName, SaysTheMomentAndTheFrame) {
  ScopedEnv tz("TZ", "UTC");
  tzset();
  EXPECT_EQ(host::TimedScreenshotStem(1798877730, 13988), "mode13-2027-01-02-081530-frame013988");
  EXPECT_EQ(host::TimedScreenshotStem(1798877730, 1234567), "mode13-2027-01-02-081530-frame1234567");
}

// F12 in the window, with nothing there yet: the folders are made and both pictures land in them.
TEST_F(PicturesFolder, F12MakesTheFolderAndWritesThePicturesIntoIt) {
  ScopedEnv home("HOME", home_.c_str());
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  ScopedEnv pictures("XDG_PICTURES_DIR", nullptr);
  host::Keyboard keyboard{{}, /*read_stdin=*/false, /*has_window=*/true};
  host::Window window{keyboard, host::WindowOptions{}};
  pc::MachineConfig machine;
  machine.Keys = &keyboard;
  pc::Boot(machine);  // the VGA the screenshot is taken of
  std::string error;
  ASSERT_TRUE(window.Init(error)) << error;
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.keysym.scancode = SDL_SCANCODE_F12;
  event.key.keysym.sym = SDLK_F12;
  SDL_PushEvent(&event);
  testing::internal::CaptureStderr();
  window.Pump(0);
  std::string said = testing::internal::GetCapturedStderr();
  const fs::path folder = home_ / "Pictures/mode13";
  ASSERT_TRUE(fs::is_directory(folder)) << said;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  ASSERT_EQ(names.size(), 2u) << said;
  EXPECT_TRUE(names[0].rfind("mode13-", 0) == 0 && names[0].find("-frame") != std::string::npos) << names[0];
  EXPECT_EQ(names[1], names[0].substr(0, names[0].size() - 4) + "-4x3.png");
  EXPECT_NE(said.find((folder / names[0]).string()), std::string::npos) << said;
}

}  // namespace
