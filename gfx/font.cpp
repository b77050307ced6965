// SPDX-License-Identifier: MIT
#include "gfx/font.h"

#include "gfx/blit.h"

namespace gfx {

namespace {

constexpr uint16_t StripWidth = 320, StripRows = 35;
constexpr uint16_t SheetBytes = FontSheetStride * 111;

FontState g;

// Every glyph the tables mark present lies inside the sheet, so no character can make a draw
// read outside it.
constexpr bool TablesInsideSheet() {
  for (uint16_t i = 0; i < GlyphCount; ++i) {
    const GlyphEntry& large = LargeGlyphTable[i];
    if (large.Offset != AbsentGlyph &&
        (large.Offset % FontSheetStride + LargeCellWidth > FontSheetStride ||
         large.Offset + FontSheetStride * (LargeCellHeight - 1) + LargeCellWidth > SheetBytes))
      return false;
    const GlyphEntry& small = SmallGlyphTable[i];
    if (small.Offset != AbsentGlyph &&
        (small.Offset < FontSheetStride || small.Offset % FontSheetStride + small.Width > FontSheetStride ||
         small.Offset + FontSheetStride * (SmallGlyphHeight - 2) + small.Width > SheetBytes))
      return false;
  }
  return true;
}
static_assert(TablesInsideSheet());
static_assert(LargeGlyphTable[' ' - FirstGlyph].Offset != AbsentGlyph);

// The large cell to feed for a character: its own, or the blank space cell if it has none.
uint16_t LargeCellOffset(uint8_t c) {
  if (!HasLargeGlyph(c)) c = ' ';
  return LargeGlyphTable[UpperCase(c) - FirstGlyph].Offset;
}

// Character n of the text counted from 1. Mended: scroll feed stays inside its text. A position
// outside the text reads as a space.
uint8_t CharacterAt(const PString& text, uint16_t n) { return n >= 1 && n <= text.Length ? text.At(n) : ' '; }

}  // namespace

const FontState& Font() { return g; }

void InitFont() { g = FontState{}; }

void DrawGlyph(uint8_t character, const uint8_t* sheet, uint8_t* destination, uint16_t y) {
  uint8_t c = UpperCase(character);
  if (c < FirstGlyph || c > LastGlyph) return;
  const GlyphEntry& e = SmallGlyphTable[c - FirstGlyph];
  if (e.Offset != AbsentGlyph)  // Mended: character without a glyph draws nothing.
    BlitMasked(sheet, destination, g.PenX, y, e.Width, SmallGlyphHeight,
               static_cast<uint16_t>(e.Offset - FontSheetStride));
  g.PenX = static_cast<uint16_t>(g.PenX + e.Width);
}

void DrawText(const PString& text, const uint8_t* sheet, uint8_t* destination, uint16_t x, uint16_t y) {
  g.PenX = x;
  for (uint16_t n = 1; n <= text.Length; ++n) DrawGlyph(text.At(n), sheet, destination, y);
  g.PenX = 0;
}

void AdvanceScroller(const uint8_t* sheet, uint8_t* strip, uint8_t* cell, uint16_t speed, uint16_t& position,
                     const PString& text) {
  if (speed == 0) return;
  g.ScrollColumn = static_cast<int16_t>(g.ScrollColumn + speed);
  if (g.ScrollColumn >= 17 - speed) {
    g.ScrollColumn = 1;
    ++position;
    uint8_t ch = UpperCase(CharacterAt(text, position));
    if (ch < FirstGlyph || ch > LastGlyph) {
      // Skipped without testing the character that follows.
      ++position;
      ch = UpperCase(CharacterAt(text, position));
    }
    GrabCell(sheet, cell, 0, 0, LargeCellWidth, LargeCellHeight, LargeCellOffset(ch));
    // Wraps also when a skip stepped past the end, so the position never leaves the text.
    if (position >= text.Length) position = 0;
  }
  ShiftRowsLeft(strip, strip, StripWidth, StripRows, speed);
  PutColumns(cell, strip, static_cast<uint16_t>(StripWidth - speed), 0, speed, LargeCellHeight,
             static_cast<uint16_t>(g.ScrollColumn), static_cast<uint16_t>(LargeCellWidth - speed));
}

}  // namespace gfx
