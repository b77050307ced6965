// SPDX-License-Identifier: MIT
#pragma once
// The 80 x 25 colour text screen drawn as the VGA shows it: 720 x 400 pixels in cells of 9 x 16,
// the code page 437 glyphs of frontend/vga_font.h, the 16 text colours through the attribute
// palette and the DAC, and the cursor with its shape. The cursor is followed through the
// BIOS's text sink calls (the screen memory itself does not hold it).

#include <cstdint>

#include "frontend/fanout.h"
#include "pc/sinks.h"

namespace host {

constexpr int TextColumns = 80;
constexpr int TextRows = 25;
constexpr int CellWidth = 9;  // 8 glyph columns and the ninth
constexpr int CellHeight = 16;
constexpr int TextWidth = TextColumns * CellWidth;  // 720
constexpr int TextHeight = TextRows * CellHeight;   // 400

// The cursor as the BIOS last set it: its cell and its shape, the scan lines it covers in the
// cell (start line bit 5 set hides it).
struct TextCursor {
  uint8_t Column = 0;
  uint8_t Row = 0;
  uint8_t StartLine = 6;  // the BIOS's shape after a text mode set
  uint8_t EndLine = 7;
};
constexpr uint8_t CursorHiddenBit = 0x20;

// The scan lines [first, last] of its cell the cursor covers on screen; false when none. A shape
// made for 8-line cells (both lines below 8, as the BIOS's 06h-07h) is stretched to the 16-line
// cell the way the VGA's BIOS shows it (06h-07h as lines 13-14); a start line below the end line
// shows nothing.
bool CursorLines(const TextCursor& cursor, int& first, int& last);

// Follows the BIOS cursor through the text sink calls.
class CursorTracker final : public pc::TextSink {
 public:
  void ModeSet(uint8_t mode) override;
  void CellWritten(uint8_t, uint8_t, uint8_t, uint8_t) override {}
  void CursorMoved(uint8_t column, uint8_t row) override;
  void CursorShape(uint8_t start_line, uint8_t end_line) override;
  void ScrolledUp(uint8_t) override {}
  const TextCursor& Cursor() const { return cursor_; }

 private:
  TextCursor cursor_;
};

// Passes every call on to every text sink added.
class TextFanout final : public pc::TextSink {
 public:
  void Add(pc::TextSink* sink) { sinks_.Add(sink); }
  void ModeSet(uint8_t mode) override { sinks_.Call(&pc::TextSink::ModeSet, mode); }
  void CellWritten(uint8_t column, uint8_t row, uint8_t ch, uint8_t attribute) override {
    sinks_.Call(&pc::TextSink::CellWritten, column, row, ch, attribute);
  }
  void CursorMoved(uint8_t column, uint8_t row) override { sinks_.Call(&pc::TextSink::CursorMoved, column, row); }
  void CursorShape(uint8_t start_line, uint8_t end_line) override {
    sinks_.Call(&pc::TextSink::CursorShape, start_line, end_line);
  }
  void ScrolledUp(uint8_t lines) override { sinks_.Call(&pc::TextSink::ScrolledUp, lines); }

 private:
  SinkList<pc::TextSink> sinks_;
};

// Draws the screen, 80 x 25 character/attribute pairs as at B800:0000, into TextWidth x
// TextHeight pixels, each the text colour (0 to 15) it shows. Attribute bits 3-0 are the
// foreground, bits 6-4 the background; bit 7 (blink) is not animated: the character stays lit.
// The ninth column of a cell is background, except for the line-drawing characters C0h-DFh,
// which repeat their eighth column there so that lines and blocks join.
void RenderTextScreen(const uint8_t* cells, const TextCursor& cursor, uint8_t* pixels);

// The 16 text colours as 6-bit DAC entries (R, G, B): colour c shows DAC entry
// AttributePalette[c], as the attribute controller maps it after a text mode set.
constexpr uint8_t AttributePalette[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                          0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
void TextColours(const uint8_t* dac, uint8_t (&colours)[16 * 3]);

}  // namespace host
