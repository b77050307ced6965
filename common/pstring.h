// SPDX-License-Identifier: MIT
#pragma once
// Length-prefixed strings of code page 437 bytes: one length byte, then up to 255 characters.
// Every text of the program has this form; conversion to UTF-8 happens only in the host console.

#include <cstdint>
#include <cstring>
#include <string_view>

struct PString {
  uint8_t Length = 0;
  uint8_t Chars[255] = {};

  // Character n counted from 1, as the program's text code counts them.
  uint8_t At(unsigned n) const { return Chars[n - 1]; }

  std::string_view View() const { return {reinterpret_cast<const char*>(Chars), Length}; }

  // Builds a PString from raw CP437 bytes; anything beyond 255 bytes is cut.
  static PString From(std::string_view bytes) {
    PString s;
    s.Length = static_cast<uint8_t>(bytes.size() > 255 ? 255 : bytes.size());
    if (s.Length != 0) std::memcpy(s.Chars, bytes.data(), s.Length);
    return s;
  }

  // Appends bytes, cutting the result at 255 characters.
  PString& Append(std::string_view bytes) {
    size_t room = 255u - Length;
    size_t n = bytes.size() < room ? bytes.size() : room;
    if (n != 0) std::memcpy(Chars + Length, bytes.data(), n);
    Length = static_cast<uint8_t>(Length + n);
    return *this;
  }
  PString& Append(const PString& other) { return Append(other.View()); }

  bool operator==(const PString& other) const { return View() == other.View(); }
};
