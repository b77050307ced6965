// SPDX-License-Identifier: MIT
#pragma once
// The glyphs of the 80 x 25 text screen: the 256 characters of code page 437, 8 x 16 pixels
// each, one byte per row with bit 7 the leftmost pixel. The table is generated at build time
// (tools/font/) from the distribution's VGA-style console font, mapped through its Unicode
// table, with our own drawings for the few characters that font lacks. Byte 00h is blank.

#include <cstdint>

namespace host {

constexpr int GlyphWidth = 8;
constexpr int GlyphHeight = 16;

extern const uint8_t VgaFont[256][GlyphHeight];

}  // namespace host
