// SPDX-License-Identifier: MIT
#pragma once
// The palette fade-out at the end of the show: the DAC is counted down to black, one unit per
// component and step, without touching a pixel.

namespace gfx {

// 64 steps; each waits out a vertical retrace in progress, then lowers every non-zero
// component of entries 1 to 255 by one. Entry 0 is never read or written. Afterwards entries
// 1 to 255 are (0, 0, 0).
void FadeOutPalette();

}  // namespace gfx
