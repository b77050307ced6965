// SPDX-License-Identifier: MIT
#pragma once
// The screen a retrace shows, as last kept: mode 13h's pixels, or the text screen with its
// cursor, and the DAC. A new one is kept only when it differs, so that the window, the
// terminal's picture and a recording convert a screen once however many retraces show it.

#include <cstdint>

#include "frontend/text_screen.h"

namespace pc {
struct VideoState;
}

namespace host {

struct KeptScreen {
  bool Valid = false;  // something has been kept
  bool Graphics = false;
  uint8_t Dac[256 * 3] = {};
  uint8_t Pixels[320 * 200] = {};
  uint8_t Text[TextColumns * TextRows * 2] = {};
  TextCursor Cursor;
};

// Keeps what `vga` shows (with `cursor` in text mode) in `kept`; false, with nothing copied, when
// that is what `kept` holds already.
bool KeepScreen(const pc::VideoState& vga, const TextCursor& cursor, KeptScreen& kept);

}  // namespace host
