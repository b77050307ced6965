// SPDX-License-Identifier: MIT
#pragma once
// VGA services: the only place where the program touches the video card. Frames are composed
// in memory and reach the screen whole, through PresentFrame.

#include <cstdint>

namespace gfx {

constexpr uint16_t FrameBytes = 64000;  // 320 x 200, one palette index per pixel
constexpr uint16_t PaletteBytes = 768;  // 256 x (R, G, B), 6-bit each

// PresentFrame's wait selector.
constexpr uint8_t PresentNoWait = 0;
constexpr uint8_t PresentWaitRetraceEnd = 1;
constexpr uint8_t PresentWaitRetraceStart = 2;

void SetVideoMode(uint8_t mode);
void SetPaletteEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
void GetPaletteEntry(uint8_t index, uint8_t& red, uint8_t& green, uint8_t& blue);
void SetPalette(const uint8_t* palette);
void WaitRetraceEnd();
void WaitRetraceStart();
// 64,000 bytes in ascending order, four at a time.
void CopyFrame(const uint8_t* source, uint8_t* destination);
void PresentFrame(const uint8_t* frame, uint8_t wait);

}  // namespace gfx
