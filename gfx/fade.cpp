// SPDX-License-Identifier: MIT
#include "gfx/fade.h"

#include <cstdint>

#include "gfx/vga_services.h"

namespace gfx {

namespace {
// DAC components are 6-bit (at most 63), so 63 steps reach black; the 64th rewrites it.
constexpr int FadeSteps = 64;

uint8_t Lower(uint8_t component) { return component > 0 ? static_cast<uint8_t>(component - 1) : component; }
}  // namespace

void FadeOutPalette() {
  for (int step = 0; step < FadeSteps; ++step) {
    WaitRetraceEnd();  // Kept quirk: palette fade waits only for the retrace in progress.
    for (int index = 1; index <= 255; ++index) {
      uint8_t red, green, blue;
      GetPaletteEntry(static_cast<uint8_t>(index), red, green, blue);
      SetPaletteEntry(static_cast<uint8_t>(index), Lower(red), Lower(green), Lower(blue));
    }
  }
}

}  // namespace gfx
