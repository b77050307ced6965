#pragma once
// Signals. Every signal whose default action would end the process ends it through the
// program's exit chain instead, with the exit code 128 + its number: the terminal restored,
// the files being written removed, the encoder's process group ended. A crash signal puts the
// terminal back and then takes its default action. Ctrl+Z puts the terminal back before the
// stop and raw mode comes back with the continue. SIGPIPE and SIGXFSZ are ignored, so that a
// write into a closed pipe or beyond the file size limit fails (EPIPE, EFBIG) and is reported.

#include <signal.h>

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

// The signals the handlers catch or ignore: a child started from here gets their defaults.
void AddHandledSignals(sigset_t& set);

}  // namespace host
