// SPDX-License-Identifier: MIT
// The paths that run against the wall clock and on more than one thread: SDL's audio thread
// pulling from the ring while the program's thread pushes into it, and the whole program in its
// window with sound, paced to the host's clock. The ThreadSanitizer build runs these.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "binary_harness.h"
#include "devices/audio.h"

namespace {

using Clock = std::chrono::steady_clock;

// SDL's headless back-ends, for this process and its children: a window nobody sees, drawn by
// SDL's software renderer (the offscreen driver would bring up EGL, whose drivers leak), and a
// device that plays into nothing at its own pace.
void UseHeadlessSdl() {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
}

TEST(RealTime, TheSpeakersPullOnTheirOwnThreadWhileTheProgramPushes) {
  UseHeadlessSdl();
  host::AudioOut out;
  std::string error;
  ASSERT_TRUE(out.Open(error)) << error;
  // A third of a second of a rising saw at the line's rate, pushed in 10 ms batches as the
  // program's thread would, while the device's thread takes it out.
  constexpr uint32_t LineHz = 96'000, Batch = LineHz / 100;
  std::vector<float> saw(Batch);
  for (uint32_t i = 0; i < Batch; ++i) saw[i] = static_cast<float>(i) / Batch - 0.5f;
  const Clock::time_point start = Clock::now();
  for (int k = 0; k < 33; ++k) {
    out.LineOut(uint64_t(k) * Batch, LineHz, saw.data(), Batch);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (k + 1)));
  }
  // Nothing more comes: the device plays out what is left and runs dry.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  while (out.Underruns() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(out.Underruns(), 1u);
}

TEST(RealTime, TheShowInItsWindowWithSoundIsPacedToTheWallClock) {
  UseHeadlessSdl();
  const Clock::time_point start = Clock::now();
  auto r = run_binary::UnderPty({"--card", "sb16", "--key-at", "2", "--key-at", "2.5", "--console", "terminal"});
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_TRUE(r.TerminalRestored);
  EXPECT_EQ(r.Output.find("no audio device"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("Sound Blaster initialised."), std::string::npos) << r.Output;
  // The key at 2 s of show time cannot come before 2 s of wall-clock time, nor can the 170
  // frames of the wave-out at the retrace rate after it.
  EXPECT_GE(seconds, 2.0 + 170 / 70.086);
}

}  // namespace
