#pragma once
// The command line of mode13: `mode13 [options] [--] [DOS command tail]`.

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct Options {
  bool Help = false;
  bool Version = false;
  bool Headless = false;
  uint32_t MemoryKiB = 600;
  std::vector<double> KeyAtSeconds;
  std::string DumpFramesDir;
  std::string Card = "sb16";  // sb16, pro, sb2, sb1 or none
  uint16_t CardPort = 0x220;
  uint8_t CardIrq = 5;
  std::string WavPath;
  std::string DigestPath;           // --digest FILE: the run's frames, palettes and sound, hashed
  std::string RecordPath;           // --record FILE: render the show into a video
  uint32_t RecordWidth = 0;         // --record-size WxH (0: the default for the kind of file)
  uint32_t RecordHeight = 0;
  bool RecordLossless = false;
  std::string Console = "terminal";  // where the text screens show: terminal or window
  uint32_t Scale = 0;               // --scale N: the window at N x 320 x 240 (0: fit the desktop)
  bool Fullscreen = false;
  bool IntegerScale = false;        // --integer-scale: whole multiples of 320 x 240 only
  bool Vsync = true;                // --vsync on|off
  struct Screenshot {
    double Seconds;
    std::string Directory;
  };
  std::vector<Screenshot> PngAt;    // --png-at SECONDS DIR
  std::string CommandTail;  // the DOS command line the program sees
};

// Parses argv. On a bad command line returns false with a one-line message in `error`.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

// The text of --help.
std::string Usage();

}  // namespace host
