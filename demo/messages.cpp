// SPDX-License-Identifier: MIT
#include "demo/messages.h"

#include <string_view>

#include "console/console.h"

namespace demo {

namespace {
// Composes the program's text-mode messages and writes them through the console functions. Plain
// notices go through WriteLine in the colour already set, while the end screen goes through
// PrintAccented, which changes the colour letter by letter and leaves the last one set.
// PrintAccented adds no line end, so EndScreen places each one itself.
constexpr uint8_t Space = 32;
constexpr uint8_t NoAccent = 0;
constexpr char Square = '\xFE';  // code page 437: a small filled square

void WriteLine(std::string_view text) {
  console::WriteText(PString::From(text));
  console::WriteLineEnd();
}

PString Spaces(uint8_t count) {
  PString s;
  for (uint8_t i = 0; i < count; ++i) s.Append(" ");
  return s;
}

void PrintCredit(std::string_view text, uint8_t base) {
  PString line = Spaces(26);
  // The credit texts begin with a space, so the square counts as a word of its own and is white,
  // as is the next word's first letter.
  line.Append(std::string_view(&Square, 1)).Append(text);
  PrintAccented(line, base);
}
}  // namespace

void PrintAccented(const PString& text, uint8_t base) {
  uint8_t accent = ColourWhite;
  const auto bright = static_cast<uint8_t>(base + 8);
  for (unsigned n = 1; n <= text.Length; ++n) {
    uint8_t ch = text.At(n);
    if (ch == Space) {
      accent = NoAccent;
      console::WriteText(ch);
      continue;
    }
    // The first letter after a space, or after several, starts again in white.
    if (accent == NoAccent) accent = ColourWhite;
    console::SetTextColour(accent);
    console::WriteText(ch);
    // In this order: with base 7, white is also base + 8 and the word goes on in base.
    if (accent == bright) accent = base;
    // With base 4 a word's letters take colours 15, 12, 4, 4 and so on.
    if (accent == ColourWhite) accent = bright;
  }
}

void PrintNoCardNotice() {
  WriteLine("Sound Blaster was not detected.");
  WriteLine("You'll get no tunes hehe.");
  WriteLine("You're missing out on the best part !!!");
  console::WriteLineEnd();
  WriteLine("Either my driver isn't detecting your SB the way it should,");
  WriteLine("or you should get yourself a Sound Blaster and configure it properly.");
}

void PrintModError() { WriteLine("MOD error"); }

void EndScreen() {
  PrintAccented(PString::From("       iF YaR eXPeRieNCiNG SuM SouND TRouBLeS, PLeaSe RuN THiS"), ColourRed);
  console::DelayMs(100);
  console::WriteLineEnd();
  // Append returns a reference to the temporary from Spaces, which lives until the whole call has
  // finished.
  PrintAccented(Spaces(17).Append("DeMo WiTH THe PaRaM \"/SBtrouble\""), ColourRed);
  console::WriteLineEnd();
  console::WriteLineEnd();
  PrintCredit(" Background GFX By Quobal ", ColourGreen);
  console::WriteLineEnd();
  PrintCredit(" CoDeD By Tarvok", ColourMagenta);
  console::WriteLineEnd();
  PrintCredit(" TeXT By Plesk", ColourRed);  // the last line has no line end
  console::DelayMs(1000);
  // The key's value is dropped; it only ends the wait.
  console::ReadKey();
}

}  // namespace demo
