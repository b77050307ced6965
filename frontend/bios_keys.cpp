// SPDX-License-Identifier: MIT
#include "frontend/bios_keys.h"

namespace host {

namespace {

// PC keyboard scan codes (set 1) of the USB HID usages from A (4) to the key left of Z on ISO
// keyboards (100): the keys of a 102-key PC keyboard. 0: the BIOS buffers nothing for that
// key alone (Caps Lock, Print Screen, Scroll Lock, Pause, Num Lock).
constexpr int FirstUsage = 4;
constexpr uint8_t ScanCodes[] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,  // A-M
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // N-Z
    0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,                    // 1-0
    0x1C, 0x01, 0x0E, 0x0F, 0x39,                                                  // Enter, Esc, Backspace, Tab, Space
    0x0C, 0x0D, 0x1A, 0x1B, 0x2B, 0x2B, 0x27, 0x28, 0x29, 0x33, 0x34, 0x35,        // - = [ ] \ # ; ' ` , . /
    0x00,                                                                          // Caps Lock
    0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x57, 0x58,        // F1-F12
    0x00, 0x00, 0x00,                                                              // Print Screen, Scroll Lock, Pause
    0x52, 0x47, 0x49, 0x53, 0x4F, 0x51,                                // Insert, Home, Page Up, Delete, End, Page Down
    0x4D, 0x4B, 0x50, 0x48,                                            // Right, Left, Down, Up
    0x00,                                                              // Num Lock
    0x35, 0x37, 0x4A, 0x4E, 0x1C,                                      // keypad / * - + Enter
    0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49, 0x52, 0x53,  // keypad 1-9, 0, .
    0x56,                                                              // the ISO key left of Z
};
constexpr int LastUsage = FirstUsage + static_cast<int>(sizeof ScanCodes) - 1;
static_assert(LastUsage == 100);

}  // namespace

bool BiosKeyWord(int usage, int32_t character, uint16_t modifiers, uint16_t& word) {
  if (usage < FirstUsage || usage > LastUsage) return false;
  uint8_t scan = ScanCodes[usage - FirstUsage];
  if (scan == 0) return false;
  // The character, as the BIOS makes it: 0 with Alt and for keys without one (function keys,
  // arrows), the control code with Ctrl, the capital with Shift or Caps Lock.
  uint8_t ascii = 0;
  if (character > 0 && character < 0x7F && !(modifiers & ModAlt)) {
    ascii = static_cast<uint8_t>(character);
    bool letter = ascii >= 'a' && ascii <= 'z';
    if (modifiers & ModCtrl) ascii = letter ? static_cast<uint8_t>(ascii - 'a' + 1) : 0;
    else if (letter && ((modifiers & ModShift) != 0) != ((modifiers & ModCaps) != 0))
      ascii = static_cast<uint8_t>(ascii - 'a' + 'A');
  }
  word = static_cast<uint16_t>(scan << 8 | ascii);
  return true;
}

}  // namespace host
