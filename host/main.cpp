// mode13: the intro, in a window with sound, headless, or into a recording.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/options.h"
#include "host/quoted.h"
#include "host/run.h"
#include "host/signals.h"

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

// Writes `text` to standard output; a failed write (a full device, a closed pipe) is a failure.
int Print(const std::string& text, bool output_closed) {
  if (output_closed) {
    std::fputs("mode13: standard output is closed: nothing to write to\n", stderr);
    return 2;
  }
  bool ok = std::fputs(text.c_str(), stdout) >= 0;
  ok = std::fflush(stdout) == 0 && ok;
  if (ok) return 0;
  std::fprintf(stderr, "mode13: standard output: %s\n", std::strerror(errno));
  return 2;
}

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
  return host::Run(options);
}
