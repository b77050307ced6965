// SPDX-License-Identifier: MIT
#include "common/quoted.h"

#include <cstdint>
#include <cstdio>

namespace host {

namespace {

// The length of the valid UTF-8 sequence of a printable character at `p` (1 for ASCII), or 0
// for a control, a C1 control written in UTF-8, or a byte that starts no valid sequence.
size_t PrintableLength(std::string_view text, size_t at) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(at);
  if (lead < 0x20 || lead == 0x7F) return 0;
  if (lead < 0x80) return 1;
  size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  uint32_t code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  bool shortest = length == 2 || (length == 3 && code >= 0x800) || (length == 4 && code >= 0x10000);
  bool valid = shortest && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
  if (!valid || (code >= 0x80 && code <= 0x9F)) return 0;
  return length;
}

// `text` with its controls escaped; `quote_mode`: also the backslash, and '\n' escaped too.
std::string Escaped(std::string_view name, bool quote_mode) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    char c = name[i];
    if (!quote_mode && c == '\n') {
      out += c;
      ++i;
      continue;
    }
    if (quote_mode && c == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    if (size_t n = PrintableLength(name, i)) {
      out.append(name.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '\x1b': out += "\\e"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(static_cast<uint8_t>(c)));
        out += hex;
      }
    }
    ++i;
  }
  return out;
}

}  // namespace

std::string Quoted(std::string_view name) { return "'" + Escaped(name, true) + "'"; }

std::string Printable(std::string_view message) { return Escaped(message, false); }

}  // namespace host
