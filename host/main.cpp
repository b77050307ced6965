// SPDX-License-Identifier: MIT
// mode13: the intro, in a window with sound, headless, or into a recording.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <system_error>

#include "common/quoted.h"
#include "frontend/options.h"
#include "host/run.h"
#include "process/failure.h"
#include "process/signals.h"

namespace {

// Standard input, output and error closed by whoever started us are opened on /dev/null
// before anything else opens a file: otherwise the first file opened (a WAV, the display's
// socket) would take their place and receive the text or the messages. True when standard
// output was closed.
bool OpenMissingStandardStreams() {
  bool output_closed = false;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    output_closed |= fd == STDOUT_FILENO;
    // The lowest free descriptor: this one, as the ones below it are open by now.
    if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) < 0) _exit(2);
  }
  return output_closed;
}

// Writes `text` to standard output; a failed write (a full device) is a failure, a reader that
// went away (`mode13 --help | head`) the quiet end of a pipe, 128 + SIGPIPE.
int Print(const std::string& text, bool output_closed) {
  if (output_closed) {
    std::fputs("mode13: standard output is closed: nothing to write to\n", stderr);
    return 2;
  }
  bool ok = std::fputs(text.c_str(), stdout) >= 0;
  ok = std::fflush(stdout) == 0 && ok;
  if (ok) return 0;
  if (errno == EPIPE) return host::SignalExitCode(SIGPIPE);  // the reader went away: a quiet end
  std::fprintf(stderr, "mode13: standard output: %s\n", std::strerror(errno));
  return 2;
}

// What an exception that nothing caught was about, in words for the user.
std::string ExceptionWords(std::exception_ptr failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::system_error& e) {
    return e.code().message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "an unexpected failure";
}

// An exception that reaches the top of any thread ends the program through the exit chain's own
// steps (the terminal back, the temporaries removed, the encoder ended) with exit code 2 and
// what it was, not with an abort.
[[noreturn]] void OnUncaughtException() { host::FailNow("mode13: " + ExceptionWords(std::current_exception())); }

// Installed before any other static object is made (the simulated PC's memory is one), so that
// even a failure while they are made ends as above.
struct TerminateHandler {
  TerminateHandler() { std::set_terminate(OnUncaughtException); }
};
__attribute__((init_priority(101))) TerminateHandler g_terminate_handler;

}  // namespace

int main(int argc, char** argv) {
  bool output_closed = OpenMissingStandardStreams();
  host::InstallSignalHandlers();
  host::Options options;
  std::string error;
  if (!host::ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "mode13: %s\n", host::Printable(error).c_str());
    return 2;
  }
  if (options.Help) return Print(host::Usage(), output_closed);
  if (options.Version) return Print(std::string("mode13 ") + MODE13_VERSION + "\n", output_closed);
  try {
    if (options.ListAudioDevices) {
      std::string list, notice;
      int code = host::ListAudioDevices(list, notice);
      std::fputs(notice.c_str(), stderr);
      return code != 0 ? code : Print(list, output_closed);
    }
    return host::Run(options);  // unwinding, the run's files go with the objects that wrote them
  } catch (...) {
    host::FailNow("mode13: " + ExceptionWords(std::current_exception()));
  }
}
