// SPDX-License-Identifier: MIT
#include "process/signals.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "pc/machine.h"
#include "process/terminal.h"

namespace host {

namespace {

volatile sig_atomic_t g_signal = 0;
std::atomic<const char*> g_temporaries[8];
std::atomic<pid_t> g_child_group{0};

// Signals whose default action ends the process (SIGQUIT and SIGXCPU would also dump core).
constexpr int Terminating[] = {SIGHUP,    SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM, SIGTERM,
                               SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
constexpr int Crashing[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr int Ignored[] = {SIGPIPE, SIGXFSZ};

template <class F>
void ForEachTerminating(F f) {
  for (int s : Terminating) f(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) f(s);
}

void OnTerminationSignal(int signal_number) {
  if (g_signal == 0) {
    g_signal = signal_number;
    pc::RequestTermination(static_cast<uint8_t>(SignalExitCode(signal_number)));
    return;
  }
  // A second one: whatever holds up the first (a library that does not return, a terminal that
  // takes nothing), the program ends now, still cleaning up what it can; the terminal's modes
  // first, its screen with writes that give up soon.
  RestoreTerminal();
  CleanUpNow();
  RestoreTerminalNow();
  _exit(SignalExitCode(g_signal));
}

void OnCrashSignal(int signal_number) {
  RestoreTerminalNow();
  CleanUpNow();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void OnContinue(int) {
  int saved = errno;
  ResumeTerminal();
  errno = saved;
}

void Catch(int signal_number, void (*handler)(int), int flags = 0) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = handler;
  action.sa_flags = flags;  // no SA_RESTART: a wait or a blocking open returns to be checked
  sigaction(signal_number, &action, nullptr);
}

void OnStop(int) {
  int saved = errno;
  SuspendTerminal();
  // The stop itself: the default action, with the signal let through for it.
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  // Continued: the terminal comes back in OnContinue, as after a stop from outside.
  StopOver();
  Catch(SIGTSTP, OnStop);
  errno = saved;
}

}  // namespace

void InstallSignalHandlers() {
  ForEachTerminating([](int s) { Catch(s, OnTerminationSignal); });
  for (int s : Crashing) Catch(s, OnCrashSignal, SA_RESETHAND);
  for (int s : Ignored) signal(s, SIG_IGN);
  Catch(SIGTSTP, OnStop);
  Catch(SIGCONT, OnContinue, SA_RESTART);
}

int PendingSignal() { return g_signal; }

void ForwardPendingSignal() {
  if (int s = g_signal) pc::RequestTermination(static_cast<uint8_t>(SignalExitCode(s)));
}

void RegisterTemporary(const std::string& name) {
  for (std::atomic<const char*>& slot : g_temporaries) {
    const char* empty = nullptr;
    if (slot.compare_exchange_strong(empty, name.c_str())) return;
  }  // all taken: a later run's sweep removes it if it is left
}

void UnregisterTemporary(const std::string& name) {
  for (std::atomic<const char*>& slot : g_temporaries) {
    const char* mine = name.c_str();
    slot.compare_exchange_strong(mine, nullptr);
  }
}

void RegisterChildGroup(pid_t group) { g_child_group = group; }

void CleanUpNow() {
  if (pid_t group = g_child_group) kill(-group, SIGKILL);
  for (std::atomic<const char*>& slot : g_temporaries)
    if (const char* name = slot.load()) unlink(name);
}

void AddHandledSignals(sigset_t& set) {
  ForEachTerminating([&](int s) { sigaddset(&set, s); });
  sigaddset(&set, SIGPIPE);  // SIGXFSZ stays ignored: the child's own write error says "File too large"
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
}

}  // namespace host
