// SPDX-License-Identifier: MIT
#pragma once
// The built-in pictures and the palette they share, as constant byte arrays: no header, no
// compression, no stored sizes. The arrays are compiled from the indexed PNGs next to this file
// by tools/art/asset_compiler at build time.

#include <cstdint>

namespace assets {

constexpr uint16_t PictureWidth = 320, PictureHeight = 200;
constexpr uint16_t LogoWidth = 269, LogoHeight = 60;
constexpr uint16_t FontSheetWidth = 320, FontSheetHeight = 111;
constexpr uint32_t FontSheetBytes = uint32_t{FontSheetWidth} * FontSheetHeight;  // 35,520
constexpr uint32_t PaletteBytes = 768;

// 320 x 200 palette indices, row-major: a whole frame.
extern const uint8_t BackgroundPicture[uint32_t{PictureWidth} * PictureHeight];
// 269 x 60, rows packed; colour 0 is transparent.
extern const uint8_t LogoSprite[uint32_t{LogoWidth} * LogoHeight];
// The font sheet (320 x 111, stride 320) with the palette directly after it in one block.
extern const uint8_t FontSheetData[FontSheetBytes + PaletteBytes];
inline const uint8_t* const FontSheet = FontSheetData;
// 256 entries of red, green, blue, 0 to 63 each.
inline const uint8_t* const DemoPalette = FontSheetData + FontSheetBytes;

}  // namespace assets
