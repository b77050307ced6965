// SPDX-License-Identifier: MIT
#pragma once
// Signals. Every signal whose default action would end the process ends it through the
// program's exit chain instead, with the exit code 128 + its number: the terminal restored,
// the files being written removed, the encoder's process group ended. A crash signal puts the
// terminal back and then takes its default action. Ctrl+Z puts the terminal back before the
// stop and raw mode comes back with the continue. SIGPIPE and SIGXFSZ are ignored, so that a
// write into a closed pipe or beyond the file size limit fails (EPIPE, EFBIG) and is reported.

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace host {

// Installs the handlers; the first thing the program does, before any file or child exists.
void InstallSignalHandlers();

// The first terminating signal received so far, 0 while none.
int PendingSignal();
// The exit code of a run ended by `signal_number`.
constexpr int SignalExitCode(int signal_number) { return 128 + signal_number; }
// Hands a signal received before the machine started to it, so that the program ends at its
// first chance (the machine clears its requests when it boots).
void ForwardPendingSignal();

// The signals a child started from here gets at their defaults: those the handlers catch, and
// SIGPIPE. SIGXFSZ stays ignored in the child too, so that a child writing past the file size
// limit fails with EFBIG and says so, where the signal would kill it without a word.
void AddHandledSignals(sigset_t& set);

// For the ways out that cannot run the exit chain (a crash, a library that will not return):
// the temporaries being written and the child's process group, removed and ended by
// CleanUpNow. A name must stay registered no longer than its string lives.
void RegisterTemporary(const std::string& name);
void UnregisterTemporary(const std::string& name);
void RegisterChildGroup(pid_t group);  // 0: none
// Removes the registered temporaries and ends the child's group; signal-safe.
void CleanUpNow();

}  // namespace host
