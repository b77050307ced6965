// SPDX-License-Identifier: MIT
#include "devices/terminal_protocol.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "process/terminal.h"

namespace host {

namespace {

// A one-pixel kitty image, only queried (a=q): a kitty terminal answers "OK" under the same id.
constexpr char KittyQuery[] = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
constexpr char KittyOk[] = "\x1b_Gi=31;OK";
// Sent last: terminals answer queries in order, so this reply also marks the end of the kitty one.
constexpr char DeviceAttributes[] = "\x1b[c";

bool StartsWith(const char* text, const char* prefix) {
  return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

const char* PictureFormWord(PictureForm form) {
  switch (form) {
    case PictureForm::Kitty: return "kitty";
    case PictureForm::Sixel: return "sixel";
    case PictureForm::Symbols: break;
  }
  return "symbols";
}

// A variable that is set but empty counts as unset, and `term` may be null.
bool InMultiplexer(const char* term, const char* tmux, const char* sty) {
  return (tmux && *tmux) || (sty && *sty) || StartsWith(term, "screen") || StartsWith(term, "tmux");
}

// Works on a partial buffer too, as AskTerminal calls it after each read: Answered stays false
// until the attributes' closing 'c' is in. Kitty is set before that, so it counts even when the
// attributes never come.
TerminalAnswers ParseAnswers(std::string_view replies) {
  TerminalAnswers answers;
  answers.Kitty = replies.find(KittyOk) != std::string_view::npos;
  size_t start = replies.find("\x1b[?");
  if (start == std::string_view::npos) return answers;
  size_t end = replies.find('c', start);
  if (end == std::string_view::npos) return answers;
  answers.Answered = true;
  // For "\x1b[?62;4;6c" start is 0 and end 9, so the six characters from 3 on are taken.
  std::string_view list = replies.substr(start + 3, end - start - 3);  // e.g. "62;4;6"
  for (size_t from = 0; from <= list.size();) {
    size_t semicolon = list.find(';', from);
    if (semicolon == std::string_view::npos) semicolon = list.size();
    // Whole items are compared, so "64" or "14" does not pass for 4.
    if (list.substr(from, semicolon - from) == "4") answers.Sixel = true;
    from = semicolon + 1;
  }
  return answers;
}

PictureForm ChoosePictureForm(std::string_view chosen, bool multiplexer, const TerminalAnswers& answers) {
  if (chosen == "symbols") return PictureForm::Symbols;
  if (chosen == "sixel") return PictureForm::Sixel;
  if (chosen == "kitty") return PictureForm::Kitty;
  // A form chosen by name has already returned above, multiplexer or not.
  if (answers.Kitty && !multiplexer) return PictureForm::Kitty;
  if (answers.Answered && answers.Sixel) return PictureForm::Sixel;
  return PictureForm::Symbols;
}

TerminalAnswers AskTerminal(int in, int out, bool multiplexer, int timeout_ms) {
  termios saved{};
  // Changing the terminal's settings from the background would stop the process with SIGTTOU.
  if (!isatty(in) || InBackground(in) || tcgetattr(in, &saved) != 0) return {};
  termios quiet = saved;
  // The replies end without a newline, so line mode would hold them back; echo would print them on
  // the screen.
  quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  if (tcsetattr(in, TCSANOW, &quiet) != 0) return {};
  std::string query = multiplexer ? std::string(DeviceAttributes) : std::string(KittyQuery) + DeviceAttributes;
  std::string replies;
  if (WriteWithoutBlocking(out, query.data(), query.size(), /*ending=*/true)) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!ParseAnswers(replies).Answered) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd readable{in, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the deadline check, which ends the loop.
      if (poll(&readable, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[256];
      ssize_t n = read(in, buffer, sizeof buffer);
      if (n <= 0) break;
      replies.append(buffer, static_cast<size_t>(n));
    }
  }
  // Reached after a failed write or a timeout as well, so the shell gets its line mode and echo
  // back.
  tcsetattr(in, TCSANOW, &saved);
  return ParseAnswers(replies);
}

}  // namespace host
