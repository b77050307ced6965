// SPDX-License-Identifier: MIT
#include "sound/report.h"

#include "console/console.h"
#include "pc/bios.h"
#include "sound/driver_state.h"
#include "sound/dsp_access.h"

namespace sound {

namespace {

// Code page 437 bytes of the report: 0xF0 is the triple bar, 0xFE the square bullet, 0xFA the
// middle dot.
constexpr char TripleBar[] = "\xF0";
constexpr char Bullet[] = "  \xFE ";
constexpr char Dots[] = "\xFA\xFA\xFA";

constexpr uint8_t ReportColumn = 10;
constexpr uint8_t NoCursorLine = 0x20;  // bit 5 of the start line: no cursor shown

PString Text(std::string_view a, std::string_view b = "", std::string_view c = "") {
  PString s = PString::From(a);
  s.Append(b);
  s.Append(c);
  return s;
}

// A new line: the cursor moves to the start of the next row, which the line is typed on.
uint8_t NewLine() {
  console::WriteLineEnd();
  return console::WhereY();
}

}  // namespace

void PrintAt(const PString& text, uint8_t x, uint8_t y, uint8_t colour) {
  console::SetTextColour(colour);
  console::GotoXY(x, y);
  console::WriteText(text);
}

// Character i, counted from 1, lands in column x + i, so the text starts one column to the right
// of x. The call blocks for delay_ms per character, the two added spaces included.
void TypeLine(const PString& text, uint8_t x, uint8_t y, uint8_t new_colour, uint8_t trail_colour, uint8_t final_colour,
              uint16_t delay_ms) {
  PString t = text;
  // The two spaces carry the last real characters through the trail. With "AB", step 3 puts B in
  // the trail colour and A in the final one, and step 4 puts B in the final one; without them the
  // line would end with its last two characters still in the earlier colours.
  t.Append("  ");
  auto one = [&](unsigned i) {
    return PString::From(std::string_view(reinterpret_cast<const char*>(&t.Chars[i - 1]), 1));
  };
  for (unsigned i = 1; i <= t.Length; ++i) {
    console::DelayMs(delay_ms);
    PrintAt(one(i), static_cast<uint8_t>(x + i), y, new_colour);
    if (i > 1) PrintAt(one(i - 1), static_cast<uint8_t>(x + i - 1), y, trail_colour);
    if (i > 2) PrintAt(one(i - 2), static_cast<uint8_t>(x + i - 2), y, final_colour);
  }
}

void FlashLine(const PString& text, uint8_t x, uint8_t y, uint8_t colour1, uint8_t colour2, uint8_t colour3,
               uint16_t delay_ms) {
  // The colours run up and back, so the text is left standing in colour1. With the wait before
  // each paint and the one after the last, a flash at 70 ms takes 420 ms.
  const uint8_t colours[5] = {colour1, colour2, colour3, colour2, colour1};
  for (uint8_t colour : colours) {
    console::DelayMs(delay_ms);
    PrintAt(text, x, y, colour);
  }
  console::DelayMs(delay_ms);
}

void HideCursor() { pc::bios::SetCursorShape(NoCursorLine, NoCursorLine); }

PString BasePortText() {
  // The scan also tries 200h, which has a text of its own here.
  uint16_t port = Driver().BasePort;
  // The bounds keep the middle digit between 0 and 8, so adding it to '0' below gives a decimal
  // digit: 240h yields 4 and the text "240". Other ports give an empty text.
  if (port < 0x200 || port > 0x280 || port % 0x10 != 0) return PString{};
  char digits[3] = {'2', static_cast<char>('0' + ((port >> 4) & 0xF)), '0'};
  return PString::From(std::string_view(digits, 3));
}

PString IrqText() {
  // The cases match IrqCandidates in card_irq.h; a line added there needs a case here, or the
  // report shows no number for it.
  switch (Driver().Irq) {
    case 2: return PString::From("2 h");
    case 3: return PString::From("3 h");
    case 5: return PString::From("5 h");
    case 7: return PString::From("7 h");
    case 10: return PString::From("10 h");
    default: return PString{};
  }
}

// Run this after detection, as it reads the facts found there. It does more than print: it changes
// Stereo, on a Pro card also Cautious and Irq, and resets the DSP.
void DetectionReport() {
  SbDriverState& driver = Driver();
  // DetectMixer turns Stereo on when it finds the chip, so a caller that wants stereo has to set
  // it again after the report.
  driver.Stereo = false;
  HideCursor();
  uint8_t row = NewLine();
  TypeLine(Text(TripleBar, " Sound Blaster card detected."), ReportColumn, row, White, LightBlue, Blue, TypeDelayMs);
  if (driver.CardFound) {
    row = NewLine();
    TypeLine(Text(Bullet, "Base address is ", BasePortText().View()).Append("h"), ReportColumn, row, Blue, White,
             LightBlue, TypeDelayMs);
    // Kept quirk: Pro card reported at IRQ 5. Set after the line was hooked: only the text changes.
    if (driver.IsSbPro) {
      driver.Cautious = true;
      driver.Irq = 5;
    }
    row = NewLine();
    TypeLine(Text(Bullet, "IRQ is ", IrqText().View()), ReportColumn, row, LightBlue, Blue, LightMagenta, TypeDelayMs);
  } else {
    row = NewLine();
    TypeLine(Text(Dots, " SB Registers are not compatible!"), ReportColumn, row, LightBlue, Blue, LightMagenta,
             TypeDelayMs);
  }
  if (driver.MixerPresent) {
    row = NewLine();
    TypeLine(Text(Bullet, "Mixer Chip detected"), ReportColumn, row, LightBlue, Blue, White, TypeDelayMs);
    row = NewLine();
    TypeLine(driver.DspMajor < 4 ? Text(Bullet, "Card detected is a Soundblaster Pro or compatible.")
                                 : Text(Bullet, "Card detected is a Soundblaster 16 ASP or compatible."),
             ReportColumn, row, LightBlue, Blue, LightMagenta, TypeDelayMs);
  } else {
    row = NewLine();
    TypeLine(Text("Card detected is a Soundblaster or compatible."), ReportColumn, row, LightBlue, Blue, LightMagenta,
             TypeDelayMs);
  }
  row = NewLine();
  TypeLine(Text(Bullet, "SB version ", driver.DspVersionText.View()), ReportColumn, row, Blue, White, LightBlue,
           TypeDelayMs);
  // A reset returns the DSP to its starting state, so settings sent to it before the report have
  // to be sent again.
  DspReset();
  row = NewLine();
  const PString initialised = Text(Bullet, "Sound Blaster initialised.");
  TypeLine(initialised, ReportColumn, row, Blue, White, LightBlue, TypeDelayMs);
  // FlashLine paints from column x itself, while TypeLine starts at x + 1; the added 1 makes the
  // flash cover the typed characters exactly.
  FlashLine(initialised, ReportColumn + 1, row, Blue, LightBlue, White, FlashDelayMs);
}

}  // namespace sound
