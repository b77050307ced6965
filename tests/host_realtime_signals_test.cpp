// SPDX-License-Identifier: MIT
// Signals in real time: a signal ends the program at once, in-process through the exit chain
// and as a whole program in a pseudo-terminal, with the terminal restored.

#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "devices/presenter.h"
#include "pc/bios.h"
#include "pc/machine.h"
#include "process/keyboard.h"
#include "program_harness.h"
#include "realtime_machine.h"

namespace {

using host::HostClockNs;
constexpr int64_t Ms = 1'000'000;
constexpr int64_t Second = 1'000'000'000;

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
  realtime_machine::BootRealTime(nullptr, &keys);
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

struct SignalCase {
  int Signal;
  int ExitCode;
};

class ProgramSignals : public ::testing::TestWithParam<SignalCase> {};

// Ctrl+C (SIGINT) and SIGTERM in the middle of the detection report (the program in a delay
// loop): the program ends at once with 130 or 143 and the terminal is as it was.
TEST_P(ProgramSignals, EndTheShowAtOnceAndRestoreTheTerminal) {
  program_harness::Program program({"--console", "terminal"},
                                   {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}});
  ASSERT_TRUE(program.Started());
  while (program.Seconds() < 1.5) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(program.Output().empty());  // typing the report out
  int64_t sent = HostClockNs();
  program.Signal(GetParam().Signal);
  EXPECT_EQ(program.Wait(20), GetParam().ExitCode) << program.Tail();
  EXPECT_LT(program.EndedNs() - sent, Second / 2);
  EXPECT_TRUE(program.TerminalRestored());
  program_harness::ExpectNoLibraryNoise(program.Output());
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignals, ::testing::Values(SignalCase{SIGINT, 130}, SignalCase{SIGTERM, 143}),
                         [](const ::testing::TestParamInfo<SignalCase>& p) {
                           return std::string(p.param.Signal == SIGINT ? "Interrupt" : "Terminate");
                         });

}  // namespace
