/*
 * Keeps the first failure's message while the show is asked to end, or, when it cannot wait, ends
 * the process on the spot.
 */
#include "host/failure.h"

#include <unistd.h>

#include <cstdio>

#include "host/quoted.h"
#include "host/signals.h"
#include "host/terminal.h"
#include "pc/machine.h"

namespace host {

namespace {
std::string g_message;
}

void Fail(const std::string& message, int exit_code) {
  // Empty means no failure yet, so later ones don't replace the first message.
  if (g_message.empty()) g_message = message;
  pc::RequestTermination(static_cast<uint8_t>(exit_code));
}

const std::string& FailureMessage() { return g_message; }

void FailNow(const std::string& message, int exit_code) {
  RestoreTerminalNow();
  CleanUpNow();
  std::fprintf(stderr, "%s\n", Printable(message).c_str());
  std::fflush(stderr);
  // _exit runs no destructors or atexit handlers, hence the explicit clean-up above.
  _exit(exit_code);
}
void ClearFailure() { g_message.clear(); }

}  // namespace host
