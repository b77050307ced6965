// Writes the manual page (section 6) from the option table that --help is made from.
// usage: mode13_manpage VERSION OUTPUT

#include <cstdio>
#include <fstream>
#include <string>

#include "host/options.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mode13_manpage VERSION OUTPUT\n");
    return 2;
  }
  std::string part = std::string(argv[2]) + ".part";
  std::ofstream out(part, std::ios::binary);
  out << host::ManPage(argv[1]);
  out.close();
  if (!out || std::rename(part.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "mode13_manpage: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
