// Writes the manual page (section 6) from the option table that --help is made from.
// usage: mode13_manpage VERSION DATE OUTPUT (DATE: the release's, YYYY-MM-DD)

#include <cstdio>
#include <fstream>
#include <string>

#include "host/options.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: mode13_manpage VERSION DATE OUTPUT\n");
    return 2;
  }
  std::string part = std::string(argv[3]) + ".part";
  std::ofstream out(part, std::ios::binary);
  out << host::ManPage(argv[1], argv[2]);
  out.close();
  if (!out || std::rename(part.c_str(), argv[3]) != 0) {
    std::fprintf(stderr, "mode13_manpage: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
