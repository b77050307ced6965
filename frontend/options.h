// SPDX-License-Identifier: MIT
#pragma once
// The command line of mode13: `mode13 [options] [--] [DOS command tail]`. Options take their
// value as the next word or after `=` (`--card=pro`); -h and -V are --help and --version. One table of options
// (name, argument, check, help) gives the parser, the text of --help and the manual page.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frontend/look.h"
#include "pc/sb_models.h"

namespace host {

struct Options {
  bool Help = false;
  bool Version = false;
  bool Headless = false;
  uint32_t MemoryKiB = 600;
  std::vector<double> KeyAtSeconds;
  std::string DumpFramesDir;
  std::string Card = pc::sb::DefaultCardWord();  // a word of pc/sb_models.cpp's rows
  uint16_t CardPort = 0x220;
  uint8_t CardIrq = 5;
  std::string WavPath;
  std::optional<double> VolumeDb;  // --volume: the speaker level (-infinity: mute); unset: the card's
  std::string DigestPath;          // --digest FILE: the run's frames, palettes and sound, hashed
  std::string RecordPath;          // --record FILE: render the show into a video
  uint32_t RecordWidth = 0;        // --record-size WxH (0: the default for the kind of file)
  uint32_t RecordHeight = 0;
  bool RecordLossless = false;
  uint32_t RecordFps = 0;          // --record-fps 60|30 (0: the VGA's 70.086)
  Look PictureLook = Look::Sharp;  // --look sharp|scanlines|crt
  std::string Console;             // where the text screens show: terminal, window, or "" (with
                                   // the picture: in the window when there is one)
  std::string Display = "window";  // where the picture shows: window or terminal
  std::string TerminalForm;        // --display terminal=FORM: symbols, sixel or kitty ("" : asked)
  uint32_t Scale = 0;              // --scale N: the window at N x 320 x 240 (0: fit the desktop)
  bool Fullscreen = false;
  bool IntegerScale = false;      // --integer-scale: whole multiples of 320 x 240 only
  bool Vsync = true;              // --vsync on|off
  std::string AudioDevice;        // --audio-device NAME: SDL's name of the sound device ("": the default)
  bool ListAudioDevices = false;  // --list-audio-devices
  struct Screenshot {
    double Seconds;
    std::string Directory;
  };
  std::vector<Screenshot> PngAt;  // --png-at SECONDS DIR
  std::string TracePath;          // --trace FILE: every port access and service call
  unsigned TraceDevices = 0;      // --trace-filter DEVICES: a bit per device (0: all)
  std::string TimelinePath;       // --timeline FILE: the run as a Trace Event Format timeline
  unsigned TimelineLanes = 0;     // --timeline-filter LANES: a bit per lane (0: all)
  std::string CommandTail;        // the DOS command line the program sees
};

// One option of the command line. `Argument` names its values for the help ("" for a switch;
// its word count is `Values`); `Help` is one or more lines; `Apply` checks the values and sets
// them, or says in `error` what was wrong.
struct OptionSpec {
  const char* Name;
  const char* Argument;
  int Values;
  const char* Help;
  bool (*Apply)(Options& options, const char* const* values, std::string& error);
};
std::span<const OptionSpec> OptionTable();

// A key the host takes for itself, in the window (and the terminal's show where it can).
struct HostKeySpec {
  const char* Keys;
  const char* Does;
};
std::span<const HostKeySpec> HostKeyTable();

constexpr double MinVolumeDb = -60;
constexpr double MaxVolumeDb = 24;

// The speaker level of a run: --volume, or the card's default (the card-model table's).
double SpeakerLevelDb(const Options& options);
// The level an unmute returns to: --volume's unless it is mute, else the card's.
double UnmutedSpeakerDb(const Options& options);

// Parses argv. On a bad command line returns false with a one-line message in `error`.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

// The text of --help.
std::string Usage();

// The manual page (roff, section 6) with the same options and keys as --help.
// `date`: the release's, as YYYY-MM-DD.
std::string ManPage(const std::string& version, const std::string& date);

}  // namespace host
