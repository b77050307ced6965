// SPDX-License-Identifier: MIT
#include "process/cp437.h"

#include <array>
#include <string>

namespace host {

namespace {

// Sixteen glyphs a row, for bytes 00h-FFh.
constexpr const char* Rows[16] = {
    " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼", "►◄↕‼¶§▬↨↑↓→←∟↔▲▼",  " !\"#$%&'()*+,-./", "0123456789:;<=>?",
    "@ABCDEFGHIJKLMNO", "PQRSTUVWXYZ[\\]^_", "`abcdefghijklmno",  "pqrstuvwxyz{|}~⌂",
    "ÇüéâäàåçêëèïîìÄÅ", "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ",  "áíóúñÑªº¿⌐¬½¼¡«»",  "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐",
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧", "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀",  "αßΓπΣσµτΦΘΩδ∞φε∩",  "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0",
};

// Glyphs differ in byte length, so each row is walked by lead byte; it must hold sixteen whole
// characters, as pos is not checked against its end.
std::array<std::string, 256> BuildTable() {
  std::array<std::string, 256> table;
  for (int row = 0; row < 16; ++row) {
    std::string_view s = Rows[row];
    size_t pos = 0;
    for (int col = 0; col < 16; ++col) {
      size_t len = 1;
      unsigned char lead = static_cast<unsigned char>(s[pos]);
      // Highest threshold first, since a lead of E2h also passes the C0h test; é (C3h A9h) gets 2.
      if (lead >= 0xF0) len = 4;
      else if (lead >= 0xE0) len = 3;
      else if (lead >= 0xC0) len = 2;
      // é, row 8 and column 2, lands at 130 (82h).
      table[row * 16 + col] = std::string(s.substr(pos, len));
      pos += len;
    }
  }
  return table;
}

}  // namespace

std::string_view Cp437ToUtf8(uint8_t b) {
  // Built on the first call and kept, so returned views outlive the call.
  static const std::array<std::string, 256> table = BuildTable();
  return table[b];
}

}  // namespace host
