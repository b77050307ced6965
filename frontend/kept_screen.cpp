// SPDX-License-Identifier: MIT
#include "frontend/kept_screen.h"

#include <cstring>

#include "pc/vga.h"

namespace host {

namespace {

bool SameCursor(const TextCursor& a, const TextCursor& b) {
  return a.Column == b.Column && a.Row == b.Row && a.StartLine == b.StartLine && a.EndLine == b.EndLine;
}

}  // namespace

bool KeepScreen(const pc::VideoState& vga, const TextCursor& cursor, KeptScreen& kept) {
  bool graphics = vga.Mode == 0x13;
  // Valid keeps a first screen of zeros from matching the zeroed record and going unreported.
  bool same = kept.Valid && graphics == kept.Graphics && std::memcmp(kept.Dac, vga.Dac, sizeof kept.Dac) == 0;
  // Only the current mode's content counts: text or cursor changes during mode 13h make no new
  // screen.
  if (graphics) same = same && std::memcmp(kept.Pixels, vga.Graphics, sizeof kept.Pixels) == 0;
  else same = same && std::memcmp(kept.Text, vga.Text, sizeof kept.Text) == 0 && SameCursor(kept.Cursor, cursor);
  if (same) return false;
  kept.Valid = true;
  kept.Graphics = graphics;
  std::memcpy(kept.Dac, vga.Dac, sizeof kept.Dac);
  // The other mode's buffer goes stale here; the Graphics comparison keeps it from being taken for
  // the current screen.
  if (graphics) {
    std::memcpy(kept.Pixels, vga.Graphics, sizeof kept.Pixels);
  } else {
    std::memcpy(kept.Text, vga.Text, sizeof kept.Text);
    kept.Cursor = cursor;
  }
  return true;
}

}  // namespace host
