/*
 * Turns the command line into an Options value, or into one error sentence naming the option and
 * what it accepts. ParseOptions walks the arguments once from left to right, checking each value
 * as it is read, with two small parsers for whole numbers and seconds. Rules that involve two
 * options wait until the walk is over, so the order in which they were given does not matter.
 * Whatever is left after the options becomes the DOS command line.
 */
#include "host/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace host {

namespace {

// Takes plain decimal digits only: a sign, a space or a unit makes it fail, and so does a value
// outside min to max, both ends included. `out` is written only on success, so a refused text
// leaves the earlier value standing.
bool ParseUnsigned(std::string_view text, uint32_t min, uint32_t max, uint32_t& out) {
  // Nine digits reach 999999999 at most, which fits 32 bits, so the sum below cannot wrap. The
  // length counts leading zeros too: 0000000001 is refused.
  if (text.empty() || text.size() > 9) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v < min || v > max) return false;
  out = v;
  return true;
}

bool ParseSeconds(const std::string& text, double& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so the end must be the text's own end: 12.5
  // passes, 12.5s does not. It also reads "inf" and "nan", which isfinite turns away, and reports
  // a number out of double's range through errno, which is why errno is cleared first.
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v) || v < 0 || v > 1e7) return false;
  out = v;
  return true;
}

}  // namespace

// The ranges and defaults in this text are typed by hand; a changed limit in ParseOptions has to
// be changed here and in that option's error message as well.
std::string Usage() {
  return "usage: mode13 [options] [--] [DOS command line]\n"
         "\n"
         "Runs the intro in a window, with sound. The first word of the DOS command line is the\n"
         "intro's own parameter: any text (e.g. /SBtrouble) selects the cautious sound set-up.\n"
         "\n"
         "options:\n"
         "  --help               this text\n"
         "  --version            the program's version\n"
         "  --headless           no window, no pacing: the whole program as fast as the host allows\n"
         "  --memory KB          free conventional memory at start (1..630, default 600)\n"
         "  --key-at SECONDS     press a key at this virtual time (may be given more than once); without\n"
         "                       it a recording presses one once the four scroll texts have run\n"
         "  --dump-frames DIR    write every presented frame as an indexed PNG into DIR\n"
         "  --card MODEL         the sound card: sb16 (default), pro, sb2, sb1 or none\n"
         "  --card-port HEX      the card's base port: 200 to 280 in steps of 10 (default 220)\n"
         "  --card-irq N         the card's interrupt line: 2, 3, 5, 7 or 10 (default 5)\n"
         "  --wav FILE           write what the card played (8-bit mono, the card's rate) to FILE\n"
         "  --digest FILE        write the run's digest to FILE: every presented frame, the palette at every\n"
         "                       retrace and every byte the card played, hashed (as tests/golden/digest.txt)\n"
         "  --record FILE        render the whole show, faster than real time, into a video with sound\n"
         "                       (.mp4 or .mov: H.264 and AAC; .nut or .mkv also take the lossless master)\n"
         "  --record-size WxH    the video's size (even numbers, default 1600x1200, shown 4:3)\n"
         "  --record-lossless    the lossless master instead (FFV1 and FLAC, 2880x400, .nut or .mkv)\n"
         "  --console WHERE      the text screens in the terminal (default) or in the window\n"
         "  --scale N            the window at N times 320 x 240 (default: as large as fits the desktop)\n"
         "  --fullscreen         start in fullscreen (Alt+Enter and F11 toggle it)\n"
         "  --integer-scale      scale the picture by whole factors only, with a border around it\n"
         "  --vsync on|off       on (default): each refresh of the display shows the latest frame;\n"
         "                       off: every frame is shown at once, tearing allowed\n"
         "  --png-at SECONDS DIR a screenshot at this virtual time into DIR (may be given more than once);\n"
         "                       F12 in the window takes one into the current directory\n";
}

// On false, `error` holds the reason and `options` may be partly filled, so the caller must not
// use it. A repeated option overwrites its earlier value, except --key-at and --png-at, which
// collect. --help does not stop the walk: a mistake after it is still reported.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
  options = Options{};
  std::vector<std::string> tail;
  int i = 1;
  // Moves `i` onto the value, and the loop's own step then passes it. The next argument is taken
  // whatever it looks like, even when it begins with two dashes.
  auto value = [&](const std::string& name, std::string& out) {
    if (i + 1 >= argc) {
      error = "option " + name + " needs a value (see --help)";
      return false;
    }
    out = argv[++i];
    return true;
  };
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    // A single dash does not make an option: -x ends the options and goes to the DOS command line.
    // `i` stays on this word, whereas after "--" it has already moved past.
    if (arg.rfind("--", 0) != 0) break;  // the DOS command line starts here
    std::string v;
    if (arg == "--help") options.Help = true;
    else if (arg == "--version") options.Version = true;
    else if (arg == "--headless") options.Headless = true;
    else if (arg == "--memory") {
      if (!value(arg, v)) return false;
      if (!ParseUnsigned(v, 1, 630, options.MemoryKiB)) {
        error = "--memory wants a size in KiB from 1 to 630, not '" + v + "'";
        return false;
      }
    } else if (arg == "--key-at") {
      if (!value(arg, v)) return false;
      double s;
      if (!ParseSeconds(v, s)) {
        error = "--key-at wants a time in seconds (e.g. 12.5), not '" + v + "'";
        return false;
      }
      options.KeyAtSeconds.push_back(s);
    } else if (arg == "--dump-frames") {
      if (!value(arg, v)) return false;
      if (v.empty()) {
        error = "--dump-frames wants a directory";
        return false;
      }
      options.DumpFramesDir = v;
    } else if (arg == "--card") {
      if (!value(arg, v)) return false;
      if (v != "sb16" && v != "pro" && v != "sb2" && v != "sb1" && v != "none") {
        error = "--card wants sb16, pro, sb2, sb1 or none, not '" + v + "'";
        return false;
      }
      options.Card = v;
    } else if (arg == "--card-port") {
      if (!value(arg, v)) return false;
      std::string digits = v;
      // 220, 220h and 0x220 all come down to the digits 220. A lone "h" is kept, so that it fails
      // as a bad digit, and a bare "0x" leaves nothing and fails as empty.
      if (digits.size() > 1 && (digits.back() == 'h' || digits.back() == 'H')) digits.pop_back();
      if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) digits = digits.substr(2);
      uint32_t port = 0;
      bool hex_ok = !digits.empty() && digits.size() <= 3;
      for (char c : digits) {
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        // A bad digit only marks the text as refused; the port summed from the rest is then not
        // used. For 220 the sum runs 2, 34, 544, which is 0x220.
        if (d < 0) hex_ok = false;
        else port = port * 16 + static_cast<uint32_t>(d);
      }
      if (!hex_ok || port < 0x200 || port > 0x280 || port % 0x10 != 0) {
        error = "--card-port wants a hexadecimal port from 200 to 280 in steps of 10, not '" + v + "'";
        return false;
      }
      options.CardPort = static_cast<uint16_t>(port);
    } else if (arg == "--card-irq") {
      if (!value(arg, v)) return false;
      uint32_t irq = 0;
      // The range alone would let 4, 6, 8 and 9 through, so the permitted lines are also listed
      // one by one.
      if (!ParseUnsigned(v, 2, 10, irq) || (irq != 2 && irq != 3 && irq != 5 && irq != 7 && irq != 10)) {
        error = "--card-irq wants 2, 3, 5, 7 or 10, not '" + v + "'";
        return false;
      }
      options.CardIrq = static_cast<uint8_t>(irq);
    } else if (arg == "--wav") {
      if (!value(arg, v)) return false;
      if (v.empty()) {
        error = "--wav wants a file name";
        return false;
      }
      options.WavPath = v;
    } else if (arg == "--digest") {
      if (!value(arg, v)) return false;
      if (v.empty()) {
        error = "--digest wants a file name";
        return false;
      }
      options.DigestPath = v;
    } else if (arg == "--record") {
      if (!value(arg, v)) return false;
      if (v.empty()) {
        error = "--record wants a file name";
        return false;
      }
      options.RecordPath = v;
    } else if (arg == "--record-size") {
      if (!value(arg, v)) return false;
      // Splits at the first x: 1600x1200 gives 1600 and 1200. A second x ends up in the height,
      // where ParseUnsigned refuses it.
      size_t x = v.find_first_of("xX");
      uint32_t w = 0, h = 0;
      if (x == std::string::npos || !ParseUnsigned(v.substr(0, x), 2, 7680, w) ||
          !ParseUnsigned(v.substr(x + 1), 2, 4320, h) || w % 2 || h % 2) {
        error = "--record-size wants WIDTHxHEIGHT in even numbers up to 7680x4320 (e.g. 1600x1200), not '" + v + "'";
        return false;
      }
      options.RecordWidth = w;
      options.RecordHeight = h;
    } else if (arg == "--record-lossless") {
      options.RecordLossless = true;
    } else if (arg == "--console") {
      if (!value(arg, v)) return false;
      if (v != "terminal" && v != "window") {
        error = "--console wants terminal or window, not '" + v + "'";
        return false;
      }
      options.Console = v;
    } else if (arg == "--scale") {
      if (!value(arg, v)) return false;
      if (!ParseUnsigned(v, 1, 16, options.Scale)) {
        error = "--scale wants a whole factor from 1 to 16, not '" + v + "'";
        return false;
      }
    } else if (arg == "--fullscreen") {
      options.Fullscreen = true;
    } else if (arg == "--integer-scale") {
      options.IntegerScale = true;
    } else if (arg == "--vsync") {
      if (!value(arg, v)) return false;
      if (v != "on" && v != "off") {
        error = "--vsync wants on or off, not '" + v + "'";
        return false;
      }
      options.Vsync = v == "on";
    } else if (arg == "--png-at") {
      // Two values follow this option, so both are checked for here instead of through value(),
      // and nothing is consumed when one is absent.
      if (i + 2 >= argc) {
        error = "option --png-at needs a time in seconds and a directory (see --help)";
        return false;
      }
      Options::Screenshot shot;
      v = argv[++i];
      if (!ParseSeconds(v, shot.Seconds)) {
        error = "--png-at wants a time in seconds (e.g. 12.5), not '" + v + "'";
        return false;
      }
      shot.Directory = argv[++i];
      if (shot.Directory.empty()) {
        error = "--png-at wants a directory after the time";
        return false;
      }
      options.PngAt.push_back(shot);
    } else {
      error = "unknown option '" + arg + "' (see --help)";
      return false;
    }
  }
  // An accepted width is at least 2, so a width other than zero tells that --record-size was
  // given. When both options lack --record, the message names the size.
  if (options.RecordPath.empty() && (options.RecordWidth || options.RecordLossless)) {
    error = std::string(options.RecordWidth ? "--record-size" : "--record-lossless") + " needs --record FILE";
    return false;
  }
  // Checked after the walk, since --headless or --record may come after --console.
  if (options.Console == "window" && (options.Headless || !options.RecordPath.empty())) {
    error = "--console window needs the window: it does not go with --headless or --record";
    return false;
  }
  for (; i < argc; ++i) tail.emplace_back(argv[i]);
  // Joins the words with single spaces: /SBtrouble and abc become "/SBtrouble abc". Spaces inside
  // one quoted argument survive, the quotes do not, as the shell has removed them.
  for (size_t k = 0; k < tail.size(); ++k) options.CommandTail += (k ? " " : "") + tail[k];
  return true;
}

}  // namespace host
