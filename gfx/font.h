// SPDX-License-Identifier: MIT
#pragma once
// The two bitmap fonts of the font sheet, the text writer of the panel (small font) and the
// scroll feed of the sine scroller (large font).
//
// Both fonts cover the characters 32 (space) to 90 (Z); lower-case letters are upper-cased
// before the look-up. The glyph tables are plain data so that the asset compiler can check the
// sheet against exactly the positions the code reads.

#include <cstdint>

#include "common/pstring.h"

namespace gfx {

struct GlyphEntry {
  uint16_t Offset;  // byte offset into the font sheet (stride 320)
  uint16_t Width;   // pixels
};

constexpr uint16_t FontSheetStride = 320;
constexpr uint8_t FirstGlyph = 32, LastGlyph = 90;
constexpr uint16_t GlyphCount = LastGlyph - FirstGlyph + 1;  // 59
constexpr uint16_t LargeCellWidth = 16, LargeCellHeight = 30;
constexpr uint16_t SmallGlyphHeight = 14;
// The offset of a character the sheet has no glyph for.
constexpr uint16_t AbsentGlyph = 0xFFFF;

constexpr uint16_t SheetOffset(uint16_t x, uint16_t y) { return static_cast<uint16_t>(FontSheetStride * y + x); }

namespace glyph_tables {
constexpr GlyphEntry Large(uint16_t x, uint16_t y, uint16_t width = LargeCellWidth) {
  return {SheetOffset(x, y), width};
}
// Small-font offsets are stored one row below the glyph's top-left pixel.
constexpr GlyphEntry Small(uint16_t x, uint16_t y, uint16_t width) {
  return {SheetOffset(x, static_cast<uint16_t>(y + 1)), width};
}
constexpr GlyphEntry NoLarge{AbsentGlyph, LargeCellWidth};
constexpr GlyphEntry NoSmall{AbsentGlyph, 8};
}  // namespace glyph_tables

// Entry of code k at index k - 32. Offsets are those of the top-left pixel of each 16 x 30 cell.
inline constexpr GlyphEntry LargeGlyphTable[GlyphCount] = {
    glyph_tables::Large(118, 62),                                                          // space
    glyph_tables::Large(96, 30),                                                           // !
    glyph_tables::Large(112, 30),                                                          // " (the apostrophe's mark)
    glyph_tables::NoLarge,           glyph_tables::NoLarge,        glyph_tables::NoLarge,  // # $ %
    glyph_tables::NoLarge,                                                                 // &
    glyph_tables::Large(112, 30, 7),                                                       // '
    glyph_tables::Large(0, 60),      glyph_tables::Large(16, 60),                          // ( )
    glyph_tables::NoLarge,                                                                 // *
    glyph_tables::Large(48, 60),     glyph_tables::Large(96, 60),                          // + ,
    glyph_tables::Large(64, 60),     glyph_tables::Large(144, 30),                         // - .
    glyph_tables::Large(80, 60),                                                           // /
    glyph_tables::Large(160, 30),    glyph_tables::Large(176, 30),                         // 0 1
    glyph_tables::Large(192, 30),    glyph_tables::Large(208, 30),                         // 2 3
    glyph_tables::Large(224, 30),    glyph_tables::Large(240, 30),                         // 4 5
    glyph_tables::Large(256, 30),    glyph_tables::Large(272, 30),                         // 6 7
    glyph_tables::Large(288, 30),    glyph_tables::Large(304, 30),                         // 8 9
    glyph_tables::Large(32, 62),                                                           // :
    glyph_tables::NoLarge,           glyph_tables::NoLarge,        glyph_tables::NoLarge,  // ; < =
    glyph_tables::NoLarge,           glyph_tables::NoLarge,        glyph_tables::NoLarge,  // > ? @
    glyph_tables::Large(0, 0),       glyph_tables::Large(16, 0),                           // A B
    glyph_tables::Large(32, 0),      glyph_tables::Large(48, 0),                           // C D
    glyph_tables::Large(64, 0),      glyph_tables::Large(80, 0),                           // E F
    glyph_tables::Large(96, 0),      glyph_tables::Large(112, 0),                          // G H
    glyph_tables::Large(128, 0),     glyph_tables::Large(144, 0),                          // I J
    glyph_tables::Large(160, 0),     glyph_tables::Large(176, 0),                          // K L
    glyph_tables::Large(192, 0),     glyph_tables::Large(208, 0),                          // M N
    glyph_tables::Large(224, 0),     glyph_tables::Large(240, 0),                          // O P
    glyph_tables::Large(256, 0),     glyph_tables::Large(272, 0),                          // Q R
    glyph_tables::Large(288, 0),     glyph_tables::Large(304, 0),                          // S T
    glyph_tables::Large(0, 31),      glyph_tables::Large(16, 31),                          // U V
    glyph_tables::Large(32, 31),     glyph_tables::Large(48, 31),                          // W X
    glyph_tables::Large(64, 31),     glyph_tables::Large(80, 31),                          // Y Z
};

// Entry of code k at index k - 32; the width is also the pen advance. Every glyph is 14 rows high.
inline constexpr GlyphEntry SmallGlyphTable[GlyphCount] = {
    glyph_tables::Small(118, 61, 8),                                   // space
    glyph_tables::Small(197, 77, 6), glyph_tables::Small(203, 77, 7),  // ! " (the apostrophe's mark)
    glyph_tables::NoSmall,           glyph_tables::NoSmall,
    glyph_tables::NoSmall,                                             // # $ %
    glyph_tables::NoSmall,           {AbsentGlyph, 7},                 // & '
    glyph_tables::Small(151, 93, 5), glyph_tables::Small(156, 93, 5),  // ( )
    glyph_tables::NoSmall,                                             // *
    glyph_tables::Small(171, 93, 7), glyph_tables::Small(195, 91, 6),  // + ,
    glyph_tables::Small(180, 93, 7), glyph_tables::Small(217, 77, 6),  // - .
    glyph_tables::Small(187, 93, 8),                                   // /
    glyph_tables::Small(226, 77, 7), glyph_tables::Small(233, 77, 8),  // 0 1
    glyph_tables::Small(241, 77, 8), glyph_tables::Small(249, 77, 8),  // 2 3
    glyph_tables::Small(257, 77, 8), glyph_tables::Small(265, 77, 7),  // 4 5
    glyph_tables::Small(272, 77, 8), glyph_tables::Small(280, 77, 8),  // 6 7
    glyph_tables::Small(288, 77, 8), glyph_tables::Small(296, 77, 8),  // 8 9
    glyph_tables::Small(163, 93, 6),                                   // :
    glyph_tables::NoSmall,           glyph_tables::NoSmall,
    glyph_tables::NoSmall,  // ; < =
    glyph_tables::NoSmall,           glyph_tables::Small(210, 77, 8),
    glyph_tables::NoSmall,                                             // > ? @
    glyph_tables::Small(148, 62, 8), glyph_tables::Small(156, 62, 8),  // A B
    glyph_tables::Small(164, 62, 7), glyph_tables::Small(171, 62, 8),  // C D
    glyph_tables::Small(179, 62, 8), glyph_tables::Small(187, 62, 8),  // E F
    glyph_tables::Small(195, 62, 7), glyph_tables::Small(202, 62, 8),  // G H
    glyph_tables::Small(210, 62, 8), glyph_tables::Small(218, 62, 7),  // I J
    glyph_tables::Small(226, 62, 7), glyph_tables::Small(233, 62, 7),  // K L
    glyph_tables::Small(240, 62, 9), glyph_tables::Small(249, 62, 8),  // M N
    glyph_tables::Small(257, 62, 8), glyph_tables::Small(265, 62, 7),  // O P
    glyph_tables::Small(272, 62, 8), glyph_tables::Small(280, 62, 8),  // Q R
    glyph_tables::Small(288, 62, 8), glyph_tables::Small(296, 62, 8),  // S T
    glyph_tables::Small(148, 77, 8), glyph_tables::Small(156, 77, 7),  // U V
    glyph_tables::Small(163, 77, 8), glyph_tables::Small(171, 77, 8),  // W X
    glyph_tables::Small(179, 77, 7), glyph_tables::Small(186, 77, 9),  // Y Z
};

// Letters a to z become A to Z; every other code stays as it is.
constexpr uint8_t UpperCase(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

// Whether the font has a glyph for the (upper-cased) character.
constexpr bool HasLargeGlyph(uint8_t c) {
  c = UpperCase(c);
  return c >= FirstGlyph && c <= LastGlyph && LargeGlyphTable[c - FirstGlyph].Offset != AbsentGlyph;
}
constexpr bool HasSmallGlyph(uint8_t c) {
  c = UpperCase(c);
  return c >= FirstGlyph && c <= LastGlyph && SmallGlyphTable[c - FirstGlyph].Offset != AbsentGlyph;
}

// The module's state.
struct FontState {
  uint16_t PenX = 0;          // where the next small-font glyph goes
  int16_t ScrollColumn = 16;  // the cell column the scroller appends next; 16 takes a new character
};
const FontState& Font();

// Start-up step: PenX = 0, ScrollColumn = 16.
void InitFont();

// Draws a length-prefixed text in the small font, colour 0 transparent, its first glyph's
// top-left pixel at (x, y). Nothing clips: a line past x = 319 goes on in the following rows.
void DrawText(const PString& text, const uint8_t* sheet, uint8_t* destination, uint16_t x, uint16_t y);

// Draws one small-font character at (PenX, y) and advances PenX by its width. A character the
// font has no glyph for draws nothing: an absent one inside 32..90 still advances by its table
// width, a code outside 32..90 does not move the pen.
void DrawGlyph(uint8_t character, const uint8_t* sheet, uint8_t* destination, uint16_t y);

// One step of the scroll feed: shifts the 320 x 35 strip left by `speed` pixels and appends the
// next `speed` columns of the current large-font cell at its right edge, taking the next
// character of `text` into `cell` (16 x 30) when the current one is used up. `position` is the
// number of the last character taken (0 before the first). Speed 0 does nothing; at most 15.
// A character without a large glyph feeds the blank space cell.
void AdvanceScroller(const uint8_t* sheet, uint8_t* strip, uint8_t* cell, uint16_t speed, uint16_t& position,
                     const PString& text);

}  // namespace gfx
