// SPDX-License-Identifier: MIT
#pragma once
// The BIOS key word of a key on a PC keyboard, as the window and the web page send it: keys are
// named by their USB HID usage (the numbers SDL's scancodes and the browser's key codes map to),
// with the character the key makes in the user's layout without Shift. Needs no SDL: both the
// native window and the web page use it.

#include <cstdint>

namespace host {

// Modifier bits (the values of SDL's KMOD_ flags).
constexpr uint16_t ModShift = 0x0003;
constexpr uint16_t ModCtrl = 0x00C0;
constexpr uint16_t ModAlt = 0x0300;
constexpr uint16_t ModCaps = 0x2000;

// USB HID usages of the keys with a meaning of their own to a host.
constexpr int UsageEnter = 40;
constexpr int UsageF11 = 68;
constexpr int UsageF12 = 69;

// For a key the BIOS buffers, true with its key word (scan code << 8 | ASCII) in `word`. Keys the
// BIOS does not buffer (the modifiers and lock keys alone, Print Screen, Pause, keys a PC keyboard
// does not have) give false. `character`: the key's unshifted character (a letter in lower case),
// or 0 for keys without one.
bool BiosKeyWord(int usage, int32_t character, uint16_t modifiers, uint16_t& word);

}  // namespace host
