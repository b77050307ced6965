// SPDX-License-Identifier: MIT
#pragma once
// Code page 437 as the screen shows it (control codes as their glyphs), mapped to UTF-8.

#include <cstdint>
#include <string_view>

namespace host {

// The UTF-8 text of the glyph of byte b. Byte 0 shows as a space.
std::string_view Cp437ToUtf8(uint8_t b);

}  // namespace host
