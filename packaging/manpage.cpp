// Writes the manual page (section 6): the sections made from the option table that --help is
// made from, then what a reader of an installed program looks up (its environment, files and
// examples).
// usage: mode13_manpage VERSION DATE OUTPUT (DATE: the release's, YYYY-MM-DD)

#include <cstdio>
#include <fstream>
#include <string>

#include "host/options.h"

namespace {

// Builds the program's manual page as roff source from the release version and date. host::ManPage
// supplies the first part of the text, and the fixed sections below follow it directly, so the
// first literal has to open a new section. main writes both to a temporary name and then moves the
// result into place. The backslashes are doubled for C++: roff sees \fB and \fR for bold and back
// to roman, and \- for a plain minus that can be copied into a shell.
constexpr const char* Installed =
    ".SH ENVIRONMENT\n"
    ".TP\n.B SDL_VIDEODRIVER\n"
    "The window's video driver (e.g. \\fBx11\\fR, \\fBwayland\\fR); without it SDL picks one.\n"
    ".TP\n.BR DISPLAY \", \" WAYLAND_DISPLAY\n"
    "Where the window opens. With neither, and the output a terminal, the show plays in the\n"
    "terminal (as with \\fB\\-\\-display terminal\\fR).\n"
    ".TP\n.B SDL_AUDIODRIVER\n"
    "The sound driver (e.g. \\fBpulseaudio\\fR, \\fBpipewire\\fR, \\fBalsa\\fR); with no sound device the\n"
    "show plays silent and F8 to F10 say \\(lqno sound device\\(rq.\n"
    ".TP\n.B SDL_RENDER_DRIVER\n"
    "The window's renderer (e.g. \\fBopengl\\fR, \\fBsoftware\\fR) instead of the one chosen.\n"
    ".TP\n.BR TERM \", \" COLORTERM\n"
    "Whether the terminal takes colour, and 24\\-bit colour, for the text screens and the picture\n"
    "drawn in the terminal (with the terminal's own variables, which tell its graphics).\n"
    ".TP\n.B NO_COLOR\n"
    "Set and not empty: the text written to the terminal has no colour.\n"
    ".TP\n.BR XDG_PICTURES_DIR \", \" HOME\n"
    "Where F12's screenshots go (see FILES).\n"
    ".TP\n.B PATH\n"
    "Where \\fB\\-\\-record\\fR finds \\fBffmpeg\\fR(1).\n"
    ".SH FILES\n"
    ".TP\n.I ../lib/games/mode13/mode13\\-devices.so\n"
    "From the program's directory: the window, speaker and terminal back\\-ends, loaded only by a run\n"
    "that shows or plays the show.\n"
    ".TP\n.I $XDG_PICTURES_DIR/mode13/\n"
    "F12's screenshots (\\fI~/Pictures/mode13/\\fR when no pictures folder is set), named by the\n"
    "moment and the show's frame, e.g. \\fImode13\\-2027\\-01\\-02\\-081530\\-frame013988.png\\fR.\n"
    ".TP\n.I /usr/share/doc/mode13/\n"
    "The licence (\\fIcopyright\\fR) and the release notes (\\fIchangelog.gz\\fR).\n"
    ".SH EXAMPLES\n"
    "The show in a window with the Sound Blaster Pro:\n"
    ".RS\n.B mode13 \\-\\-card pro\n.RE\n"
    "In the terminal it was started from:\n"
    ".RS\n.B mode13 \\-\\-display terminal\n.RE\n"
    "Rendered into a video with sound, faster than real time:\n"
    ".RS\n.B mode13 \\-\\-record show.mp4\n.RE\n"
    "The card's line output of the whole show as a WAV, without a window:\n"
    ".RS\n.B mode13 \\-\\-headless \\-\\-key\\-at 60 \\-\\-wav show.wav\n.RE\n"
    ".SH SEE ALSO\n"
    ".BR ffmpeg (1),\n"
    ".BR xdg\\-user\\-dir (1)\n";

}  // namespace

int main(int argc, char** argv) {
  // Four counts the program's own name plus the three operands. Wrong usage exits with 2 and a
  // failed write with 1, so a build script can tell them apart.
  if (argc != 4) {
    std::fprintf(stderr, "usage: mode13_manpage VERSION DATE OUTPUT\n");
    return 2;
  }
  // The partial file sits beside OUTPUT, so the rename stays within one directory and OUTPUT never
  // holds a half-written page.
  std::string part = std::string(argv[3]) + ".part";
  std::ofstream out(part, std::ios::binary);
  out << host::ManPage(argv[1], argv[2]) << Installed;
  // Closing flushes what is still buffered; a full disk may show up only here, so the stream is
  // tested after it.
  out.close();
  // A failed write skips the rename and leaves an earlier OUTPUT as it was.
  if (!out || std::rename(part.c_str(), argv[3]) != 0) {
    std::fprintf(stderr, "mode13_manpage: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
