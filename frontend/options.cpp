// SPDX-License-Identifier: MIT
#include "frontend/options.h"

#include <cmath>
#include <string_view>

#include "common/quoted.h"
#include "frontend/timeline_filter.h"
#include "frontend/trace_filter.h"
#include "pc/sb_models.h"

namespace host {

namespace {

// Every number of the command line is read by this one parser: decimal digits, with a sign
// (when `min` is below zero) and a fraction (when `fraction`), nothing else: no spaces, no
// hexadecimal, no exponent. False when the text is not such a number or lies outside min..max.
bool ParseDecimal(std::string_view text, double min, double max, bool fraction, double& out) {
  size_t i = 0;
  bool negative = false;
  // The sign is consumed only when the range reaches below zero. For the other numbers it stays in
  // the text and the digit check refuses it, so "+5" is no memory size.
  if (min < 0 && i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  size_t digits = 0, point = 0;
  double value = 0, scale = 1;
  for (; i < text.size(); ++i) {
    char c = text[i];
    // A point needs a digit before it, so ".5" is refused. For the same reason its index is never
    // 0, which lets `point` also tell whether one has been seen.
    if (c == '.' && fraction && !point && digits) {
      point = i;
      continue;
    }
    // Leading zeros count towards the 15 digits. A whole number of that length is still exact in a
    // double, so nothing is rounded before the range check.
    if (c < '0' || c > '9' || digits >= 15) return false;
    ++digits;
    // For "12.5" the value is 12 at the point; the scale then drops to 0.1 and 0.1 * 5 is added.
    if (point) value += (scale /= 10) * (c - '0');
    else value = value * 10 + (c - '0');
  }
  // Refuses an empty text, a sign alone and a point with nothing behind it, such as "12.".
  if (!digits || (point && point + 1 == text.size())) return false;
  if (negative) value = -value;
  if (!(value >= min && value <= max)) return false;
  // Written only once every check has passed, so a caller's default survives a bad text.
  out = value;
  return true;
}

bool ParseUnsigned(std::string_view text, uint32_t min, uint32_t max, uint32_t& out) {
  double v = 0;
  // The minimum is never negative here, so a sign is refused. A double holds every uint32_t
  // exactly, so the cast below loses nothing.
  if (!ParseDecimal(text, min, max, /*fraction=*/false, v)) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

bool ParseSeconds(const std::string& text, double& out) { return ParseDecimal(text, 0, 1e7, /*fraction=*/true, out); }

// A port in hexadecimal, with or without 0x in front or h behind.
bool ParseHexPort(std::string digits, uint32_t& port) {
  // A lone "h" is kept and then fails as a digit. "220", "220h", "0x220" and even "0x220h" all
  // give the same port.
  if (digits.size() > 1 && (digits.back() == 'h' || digits.back() == 'H')) digits.pop_back();
  if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) digits = digits.substr(2);
  // Three digits reach FFF at most, so the sum below cannot overflow. The limit counts leading
  // zeros: "0220" is refused, and so is a bare "0x", which is empty by now.
  if (digits.empty() || digits.size() > 3) return false;
  port = 0;
  for (char c : digits) {
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    // `port` may already hold the digits before the bad one, so it means something only when the
    // result is true.
    if (d < 0) return false;
    port = port * 16 + static_cast<uint32_t>(d);
  }
  return true;
}

bool OneOf(const std::string& value, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (value == w) return true;
  return false;
}

// `error` = "<what> wants <wanted>, not '<value>'", false.
bool Wants(std::string& error, const char* what, const char* wanted, const std::string& value) {
  // The constant false lets an option's handler report and fail in one expression: `return
  // Parse(...) || Wants(...)`.
  error = std::string(what) + " wants " + wanted + ", not " + Quoted(value);
  return false;
}

// A file or directory name that must not be empty.
bool Name(std::string& out, const char* value, std::string& error, const char* what) {
  // Here `what` is the whole message, not just the option's name as in Wants.
  if (!*value) {
    error = what;
    return false;
  }
  out = value;
  return true;
}

// "sb16, pro, sb2, sb1 or none": the card-model table's words.
std::string CardWords() {
  std::string words;
  auto rows = pc::sb::CardModels();
  for (size_t i = 0; i < rows.size(); ++i)
    words += (i == 0 ? "" : i + 1 == rows.size() ? " or " : ", ") + std::string(rows[i].Word);
  return words;
}

// --volume: decibels from MinVolumeDb to MaxVolumeDb, or "mute" (minus infinity).
bool ParseVolume(const std::string& text, double& out) {
  if (text == "mute") {
    // As a number, mute passes through the same field as a level; UnmutedSpeakerDb tells it apart
    // with isinf.
    out = -INFINITY;
    return true;
  }
  return ParseDecimal(text, MinVolumeDb, MaxVolumeDb, /*fraction=*/true, out);
}

using V = const char* const*;

// Each row holds the name, the value's placeholder, the number of values, the help and the
// handler. ParseOptions looks rows up by name and passes the handler exactly that many values;
// Usage and ManPage print the rows in this order. A handler returns false with `error` set to stop
// the parsing. The switches return the true they have just assigned. Line breaks in the help are
// indented by Usage, so the text carries no indentation of its own.
constexpr OptionSpec Table[] = {
    {"--help", "", 0, "show the options and keys, then end", [](Options& o, V, std::string&) { return o.Help = true; }},
    {"--version", "", 0, "show the program's version, then end",
     [](Options& o, V, std::string&) { return o.Version = true; }},
    {"--headless", "", 0, "no window, no pacing: the whole program as fast as the host allows",
     [](Options& o, V, std::string&) { return o.Headless = true; }},
    {"--memory", "KB", 1, "free conventional memory at start (1..630, default 600)",
     [](Options& o, V v, std::string& e) {
       return ParseUnsigned(v[0], 1, 630, o.MemoryKiB) || Wants(e, "--memory", "a size in KiB from 1 to 630", v[0]);
     }},
    {"--key-at", "SECONDS", 1,
     "press a key at this virtual time (may be given more than once); without\n"
     "it a recording presses one once the four scroll texts have run",
     [](Options& o, V v, std::string& e) {
       // Parsed into a local first, so a bad time adds nothing; each further --key-at appends one
       // more.
       double s = 0;
       if (!ParseSeconds(v[0], s)) return Wants(e, "--key-at", "a time in seconds (e.g. 12.5)", v[0]);
       o.KeyAtSeconds.push_back(s);
       return true;
     }},
    {"--dump-frames", "DIR", 1, "write every presented frame as an indexed PNG into DIR",
     [](Options& o, V v, std::string& e) { return Name(o.DumpFramesDir, v[0], e, "--dump-frames wants a directory"); }},
    {"--card", "MODEL", 1, "the sound card: sb16 (default), pro, sb2, sb1 or none",
     [](Options& o, V v, std::string& e) {
       // The word is checked against the model table here but stored as text; SpeakerLevelDb looks
       // it up again later.
       if (!pc::sb::ModelByWord(v[0])) return Wants(e, "--card", CardWords().c_str(), v[0]);
       o.Card = v[0];
       return true;
     }},
    {"--card-port", "HEX", 1, "the card's base port: 200 to 280 in steps of 10 (default 220)",
     [](Options& o, V v, std::string& e) {
       uint32_t port = 0;
       // The digits are read as hexadecimal, so "230" is 0x230 and passes, while 225 leaves 5 when
       // divided by 0x10 and is refused.
       if (!ParseHexPort(v[0], port) || port < 0x200 || port > 0x280 || port % 0x10 != 0)
         return Wants(e, "--card-port", "a hexadecimal port from 200 to 280 in steps of 10", v[0]);
       o.CardPort = static_cast<uint16_t>(port);
       return true;
     }},
    {"--card-irq", "N", 1, "the card's interrupt line: 2, 3, 5, 7 or 10 (default 5)",
     [](Options& o, V v, std::string& e) {
       uint32_t irq = 0;
       // The range alone would let 4, 6, 8 and 9 through, so the lines are listed one by one.
       if (!ParseUnsigned(v[0], 2, 10, irq) || !(irq == 2 || irq == 3 || irq == 5 || irq == 7 || irq == 10))
         return Wants(e, "--card-irq", "2, 3, 5, 7 or 10", v[0]);
       o.CardIrq = static_cast<uint8_t>(irq);
       return true;
     }},
    {"--wav", "FILE", 1,
     "write the card's line output to FILE (16-bit mono at 96 kHz, before the\n"
     "speaker level)",
     [](Options& o, V v, std::string& e) { return Name(o.WavPath, v[0], e, "--wav wants a file name"); }},
    {"--volume", "DB", 1,
     "the speaker level, -60 to +24 dB, or mute (default: the card's own, at\n"
     "which every card's music is about as loud); for the speakers and\n"
     "--record, not --wav; above the default the loudest peaks are limited to\n"
     "-1 dBFS, never clipped",
     [](Options& o, V v, std::string& e) {
       double db = 0;
       if (!ParseVolume(v[0], db)) return Wants(e, "--volume", "decibels from -60 to +24 (e.g. -6) or mute", v[0]);
       // Set only when the option is given; left empty, it makes SpeakerLevelDb fall back to the
       // card's own level.
       o.VolumeDb = db;
       return true;
     }},
    {"--record", "FILE", 1,
     "render the whole show, faster than real time, into a video with sound\n"
     "(.mp4 or .mov: H.264 and AAC; .webm: VP9 and Opus; .gif: no sound, each\n"
     "frame's own palette; .nut or .mkv also take the lossless master)",
     [](Options& o, V v, std::string& e) { return Name(o.RecordPath, v[0], e, "--record wants a file name"); }},
    {"--record-size", "WxH", 1, "the video's size (even numbers, default 1600x1200, shown 4:3)",
     [](Options& o, V v, std::string& e) {
       std::string text = v[0];
       size_t x = text.find_first_of("xX");
       uint32_t w = 0, h = 0;
       // Splitting at the first x is enough: in "1600x1200x2" the height part is "1200x2", which
       // fails as a number, and a missing width or height fails as an empty one. The size is
       // stored only when both halves are good, so CheckCombinations needs to look at the width
       // alone.
       if (x == std::string::npos || !ParseUnsigned(text.substr(0, x), 2, 7680, w) ||
           !ParseUnsigned(text.substr(x + 1), 2, 4320, h) || w % 2 || h % 2)
         return Wants(e, "--record-size", "WIDTHxHEIGHT in even numbers up to 7680x4320 (e.g. 1600x1200)", text);
       o.RecordWidth = w;
       o.RecordHeight = h;
       return true;
     }},
    {"--record-lossless", "", 0, "the lossless master instead (FFV1 and FLAC, 2880x400, .nut or .mkv)",
     [](Options& o, V, std::string&) { return o.RecordLossless = true; }},
    {"--record-fps", "60|30", 1,
     "the video's frame rate: for each frame the picture the VGA showed at\n"
     "that moment, the sound as it is (default: the VGA's 70.086; a .gif: 30)",
     [](Options& o, V v, std::string& e) {
       if (!OneOf(v[0], {"60", "30", "70.086"})) return Wants(e, "--record-fps", "60, 30 or 70.086", v[0]);
       // The VGA's own rate is stored as 0, which CheckCombinations treats as no rate asked for;
       // so "70.086" is accepted together with --record-lossless, while 60 and 30 are not.
       o.RecordFps = std::string_view(v[0]) == "70.086" ? 0 : std::string_view(v[0]) == "60" ? 60 : 30;
       return true;
     }},
    {"--look", "LOOK", 1,
     "the picture as a VGA monitor showed it: sharp (default), scanlines (its\n"
     "400 lines with the faint gap between them) or crt (with the beam's\n"
     "softness, the mask and a little bloom); in the window (F6 cycles it),\n"
     "F12's 4:3 screenshot and --record's video",
     [](Options& o, V v, std::string& e) {
       // LookByName writes the look only on a match, so a wrong word leaves the earlier choice
       // alone.
       return LookByName(v[0], o.PictureLook) || Wants(e, "--look", "sharp, scanlines or crt", v[0]);
     }},
    {"--display", "WHERE", 1,
     "the picture in a window (default) or drawn in the terminal; without a\n"
     "display the show plays in the terminal when there is one; terminal=FORM\n"
     "chooses the terminal's picture: symbols, sixel or kitty (default: what\n"
     "the terminal answers it shows, else symbols)",
     [](Options& o, V v, std::string& e) {
       std::string value = v[0];
       std::string form;
       // Only "terminal=" is split: "terminal=sixel" gives the value "terminal" and the form
       // "sixel". "window=sixel" stays whole and fails the check of the value below. In
       // --display=terminal=sixel the option's own = has already been taken off by ParseOptions.
       if (size_t eq = value.find('='); eq != std::string::npos && value.compare(0, eq, "terminal") == 0) {
         form = value.substr(eq + 1);
         value.resize(eq);
         // An empty form, as in "terminal=", is refused too; leaving the choice to the terminal is
         // written without the =.
         if (!OneOf(form, {"symbols", "sixel", "kitty"}))
           return Wants(e, "--display terminal=FORM", "symbols, sixel or kitty", form);
       }
       if (!OneOf(value, {"window", "terminal"}))
         return Wants(e, "--display", "window, terminal or terminal=symbols|sixel|kitty", v[0]);
       // Both fields are set each time, so a later --display window also clears the form of an
       // earlier terminal=sixel.
       o.Display = value;
       o.TerminalForm = form;
       return true;
     }},
    {"--console", "WHERE", 1, "the text screens in the window (the default with one) or the terminal",
     [](Options& o, V v, std::string& e) {
       if (!OneOf(v[0], {"terminal", "window"})) return Wants(e, "--console", "terminal or window", v[0]);
       o.Console = v[0];
       return true;
     }},
    {"--scale", "N", 1, "the window at N times 320 x 240 (default: as large as fits the desktop)",
     [](Options& o, V v, std::string& e) {
       return ParseUnsigned(v[0], 1, 16, o.Scale) || Wants(e, "--scale", "a whole factor from 1 to 16", v[0]);
     }},
    {"--fullscreen", "", 0, "start in fullscreen (Alt+Enter and F11 toggle it)",
     [](Options& o, V, std::string&) { return o.Fullscreen = true; }},
    {"--integer-scale", "", 0, "scale the picture by whole factors only, with a border around it",
     [](Options& o, V, std::string&) { return o.IntegerScale = true; }},
    {"--vsync", "on|off", 1,
     "on (default): each refresh of the display shows the latest frame;\n"
     "off: every frame is shown at once, tearing allowed",
     [](Options& o, V v, std::string& e) {
       if (!OneOf(v[0], {"on", "off"})) return Wants(e, "--vsync", "on or off", v[0]);
       o.Vsync = std::string_view(v[0]) == "on";
       return true;
     }},
    {"--audio-device", "NAME", 1,
     "play through the sound device of this name (as --list-audio-devices\n"
     "shows it; default: the system's default device)",
     [](Options& o, V v, std::string& e) {
       return Name(o.AudioDevice, v[0], e, "--audio-device wants a device name");
     }},
    {"--list-audio-devices", "", 0, "show the names of the sound devices, one a line, then end",
     [](Options& o, V, std::string&) { return o.ListAudioDevices = true; }},
    {"--png-at", "SECONDS DIR", 2,
     "a screenshot at this virtual time into DIR (may be given more than once);\n"
     "F12 in the window takes one into the pictures folder (see the keys)",
     [](Options& o, V v, std::string& e) {
       // Filled completely before it is added, so a good time with an empty directory leaves no
       // half-made entry in the list.
       Options::Screenshot shot;
       if (!ParseSeconds(v[0], shot.Seconds)) return Wants(e, "--png-at", "a time in seconds (e.g. 12.5)", v[0]);
       if (!Name(shot.Directory, v[1], e, "--png-at wants a directory after the time")) return false;
       o.PngAt.push_back(shot);
       return true;
     }},
    {"--trace", "FILE", 1,
     "write every port access and BIOS or DOS service call of the run to FILE,\n"
     "one line each (the format is described at the file's top)",
     [](Options& o, V v, std::string& e) { return Name(o.TracePath, v[0], e, "--trace wants a file name"); }},
    {"--trace-filter", "LIST", 1,
     "only the lines of these devices, e.g. dsp,mixer (pic, pit, dma, dsp,\n"
     "mixer, vga, dac, bios, dos, other)",
     [](Options& o, V v, std::string& e) { return ParseTraceFilter(v[0], o.TraceDevices, e); }},
    {"--timeline", "FILE", 1,
     "write the run as a timeline to FILE (JSON in the Trace Event Format, for\n"
     "Perfetto or a trace viewer): frames, interrupts, DMA blocks, DSP\n"
     "commands, the module's rows, the scenes and the DAC's level",
     [](Options& o, V v, std::string& e) { return Name(o.TimelinePath, v[0], e, "--timeline wants a file name"); }},
    {"--timeline-filter", "LIST", 1,
     "only these lanes of the timeline, e.g. irq,dma (video, irq, dma, dsp,\n"
     "rows, scenes, dac)",
     [](Options& o, V v, std::string& e) { return ParseTimelineFilter(v[0], o.TimelineLanes, e); }},
    {"--digest", "FILE", 1,
     "write the run's digest to FILE: every presented frame, the palette at\n"
     "every retrace and every byte the card played, hashed: two runs that differ\n"
     "anywhere differ in it",
     [](Options& o, V v, std::string& e) { return Name(o.DigestPath, v[0], e, "--digest wants a file name"); }},
};

// Text for the help and the manual page only; changing a row here rebinds no key.
constexpr HostKeySpec Keys[] = {
    {"F11, Alt+Enter", "fullscreen on and off"},
    {"F6", "the look: sharp, scanlines, crt (the status line names it)"},
    {"F12", "a screenshot (PNG) into mode13/ in the pictures folder (~/Pictures)"},
    {"Pause, F7", "pause the simulated PC; pressed again, it goes on where it stopped"},
    {"F8", "sound off and on (the speaker level shows over the picture for a moment)"},
    {"F9, F10", "the speaker level down, up by 2 dB"},
    {"Ctrl+C", "end the program at once (so does closing the window)"},
};

// What the options say together, once each has been read.
bool CheckCombinations(const Options& o, std::string& error) {
  // The width stands for the whole size. When several of these are given without --record, the
  // message names just one: the size first, then the rate, then lossless.
  if (o.RecordPath.empty() && (o.RecordWidth || o.RecordLossless || o.RecordFps)) {
    error = std::string(o.RecordWidth ? "--record-size"
                        : o.RecordFps ? "--record-fps"
                                      : "--record-lossless") +
            " needs --record FILE";
    return false;
  }
  // The test is on the look's value, so an explicit --look sharp is accepted with the lossless
  // master.
  if (o.RecordLossless && (o.RecordFps || o.PictureLook != Look::Sharp)) {
    error = std::string(o.RecordFps ? "--record-fps" : "--look") +
            " does not go with --record-lossless: the master keeps every frame the VGA showed, as its pixels";
    return false;
  }
  // A mask of 0 counts as no filter; any other value without an output file would have nothing to
  // act on.
  if (o.TraceDevices != 0 && o.TracePath.empty()) {
    error = "--trace-filter needs --trace FILE";
    return false;
  }
  if (o.TimelineLanes != 0 && o.TimelinePath.empty()) {
    error = "--timeline-filter needs --timeline FILE";
    return false;
  }
  // Recording counts as windowless like --headless, and the three checks below share this.
  bool windowless = o.Headless || !o.RecordPath.empty();
  // Only a window asked for by name is refused. With --console left out or set to terminal, the
  // same combinations pass.
  if (o.Console == "window" && (windowless || o.Display == "terminal")) {
    error = "--console window needs the window: it does not go with --headless, --record or --display terminal";
    return false;
  }
  if (!o.AudioDevice.empty() && windowless) {
    error =
        "--audio-device picks the speakers of a show that plays as it goes: it does not go with --headless or "
        "--record";
    return false;
  }
  if (o.Display == "terminal" && windowless) {
    error = "--display terminal shows the show as it plays: it does not go with --headless or --record";
    return false;
  }
  return true;
}

const OptionSpec* Find(std::string_view name) {
  // Names are compared whole, with their dashes, so an abbreviation such as --head is not found.
  // The pointer leads into the constant table and needs no freeing.
  for (const OptionSpec& spec : Table)
    if (name == spec.Name) return &spec;
  return nullptr;
}

// Lines of `text`, each with `indent` before it but the first.
std::string Indented(const char* text, size_t indent) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    out += *p;
    // The indent follows each line break, so the first line can continue behind the option's name.
    if (*p == '\n') out.append(indent, ' ');
  }
  return out;
}

// Escapes for roff: backslashes, hyphens, and a dot or quote at the start of a line.
std::string Roff(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    // roff reads a dot or a quote at the start of a line as a request; \& has no width and hides
    // it. The text is taken to start a line, so a piece placed in mid-line may get a \& that does
    // not show.
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
    line_start = c == '\n';
  }
  return out;
}

}  // namespace

std::span<const OptionSpec> OptionTable() { return Table; }
std::span<const HostKeySpec> HostKeyTable() { return Keys; }

double SpeakerLevelDb(const Options& options) {
  // Mute is a given level too, so it returns minus infinity here and not the card's level.
  if (options.VolumeDb) return *options.VolumeDb;
  const pc::sb::CardModelRow* row = pc::sb::ModelByWord(options.Card);
  return row ? row->SpeakerDb : 0.0;
}

double UnmutedSpeakerDb(const Options& options) {
  // Differs from SpeakerLevelDb for mute alone: minus infinity is passed over for the card's
  // level, which gives a finite level to return to when the sound comes back on.
  if (options.VolumeDb && !std::isinf(*options.VolumeDb)) return *options.VolumeDb;
  const pc::sb::CardModelRow* row = pc::sb::ModelByWord(options.Card);
  return row ? row->SpeakerDb : 0.0;
}

std::string Usage() {
  constexpr size_t HelpColumn = 23;
  std::string text =
      "usage: mode13 [options] [--] [DOS command line]\n"
      "\n"
      "Runs the intro in a window, with sound. The first word of the DOS command line is the\n"
      "intro's own parameter: any text (e.g. /SBtrouble) selects the cautious sound set-up.\n"
      "A DOS command line that begins with '-' goes after --. An option's value may follow\n"
      "it as the next word or after '=' (--card=pro); -h is --help and -V --version.\n"
      "\n"
      "options:\n";
  for (const OptionSpec& spec : Table) {
    std::string left = std::string("  ") + spec.Name + (*spec.Argument ? std::string(" ") + spec.Argument : "");
    // "  --card MODEL" is 14 characters and gets 9 spaces, so its help starts at column 23. A left
    // part of 22 or more gets a single space: "  --timeline-filter LIST" is 24 long, so its first
    // help line starts at 25 and the following ones at 23.
    left.append(left.size() < HelpColumn - 1 ? HelpColumn - left.size() : 1, ' ');
    text += left + Indented(spec.Help, HelpColumn) + "\n";
  }
  text += "\nkeys in the window (in the terminal: F7 and Ctrl+C):\n";
  for (const HostKeySpec& key : Keys) {
    std::string left = std::string("  ") + key.Keys;
    left.append(left.size() < HelpColumn - 1 ? HelpColumn - left.size() : 1, ' ');
    text += left + key.Does + "\n";
  }
  return text;
}

std::string ManPage(const std::string& version, const std::string& date) {
  // The literals in this function are written as roff already; the version and the table texts go
  // through Roff, so that their hyphens and backslashes print as they are.
  std::string page = ".TH MODE13 6 \"" + date + "\" \"mode13 " + Roff(version) + "\" \"Games\"\n";
  page +=
      ".SH NAME\n"
      "mode13 \\- a 1990s DOS VGA intro with tracker music, on a simulated PC\n"
      ".SH SYNOPSIS\n"
      ".B mode13\n"
      "[\\fIoptions\\fR] [\\fB\\-\\-\\fR] [\\fIDOS command line\\fR]\n"
      ".SH DESCRIPTION\n"
      "Runs the intro in a window, with sound: a sound card report typed out in colour, the show in\n"
      "VGA mode 13h with a four\\-channel tracker module, and an end screen. Any key ends the main\n"
      "scene; the end screen stays for a second and ends with the next key read (the one that ended\n"
      "the scene, when it is still waiting).\n"
      "The first word of the DOS command line is the intro's own parameter: any text (e.g.\n"
      ".IR /SBtrouble )\n"
      "selects the cautious sound set\\-up.\n"
      ".SH OPTIONS\n";
  for (const OptionSpec& spec : Table) {
    // The quotes keep a placeholder of two words, such as "SECONDS DIR", one argument of .BI,
    // which switches between bold and italic with each argument. Without them DIR would come out
    // bold, with no space before it.
    if (*spec.Argument) page += ".TP\n.BI \"" + Roff(spec.Name) + " \" \"" + Roff(spec.Argument) + "\"\n";
    else page += ".TP\n.B " + Roff(spec.Name) + "\n";
    page += Roff(spec.Help) + "\n";
  }
  page += ".SH KEYS\nIn the window (with \\fB\\-\\-display terminal\\fR: F7 and Ctrl+C):\n";
  for (const HostKeySpec& key : Keys) page += ".TP\n.B " + Roff(key.Keys) + "\n" + Roff(key.Does) + "\n";
  page +=
      ".SH EXIT STATUS\n"
      "0 after a normal run (or when the window is closed), 1 after a fatal stop of the intro, 2 for a\n"
      "bad command line or a host failure, 128+N after signal N ended the run (130 after Ctrl+C, 143\n"
      "after SIGTERM).\n";
  return page;
}

bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
  // Starts from the defaults, so nothing of an earlier call remains. After a failure the options
  // read so far stay set, so `options` is of use only when the result is true.
  options = Options{};
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    // The first word that is no option ends the options for good: in "/SBtrouble --card pro" all
    // three words go to the DOS program. A single "-" counts as such a word as well.
    if (arg.size() < 2 || arg[0] != '-') break;  // the DOS command line starts here
    // The short forms become the long names here, so the table needs no rows for them and messages
    // show the long name.
    if (arg == "-h") arg = "--help";
    if (arg == "-V") arg = "--version";
    // --name=value: the first value after the `=`, any further ones from the next words.
    std::string_view name = arg;
    // Owns the text behind the =, since the handler gets a C string; it must outlive the call of
    // Apply below.
    std::string attached;
    bool has_attached = false;
    // Only the first = splits, so a value may contain others. Words with a single dash are not
    // split and are reported whole as unknown.
    if (size_t eq = arg.find('='); eq != std::string_view::npos && arg.rfind("--", 0) == 0) {
      name = arg.substr(0, eq);
      attached = std::string(arg.substr(eq + 1));
      has_attached = true;
    }
    const OptionSpec* spec = arg.rfind("--", 0) == 0 ? Find(name) : nullptr;
    if (!spec) {
      error = "unknown option " + Quoted(std::string(name)) +
              " (see --help; a DOS command line that begins with '-' goes after --)";
      return false;
    }
    // An empty value counts as well: "--headless=" is refused like "--headless=1".
    if (has_attached && spec->Values == 0) {
      error = "option " + std::string(name) + " takes no value";
      return false;
    }
    // --png-at takes two values: in "--png-at=12.5 shots" one is attached and one comes from the
    // next word, so this is 1.
    int from_next = spec->Values - (has_attached ? 1 : 0);
    // For a switch this is i >= argc, which the loop rules out, so the message below can speak of
    // values alone.
    if (i + from_next >= argc) {
      error = spec->Values == 2
                  ? "option " + std::string(name) + " needs a time in seconds and a directory (see --help)"
                  : "option " + std::string(name) + " needs a value (see --help)";
      return false;
    }
    std::vector<const char*> values;
    if (has_attached) values.push_back(attached.c_str());
    // The next words are taken whatever they begin with, which is what lets "--volume -6" work. It
    // also means that an option whose value was forgotten takes the following option as its value.
    for (int k = 1; k <= from_next; ++k) values.push_back(argv[i + k]);
    if (!spec->Apply(options, values.data(), error)) return false;
    // Skips the values taken from the next words; the loop's own step then passes the option
    // itself.
    i += from_next;
  }
  // Done after the loop, so that the order of the options does not matter: --record-fps may stand
  // before --record.
  if (!CheckCombinations(options, error)) return false;
  // The words are joined by single spaces, so the shell's quoting is lost: "a b" and c become "a b
  // c". `first` keeps a space from being put before the first word; without any words the tail
  // stays as it was reset.
  for (int first = i; i < argc; ++i) options.CommandTail += (i > first ? " " : "") + std::string(argv[i]);
  return true;
}

}  // namespace host
