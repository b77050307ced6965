// SPDX-License-Identifier: MIT
// The show drawn in the terminal, paused with F7: "paused" shows over the picture while it is
// paused, and goes with the pause.

#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "program_harness.h"

namespace {

using program_harness::Program;

TEST(TerminalStatus, PausedShowsOverThePictureWhilePaused) {
  constexpr char F7[] = "\x1b[18~";
  constexpr char Paused[] = "\x1b[0;30;103m paused \x1b[0m";
  constexpr char FrameStart[] = "\x1b[?2026h";
  constexpr char FrameEnd[] = "\x1b[?2026l";
  Program program({"--display", "terminal", "--card", "none"},
                  {{"TERM", "xterm-256color"},
                   {"COLORTERM", "truecolor"},
                   {"KITTY_WINDOW_ID", ""},
                   {"DISPLAY", ""},
                   {"WAYLAND_DISPLAY", ""},
                   {"SDL_VIDEODRIVER", ""},
                   {"SDL_AUDIODRIVER", "dummy"}},
                  winsize{40, 120, 0, 0});
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(program.AwaitOutput(FrameEnd, 30)) << program.Tail();  // the first frame drawn
  program.Type(F7);
  ASSERT_TRUE(program.AwaitOutput(Paused, 40)) << "no status line while paused: " << program.Tail();
  EXPECT_EQ(program.Output().find(Paused), program.Output().rfind(Paused)) << "the paused picture is drawn once";
  const size_t paused_at = program.Output().size();
  program.Type(F7);
  // The show goes on: frames again, none of them with the line.
  bool drawn = false;
  while (!drawn && program.Seconds() < 50) {
    std::string after = program.Output().substr(paused_at);
    size_t start = after.find(FrameStart);
    drawn = start != std::string::npos && after.find(FrameEnd, start) != std::string::npos;
    if (!drawn) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(drawn) << "no picture after the pause";
  EXPECT_EQ(program.Output().find(Paused, paused_at), std::string::npos) << "still paused after the show went on";
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(20), 128 + SIGTERM);
}

}  // namespace
