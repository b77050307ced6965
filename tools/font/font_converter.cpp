// SPDX-License-Identifier: MIT
// font_converter FONT.psf[.gz] EXTRA_GLYPHS.txt OUT.cpp
//
// Builds the text screen's code page 437 glyph table (frontend/vga_font.h) from a Linux console
// font: PSF version 1 or 2, gzip-compressed or not, 8 x 16 pixels, with a Unicode table. Each
// of the 256 bytes is mapped to its Unicode character (process/cp437.h) and given the font's glyph
// for it; characters the font lacks come from our own drawings in EXTRA_GLYPHS.txt. A character
// found in neither fails the conversion, and with it the build.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "process/cp437.h"

namespace {

constexpr int Width = 8;
constexpr int Height = 16;
using Glyph = std::vector<uint8_t>;  // Height rows, bit 7 leftmost

int Fail(const std::string& message) {
  std::fprintf(stderr, "font_converter: %s\n", message.c_str());
  return 1;
}

bool ReadGzip(const std::string& path, std::vector<uint8_t>& bytes) {
  gzFile file = gzopen(path.c_str(), "rb");  // also reads uncompressed files as they are
  if (!file) return false;
  uint8_t buffer[16384];
  int n;
  while ((n = gzread(file, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  bool ok = n == 0;
  gzclose(file);
  return ok;
}

uint32_t Le32(const std::vector<uint8_t>& d, size_t at) {
  return uint32_t{d[at]} | uint32_t{d[at + 1]} << 8 | uint32_t{d[at + 2]} << 16 | uint32_t{d[at + 3]} << 24;
}

bool Bad(std::string& error, const std::string& message) {
  error = message;
  return false;
}

// Decodes one UTF-8 sequence at d[p]; returns its length, 0 when it is not one.
size_t DecodeUtf8(const uint8_t* d, size_t size, size_t p, uint32_t& code_point) {
  uint8_t b = d[p];
  size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (length == 0 || p + length > size) return 0;
  code_point = length == 1 ? b : b & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) {
    if ((d[p + i] & 0xC0) != 0x80) return 0;
    code_point = code_point << 6 | (d[p + i] & 0x3F);
  }
  return length;
}

// The font's glyph for each Unicode character its table names (sequences are skipped).
bool ParsePsf(const std::vector<uint8_t>& d, std::map<uint32_t, Glyph>& glyphs, std::string& error) {
  size_t count = 0, bytes_per_glyph = 0, first = 0, width = 0, height = 0;
  bool psf2 = d.size() >= 32 && Le32(d, 0) == 0x864AB572;
  if (psf2) {
    first = Le32(d, 8);
    bool has_table = Le32(d, 12) & 1;
    count = Le32(d, 16);
    bytes_per_glyph = Le32(d, 20);
    height = Le32(d, 24);
    width = Le32(d, 28);
    if (!has_table) return Bad(error, "the font has no Unicode table");
  } else if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
    if (!(d[2] & 0x02)) return Bad(error, "the font has no Unicode table");
    count = (d[2] & 0x01) ? 512 : 256;
    bytes_per_glyph = height = d[3];
    width = 8;
    first = 4;
  } else {
    return Bad(error, "not a PSF console font");
  }
  if (width != Width || height != Height) return Bad(error, "the font is not 8 x 16 pixels");
  size_t p = first + count * bytes_per_glyph;
  if (p > d.size()) return Bad(error, "the font is cut short");
  for (size_t g = 0; g < count; ++g) {
    Glyph glyph(d.begin() + static_cast<std::ptrdiff_t>(first + g * bytes_per_glyph),
                d.begin() + static_cast<std::ptrdiff_t>(first + g * bytes_per_glyph + Height));
    bool in_sequence = false;
    for (;;) {
      if (psf2) {
        if (p >= d.size()) return Bad(error, "the Unicode table is cut short");
        if (d[p] == 0xFF) {
          ++p;
          break;
        }
        if (d[p] == 0xFE) {
          in_sequence = true;
          ++p;
          continue;
        }
        uint32_t cp = 0;
        size_t length = DecodeUtf8(d.data(), d.size(), p, cp);
        if (length == 0) return Bad(error, "the Unicode table holds bad UTF-8");
        p += length;
        if (!in_sequence) glyphs.emplace(cp, glyph);
      } else {
        if (p + 2 > d.size()) return Bad(error, "the Unicode table is cut short");
        uint32_t cp = uint32_t{d[p]} | uint32_t{d[p + 1]} << 8;
        p += 2;
        if (cp == 0xFFFF) break;
        if (cp == 0xFFFE) in_sequence = true;
        else if (!in_sequence) glyphs.emplace(cp, glyph);
      }
    }
  }
  return true;
}

// "U+XXXX name" followed by Height rows of Width characters, '#' ink and '.' paper.
bool ParseExtra(const std::string& path, std::map<uint32_t, Glyph>& glyphs, std::string& error) {
  std::ifstream in(path);
  if (!in) return Bad(error, "cannot read '" + path + "'");
  std::string line;
  int line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    if (line.empty() || line[0] == '#') continue;
    std::string where = path + ":" + std::to_string(line_number);
    if (line.rfind("U+", 0) != 0) return Bad(error, where + ": expected a line \"U+XXXX name\"");
    uint32_t cp = static_cast<uint32_t>(std::stoul(line.substr(2, line.find(' ') - 2), nullptr, 16));
    Glyph glyph;
    for (int row = 0; row < Height; ++row) {
      ++line_number;
      if (!std::getline(in, line) || line.size() != Width || line.find_first_not_of("#.") != std::string::npos)
        return Bad(error, path + ":" + std::to_string(line_number) + ": expected a row of 8 '#' or '.'");
      uint8_t bits = 0;
      for (int x = 0; x < Width; ++x)
        if (line[static_cast<size_t>(x)] == '#') bits = static_cast<uint8_t>(bits | (0x80 >> x));
      glyph.push_back(bits);
    }
    if (!glyphs.emplace(cp, glyph).second) return Bad(error, where + ": U+" + line.substr(2) + " drawn twice");
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Fail("usage: font_converter FONT.psf[.gz] EXTRA_GLYPHS.txt OUT.cpp");
  std::string font_path = argv[1], extra_path = argv[2], out_path = argv[3];

  std::vector<uint8_t> bytes;
  if (!ReadGzip(font_path, bytes)) return Fail("cannot read the console font '" + font_path + "'");
  std::map<uint32_t, Glyph> font, extra;
  std::string error;
  if (!ParsePsf(bytes, font, error)) return Fail("'" + font_path + "': " + error);
  if (!ParseExtra(extra_path, extra, error)) return Fail(error);

  std::ostringstream out;
  out << "// Generated at build time by tools/font/font_converter from\n// " << font_path
      << "\n// and tools/font/extra_glyphs.txt (marked \"own\" below). Do not edit.\n\n"
      << "#include \"frontend/vga_font.h\"\n\nnamespace host {\n\nconst uint8_t VgaFont[256][GlyphHeight] = {\n";
  std::string missing;
  for (int b = 0; b < 256; ++b) {
    std::string_view utf8 = host::Cp437ToUtf8(static_cast<uint8_t>(b));
    uint32_t cp = 0;
    DecodeUtf8(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(), 0, cp);
    Glyph glyph(Height, 0);
    const char* source = "font";
    if (b == 0) {
      source = "blank";
    } else if (auto f = font.find(cp); f != font.end()) {
      glyph = f->second;
    } else if (auto e = extra.find(cp); e != extra.end()) {
      glyph = e->second;
      source = "own";
    } else {
      missing += " " + std::string(utf8);
      continue;
    }
    out << "    {";
    for (int row = 0; row < Height; ++row) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", glyph[static_cast<size_t>(row)]);
      out << (row ? ", " : "") << hex;
    }
    char comment[48];
    std::snprintf(comment, sizeof comment, "},  // %02Xh U+%04X %s\n", b, cp, source);
    out << comment;
  }
  out << "};\n\n}  // namespace host\n";
  if (!missing.empty()) return Fail("neither '" + font_path + "' nor '" + extra_path + "' has a glyph for:" + missing);

  std::string temporary = out_path + ".part";
  {
    std::ofstream file(temporary, std::ios::binary);
    file << out.str();
    if (!file.flush()) return Fail("cannot write '" + out_path + "'");
  }
  if (std::rename(temporary.c_str(), out_path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return Fail("cannot write '" + out_path + "'");
  }
  return 0;
}
