#pragma once
// Which picture the terminal display draws: what the terminal says it shows when it is asked
// (a graphics query and the device-attributes request, answered within a short time), never
// what the environment alone suggests; inside a multiplexer (tmux, screen) what the
// multiplexer shows, which answers for itself; Unicode block symbols when nothing answers.

#include <string>
#include <string_view>

namespace host {

enum class PictureForm { Symbols, Sixel, Kitty };

// "symbols", "sixel" or "kitty".
const char* PictureFormWord(PictureForm form);

// A multiplexer stands between the program and the terminal: TMUX or STY set, or TERM names
// screen or tmux (any may be null).
bool InMultiplexer(const char* term, const char* tmux, const char* sty);

// What the terminal answered.
struct TerminalAnswers {
  bool Answered = false;  // the device attributes came back in time
  bool Sixel = false;     // they list sixel graphics (attribute 4)
  bool Kitty = false;     // the kitty graphics query was answered OK
};
// Reads the answers out of what the terminal sent back; Answered once the device attributes
// (ESC [ ? ... c) are whole.
TerminalAnswers ParseAnswers(std::string_view replies);

// The form to draw with: `chosen` (--display terminal=FORM) when given, else the best the
// answers allow; kitty graphics never through a multiplexer, which does not pass them on.
PictureForm ChoosePictureForm(std::string_view chosen, bool multiplexer, const TerminalAnswers& answers);

// Asks the terminal on `in` and `out` (the graphics query unless `multiplexer`, then the device
// attributes), waiting at most `timeout_ms` for the answer, with the terminal's modes put back
// after. Nothing is asked (and nothing answered) when `in` is no terminal or the program is in
// the background.
TerminalAnswers AskTerminal(int in, int out, bool multiplexer, int timeout_ms);

}  // namespace host
