// Real time: the machine paced to the host's clock, the speakers kept on it for half an hour,
// and the whole program in a real window (an X server of its own, Xvfb) with sound (SDL's disk
// driver), ended by a signal or by closing its window.

#include <dlfcn.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/audio.h"
#include "host/keyboard.h"
#include "host/presenter.h"
#include "pc/bios.h"
#include "pc/machine.h"
#include "program_harness.h"
#include "run_binary.h"

namespace {

using namespace program_harness;
namespace fs = std::filesystem;
using host::HostClockNs;
constexpr int64_t Ms = 1'000'000;
constexpr int64_t Second = 1'000'000'000;

// ---- The machine against the host clock ----

void BootRealTime(pc::HostPump* pump = nullptr, pc::KeySource* keys = nullptr) {
  pc::MachineConfig config;
  config.RealTime = true;
  config.Card.Model = pc::CardModel::None;
  config.Pump = pump;
  config.Keys = keys;
  pc::Boot(config);
}

// A program is a plain function: its settings and findings live here.
struct PaceProbe {
  int64_t BootedHostNs = 0;
  int64_t StallNs = 0;         // the host holds the program this long, a fifth of the way in
  int64_t MaxLeadNs = INT64_MIN;
};
PaceProbe g_probe;

// Half a second of show in 100 delay loops.
void HalfASecondOfSteps() {
  for (int i = 0; i < 100; ++i) {
    if (i == 20 && g_probe.StallNs > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(g_probe.StallNs));
    pc::BusyWait(5 * Ms);
    g_probe.MaxLeadNs = std::max(g_probe.MaxLeadNs, pc::NowNs() - (HostClockNs() - g_probe.BootedHostNs));
  }
}

struct PaceCase {
  const char* What;
  int64_t StallNs;
  int64_t MinElapsedNs;
  int64_t MaxElapsedNs;
};

class Pacing : public ::testing::TestWithParam<PaceCase> {};

// Virtual time never runs ahead of the host clock by more than about a millisecond; time the
// host took from the program is made up, so the show stays on the wall clock; a stall longer
// than a quarter second is written off instead of raced through.
TEST_P(Pacing, KeepsTheShowOnTheWallClock) {
  const PaceCase& c = GetParam();
  g_probe = PaceProbe{};
  g_probe.StallNs = c.StallNs;
  BootRealTime();
  g_probe.BootedHostNs = HostClockNs();  // at or after the machine's own origin
  pc::RunProgram(HalfASecondOfSteps);
  int64_t elapsed = HostClockNs() - g_probe.BootedHostNs;
  EXPECT_LE(g_probe.MaxLeadNs, 1'500'000) << c.What;
  EXPECT_GE(elapsed, c.MinElapsedNs) << c.What;
  EXPECT_LE(elapsed, c.MaxElapsedNs) << c.What;
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, Pacing,
    ::testing::Values(PaceCase{"no stall", 0, 499 * Ms, 650 * Ms},
                      // Without catching up the show would end 200 ms late.
                      PaceCase{"a stall of 200 ms is made up", 200 * Ms, 499 * Ms, 630 * Ms},
                      // 100 ms of show, 400 ms held, then the remaining 400 ms of show.
                      PaceCase{"a stall of 400 ms is written off", 400 * Ms, 895 * Ms, 2 * Second}),
    [](const ::testing::TestParamInfo<PaceCase>& p) {
      return std::string(p.param.StallNs == 0 ? "NoStall" : p.param.StallNs < 250 * Ms ? "ShortStall" : "LongStall");
    });

// The host's own deadlines are kept while the machine sleeps.
class TickingPump final : public pc::HostPump {
 public:
  explicit TickingPump(int64_t first_ns) : next_ns_(first_ns) {}
  void Pump(int64_t) override {
    int64_t now = HostClockNs();
    if (now < next_ns_) return;
    ++turns_;
    if (now > next_ns_ + 2 * Ms) ++late_;
    next_ns_ += 5 * Ms;
  }
  int64_t WakeHostNs() const override { return next_ns_; }
  int turns_ = 0;
  int late_ = 0;

 private:
  int64_t next_ns_;
};

void ATenthOfASecond() { pc::BusyWait(100 * Ms); }

TEST(PacingHost, IsWokenForItsDeadlinesWhileTheMachineSleeps) {
  TickingPump pump(HostClockNs() + 5 * Ms);
  BootRealTime(&pump);
  pc::RunProgram(ATenthOfASecond);
  EXPECT_GE(pump.turns_, 18);  // of 19 or 20
  EXPECT_LE(pump.late_, 3);
}

int g_exit_handler_runs = 0;
void CountingExitHandler() { ++g_exit_handler_runs; }
void LongDelay() {
  pc::SetExitChainHead(CountingExitHandler);
  pc::BusyWait(30 * Second);
}
void WaitForAKey() {
  pc::SetExitChainHead(CountingExitHandler);
  pc::Sti();
  pc::bios::ReadKey();
}
void OnSignal(int) { pc::RequestTermination(143); }

struct WaitCase {
  const char* What;
  void (*Program)();
};

class TerminationWhileWaiting : public ::testing::TestWithParam<WaitCase> {};

// A signal ends the program at once, also in a long delay loop or while the BIOS waits for a
// key, through the exit chain.
TEST_P(TerminationWhileWaiting, EndsAtOnceThroughTheExitChain) {
  struct sigaction action {};
  struct sigaction saved {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, &saved);
  host::Keyboard keys({}, /*read_stdin=*/false, /*has_window=*/true);  // keys may come, none do
  BootRealTime(nullptr, &keys);
  g_exit_handler_runs = 0;
  std::atomic<int64_t> sent_ns{0};
  pthread_t main_thread = pthread_self();
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sent_ns = HostClockNs();
    pthread_kill(main_thread, SIGUSR1);
  });
  int code = pc::RunProgram(GetParam().Program);
  int64_t ended_ns = HostClockNs();
  signaller.join();
  sigaction(SIGUSR1, &saved, nullptr);
  EXPECT_EQ(code, 143) << GetParam().What;
  EXPECT_EQ(g_exit_handler_runs, 1) << GetParam().What;
  EXPECT_LT(ended_ns - sent_ns.load(), 200 * Ms) << GetParam().What;
}

INSTANTIATE_TEST_SUITE_P(Waits, TerminationWhileWaiting,
                         ::testing::Values(WaitCase{"a 30 s delay loop", LongDelay},
                                           WaitCase{"a wait for a key", WaitForAKey}),
                         [](const ::testing::TestParamInfo<WaitCase>& p) {
                           return std::string(p.param.Program == LongDelay ? "DelayLoop" : "KeyWait");
                         });

// ---- The speakers on their own clock ----

struct DriftCase {
  int DevicePpm;     // how much faster than the host clock the device plays
  int Minutes;
};

class SpeakersOnTheirOwnClock : public ::testing::TestWithParam<DriftCase> {};

// Half an hour of the show's sound against a device whose clock runs a little fast or slow,
// its callbacks and the program's batches jittering by a millisecond or two: no underrun, the
// latency stays where it started, and the sound has no seam: a ramp that holds each level for
// four samples comes out with every level in order, each held three to five samples.
TEST_P(SpeakersOnTheirOwnClock, NoUnderrunNoGlitchAndAFixedLatency) {
  const DriftCase c = GetParam();
  host::AudioOut out;  // not opened: the test plays both sides
  const int64_t end_ns = int64_t{c.Minutes} * 60 * Second;
  const double device_rate = host::AudioOut::StreamRateHz * (1.0 + c.DevicePpm * 1e-6);
  const double pull_ns = host::AudioOut::DeviceBufferSamples * 1e9 / device_rate;
  uint32_t jitter = 12345;
  auto wobble = [&](int64_t range_ns) {
    jitter = jitter * 1103515245u + 12345u;
    return static_cast<int64_t>((jitter >> 8) % static_cast<uint32_t>(range_ns));
  };
  std::vector<uint8_t> batch;
  std::vector<uint8_t> device(host::AudioOut::DeviceBufferSamples);
  uint64_t produced = 0;
  int64_t next_push = 10 * Ms;
  uint64_t pulls = 0;
  int64_t next_pull = static_cast<int64_t>(pull_ns);
  uint32_t fewest = UINT32_MAX, most = 0;
  int level = -1, run = 0, bad_runs = 0;
  bool first_run = true;
  while (next_push < end_ns || next_pull < end_ns) {
    if (next_push <= next_pull) {
      // The card's samples up to now, in one batch, as its 10 ms flush hands them over.
      uint64_t due = static_cast<uint64_t>(next_push) * 22222 / Second;
      batch.clear();
      for (uint64_t n = produced; n < due; ++n) batch.push_back(static_cast<uint8_t>(n / 4));
      out.Samples(static_cast<int64_t>(produced * Second / 22222), 22222, batch.data(),
                  static_cast<uint32_t>(batch.size()));
      produced = due;
      next_push += 10 * Ms - 1 * Ms + wobble(2 * Ms);
      continue;
    }
    uint32_t queued = out.QueuedSamples();  // as the device comes for its buffer
    out.Fill(device.data(), static_cast<int>(device.size()));
    ++pulls;
    next_pull = static_cast<int64_t>((pulls + 1) * pull_ns) + wobble(Ms);
    if (next_pull < 5 * Second) continue;  // settled after a few seconds
    fewest = std::min(fewest, queued);
    most = std::max(most, queued);
    for (uint8_t v : device) {
      if (v == level) {
        ++run;
        continue;
      }
      // (The first run seen began before the look.)
      if (level >= 0 && (run < 3 || run > 5 || v != static_cast<uint8_t>(level + 1)) && !first_run) ++bad_runs;
      first_run = level < 0;
      level = v;
      run = 1;
    }
  }
  EXPECT_EQ(out.Underruns(), 0u);
  EXPECT_EQ(bad_runs, 0);
  // The ring's fill as the device comes for its buffer stays within 15 ms of its target: a
  // sample reaches the device (ring, device buffer, the card's 10 ms flush) within 100 ms, and
  // the ring keeps more than the device's buffer and 5 ms.
  const uint32_t per_ms = host::AudioOut::StreamRateHz / 1000;
  EXPECT_GE(fewest, (host::AudioOut::PrefillMs - 15) * per_ms);
  EXPECT_LE(most, (host::AudioOut::PrefillMs + 15) * per_ms);
  EXPECT_LT(most + host::AudioOut::DeviceBufferSamples + 10 * per_ms, 100 * per_ms);
  EXPECT_GT(fewest, host::AudioOut::DeviceBufferSamples + 5 * per_ms);
  // The corrections add up to the drift, no more.
  double drift_samples = c.DevicePpm * 1e-6 * host::AudioOut::StreamRateHz * (end_ns / 1e9);
  EXPECT_NEAR(static_cast<double>(-out.Corrections()), drift_samples, 2.0 * host::AudioOut::PrefillMs * per_ms);
}

INSTANTIATE_TEST_SUITE_P(Devices, SpeakersOnTheirOwnClock,
                         ::testing::Values(DriftCase{0, 30}, DriftCase{100, 30}, DriftCase{-100, 30},
                                           DriftCase{3000, 10}, DriftCase{-3000, 10}),
                         [](const ::testing::TestParamInfo<DriftCase>& p) {
                           int ppm = p.param.DevicePpm;
                           return ppm == 0 ? std::string("Exact") : (ppm < 0 ? "Slow" : "Fast") + std::to_string(std::abs(ppm)) + "ppm";
                         });

// ---- The program itself, in a pseudo-terminal ----

struct SignalCase {
  int Signal;
  int ExitCode;
};

class ProgramSignals : public ::testing::TestWithParam<SignalCase> {};

// Ctrl+C (SIGINT) and SIGTERM in the middle of the detection report (the program in a delay
// loop): the program ends at once with 130 or 143 and the terminal is as it was.
TEST_P(ProgramSignals, EndTheShowAtOnceAndRestoreTheTerminal) {
  Program program({"--console", "terminal"}, {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}});
  ASSERT_TRUE(program.Started());
  while (program.Seconds() < 1.5) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(program.Output().empty());  // typing the report out
  int64_t sent = HostClockNs();
  program.Signal(GetParam().Signal);
  EXPECT_EQ(program.Wait(20), GetParam().ExitCode) << program.Tail();
  EXPECT_LT(program.EndedNs() - sent, Second / 2);
  EXPECT_TRUE(program.TerminalRestored());
  ExpectNoLibraryNoise(program.Output());
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignals,
                         ::testing::Values(SignalCase{SIGINT, 130}, SignalCase{SIGTERM, 143}),
                         [](const ::testing::TestParamInfo<SignalCase>& p) {
                           return std::string(p.param.Signal == SIGINT ? "Interrupt" : "Terminate");
                         });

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
      if (screen[size_t(y) * 320 + size_t(x)] != (uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2])) return false;
    }
  }
  return true;
}

bool SameFrame(const Picture& a, const Picture& b) {
  if (a.Indices != b.Indices || a.Palette.size() != b.Palette.size()) return false;
  for (int i = 0; i < 256; ++i)
    if (!PanelColour(static_cast<uint8_t>(i)) && !std::equal(&a.Palette[i * 3], &a.Palette[i * 3 + 3], &b.Palette[i * 3]))
      return false;
  return true;
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
}

// Follows `played` (what the device took) through `reference` (the deterministic run's
// timeline) from the first sample of music in each: the length followed and the single-sample
// corrections found on the way.
struct Followed {
  size_t Samples = 0;
  int Slips = 0;
};
Followed FollowSound(const std::vector<uint8_t>& played, const std::vector<uint8_t>& reference) {
  Followed f;
  auto first_sound = [](const std::vector<uint8_t>& s) {
    return size_t(std::find_if(s.begin(), s.end(), [](uint8_t v) { return v != 0x80; }) - s.begin());
  };
  size_t i = first_sound(played), j = first_sound(reference);
  constexpr size_t Window = 16;
  auto agree = [&](size_t a, size_t b) {
    return a + Window <= played.size() && b + Window <= reference.size() &&
           std::equal(played.begin() + long(a), played.begin() + long(a + Window), reference.begin() + long(b));
  };
  size_t start = i;
  while (i < played.size() && j < reference.size()) {
    if (played[i] == reference[j]) {
      ++i, ++j;
      continue;
    }
    bool found = false;
    for (long shift = 1; shift <= 16 && !found; ++shift)
      for (long sign : {1, -1}) {
        long to = long(j) + sign * shift;
        if (to >= 0 && agree(i, size_t(to))) {
          j = size_t(to);
          ++f.Slips;
          found = true;
          break;
        }
      }
    if (!found) break;
  }
  f.Samples = i - start;
  return f;
}

// The whole show in a window of an X server, with sound through SDL's disk driver, in real
// time: the window shows the frames the program presented, a screenshot taken through the
// program's own path is one of them, the device played the sound of a deterministic run of the
// same show from the first note on (with single-sample drift corrections only), and SIGTERM
// ends it all with 143 and the terminal restored.
TEST(ProgramInAWindow, ShowsThePresentedFramesAndPlaysTheDeterministicSound) {
  XServer x(320, 240);
  if (x.Display().empty()) GTEST_SKIP() << "no Xvfb (scripts/install-deps installs it)";
  fs::path dir = fs::temp_directory_path() / ("mode13-realtime-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "frames");
  fs::create_directories(dir / "shots");
  const std::string key_at = "12";
  Program program({"--console", "terminal", "--scale", "1", "--key-at", key_at, "--dump-frames", (dir / "frames").string(), "--png-at",
                   "11", (dir / "shots").string()},
                  {{"DISPLAY", x.Display()},
                   {"SDL_VIDEODRIVER", ""},
                   {"SDL_AUDIODRIVER", "disk"},
                   {"SDL_DISKAUDIOFILE", (dir / "played.raw").string()}});
  ASSERT_TRUE(program.Started());
  // The same show without a window, as fast as it goes, for its sound.
  auto reference = run_binary::UnderPty({"--headless", "--key-at", key_at, "--wav", (dir / "reference.wav").string()});
  ASSERT_EQ(reference.ExitCode, 0) << reference.Output;

  // The main scene runs from about 10.4 s to the key at 12 s: look at the window meanwhile.
  std::vector<std::vector<uint32_t>> seen;
  while (program.Seconds() < 10.7) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  while (program.Seconds() < 11.8) {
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

  std::vector<uint8_t> played = ReadBytes(dir / "played.raw");
  std::vector<uint8_t> wav = ReadBytes(dir / "reference.wav");
  ASSERT_GT(wav.size(), 44u);
  std::vector<uint8_t> timeline(wav.begin() + 44, wav.end());
  Followed f = FollowSound(played, timeline);
  // The music starts at 9.4 s and the end screen comes at about 15 s: most of it, with a
  // correction at most every hundred samples. (Loose on purpose: a loaded machine delays the
  // device's start and makes the clocks drift more, and this test must not fail for that.)
  EXPECT_GT(f.Samples, 2u * host::AudioOut::StreamRateHz) << f.Slips << " slips";
  EXPECT_LT(f.Slips, static_cast<int>(f.Samples / 100));
  fs::remove_all(dir);
}

// Closing the window (as the window manager asks it to) ends the program with exit code 0
// and the terminal restored.
TEST(ProgramInAWindow, ClosingTheWindowEndsItWithExitCodeZero) {
  XServer x(640, 480);
  if (x.Display().empty()) GTEST_SKIP() << "no Xvfb (scripts/install-deps installs it)";
  Program program({"--console", "window"},
                  {{"DISPLAY", x.Display()}, {"SDL_VIDEODRIVER", ""}, {"SDL_AUDIODRIVER", "dummy"}});
  ASSERT_TRUE(program.Started());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(CloseWindows(x.Display()));
  EXPECT_EQ(program.Wait(10), 0) << program.Tail();
  EXPECT_LT(program.Seconds(), 4.0);
  EXPECT_TRUE(program.TerminalRestored());
  ExpectNoLibraryNoise(program.Output());
}

}  // namespace
