// mode13: the intro, in a window with sound, headless, or into a recording.

#include <cstdio>
#include <string>

#include "host/options.h"
#include "host/run.h"

int main(int argc, char** argv) {
  host::Options options;
  std::string error;
  if (!host::ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "mode13: %s\n", error.c_str());
    return 2;
  }
  if (options.Help) {
    std::fputs(host::Usage().c_str(), stdout);
    return 0;
  }
  if (options.Version) {
    std::printf("mode13 %s\n", MODE13_VERSION);
    return 0;
  }
  return host::Run(options);
}
