// SPDX-License-Identifier: MIT
// The asset compiler: reads the three indexed PNGs of assets/images/, checks the properties the
// program relies on, and writes the constant arrays (picture, logo, font sheet with the palette
// after it) as one C++ source file.
//
//   asset_compiler BACKGROUND.png LOGO.png FONTSHEET.png OUTPUT.cpp
//
// Every violation is printed as "file:x,y: what is wrong"; any violation fails the run and
// writes nothing.

#include <png.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "demo/content.h"
#include "gfx/font.h"

namespace {

// Turns three images into array source in two stages: everything is read and checked first, and
// output is written only if nothing was found wrong. Each PNG is loaded into an Image of raw
// palette indices plus a 6-bit palette, and the checks look at those indices, never at colours on
// screen. No check stops the run or returns a verdict: each reports through Fail, which counts in
// g_errors, and main reads that counter once before writing. Checks that use fixed coordinates run
// only after the image's size has been confirmed, because pixel access has no bounds test.
constexpr int PaletteEntries = 256;
constexpr int SmallFontFirst = 1, SmallFontLast = demo::FadeEntries;  // entries 1 to 11
constexpr int MaxReportsPerCheck = 8;

// Filled by ReadIndexedPng; the vectors are complete only when that returned true. At does no
// range check, so callers must keep x and y inside Width and Height.
struct Image {
  std::string Path;
  int Width = 0, Height = 0;
  std::vector<uint8_t> Pixels;   // palette indices, row-major
  std::vector<uint8_t> Palette;  // 256 x RGB, 6-bit
  uint8_t At(int x, int y) const { return Pixels[static_cast<size_t>(y) * Width + x]; }
};

// Counts messages, not bad pixels: a check that shortens its list adds one for each line printed.
int g_errors = 0;

// Takes a printf format without a newline. It returns normally, so one run can report problems
// from several checks; the caller decides whether to go on.
void Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  ++g_errors;
}

bool IsSmallFontEntry(uint8_t c) { return c >= SmallFontFirst && c <= SmallFontLast; }

// Reads the palette indices and the palette exactly as stored (no colour conversion). Bit depths
// below 8 are unpacked; the palette's 8-bit components are cut to the VGA DAC's 6 bits.
bool ReadIndexedPng(const std::string& path, Image& image) {
  image.Path = path;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    Fail("%s: cannot open", path.c_str());
    return false;
  }
  // With null handlers libpng uses its own, which print the error and jump back to the setjmp
  // below.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_bytep> rows;
  bool ok = false;
  // A libpng error during any read below makes setjmp return a second time with a nonzero value,
  // so control lands in the last else, the same branch that a failed allocation takes.
  if (png && info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_read_info(png, info);
    png_colorp colours = nullptr;
    int entries = 0;
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE) {
      Fail("%s: must be an indexed-colour PNG sharing the demo palette, not true colour or grey", path.c_str());
    } else if (!png_get_PLTE(png, info, &colours, &entries) || entries != PaletteEntries) {
      Fail("%s: has a palette of %d entries; the demo palette has %d", path.c_str(), entries, PaletteEntries);
    } else {
      image.Palette.resize(PaletteEntries * 3);
      for (int e = 0; e < PaletteEntries; ++e) {
        // Dropping the low two bits maps 0..255 to 0..63. Later palette comparisons therefore
        // ignore smaller differences: 200 and 203 both become 50.
        image.Palette[e * 3 + 0] = static_cast<uint8_t>(colours[e].red >> 2);
        image.Palette[e * 3 + 1] = static_cast<uint8_t>(colours[e].green >> 2);
        image.Palette[e * 3 + 2] = static_cast<uint8_t>(colours[e].blue >> 2);
      }
      // Makes libpng deliver one index per byte, which the row pointers below assume. It has to be
      // requested before png_read_update_info, which fixes the row layout.
      png_set_packing(png);
      png_read_update_info(png, info);
      image.Width = static_cast<int>(png_get_image_width(png, info));
      image.Height = static_cast<int>(png_get_image_height(png, info));
      image.Pixels.resize(static_cast<size_t>(image.Width) * image.Height);
      // The rows point straight into Pixels, so Pixels must not be resized again until the image
      // has been read.
      for (int y = 0; y < image.Height; ++y) rows.push_back(image.Pixels.data() + static_cast<size_t>(y) * image.Width);
      png_read_image(png, rows.data());
      png_read_end(png, nullptr);
      ok = true;
    }
  } else {
    Fail("%s: not a readable PNG", path.c_str());
    ok = false;
  }
  // Every path after the file was opened comes through here, including a libpng error; the call
  // accepts a png or info that was never created.
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return ok;
}

// Reports a wrong size, while Sized below only asks, so main can name the mismatch once and then
// skip the checks that depend on it.
void CheckSize(const Image& image, int width, int height) {
  if (image.Width != width || image.Height != height)
    Fail("%s: is %d x %d pixels, must be %d x %d", image.Path.c_str(), image.Width, image.Height, width, height);
}

bool Sized(const Image& image, int width, int height) { return image.Width == width && image.Height == height; }

// Reports each pixel of the rectangle for which `bad` holds, up to a handful, then a count.
template <typename Bad>
void CheckRect(const Image& image, int x0, int y0, int width, int height, const char* what, Bad bad) {
  // With 20 bad pixels the first 8 are printed one by one and a last line says 12 more, which
  // makes 9 errors. The predicate also gets x and y, so a rule can depend on position as well as
  // on the entry.
  int found = 0;
  for (int y = y0; y < y0 + height; ++y)
    for (int x = x0; x < x0 + width; ++x) {
      uint8_t c = image.At(x, y);
      if (!bad(x, y, c)) continue;
      if (found < MaxReportsPerCheck) Fail("%s:%d,%d: palette entry %d %s", image.Path.c_str(), x, y, c, what);
      ++found;
    }
  if (found > MaxReportsPerCheck)
    Fail("%s: ... %d more pixels where %s", image.Path.c_str(), found - MaxReportsPerCheck, what);
}

bool RectEmpty(const Image& image, int x0, int y0, int width, int height) {
  for (int y = y0; y < y0 + height; ++y)
    for (int x = x0; x < x0 + width; ++x)
      if (image.At(x, y) != 0) return false;
  return true;
}

void CheckNoSmallFontEntries(const Image& image) {
  CheckRect(image, 0, 0, image.Width, image.Height, "is one of entries 1 to 11, which belong to the small font",
            [](int, int, uint8_t c) { return IsSmallFontEntry(c); });
}

void CheckPalette(const Image& reference, const Image& other) {
  for (int e = 0; e < PaletteEntries; ++e) {
    const uint8_t* a = &reference.Palette[e * 3];
    const uint8_t* b = &other.Palette[e * 3];
    if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) {
      Fail("%s: palette entry %d is (%d, %d, %d) but %s has (%d, %d, %d); all images share one palette",
           other.Path.c_str(), e, b[0], b[1], b[2], reference.Path.c_str(), a[0], a[1], a[2]);
      // One differing entry is enough: a reordered palette would otherwise print up to 256 lines.
      return;
    }
  }
}

// Only the font sheet is held against the program's colours. Its palette is the one written out,
// and the other two images are compared with it, so they follow.
void CheckDemoPalette(const Image& image) {
  const uint8_t* p = image.Palette.data();
  if (p[0] != 0 || p[1] != 0 || p[2] != 0)
    Fail("%s: palette entry 0 is (%d, %d, %d), must be black", image.Path.c_str(), p[0], p[1], p[2]);
  for (int e = SmallFontFirst; e <= SmallFontLast; ++e) {
    const demo::Rgb& t = demo::FadeTargets[e];
    const uint8_t* q = p + e * 3;
    if (q[0] != t.Red || q[1] != t.Green || q[2] != t.Blue)
      Fail("%s: palette entry %d is (%d, %d, %d) in 6-bit units, must be the panel colour (%d, %d, %d)",
           image.Path.c_str(), e, q[0], q[1], q[2], t.Red, t.Green, t.Blue);
  }
}

void CheckLogo(const Image& logo) {
  CheckNoSmallFontEntries(logo);
  // At the required width of 269 these are columns 265 to 268.
  CheckRect(logo, logo.Width - 4, 0, 4, logo.Height, "lies in the four rightmost columns, which must be 0",
            [](int, int, uint8_t c) { return c != 0; });
}

void CheckFontSheet(const Image& sheet) {
  // Which pixels belong to a small-font glyph: only those may, and must, use entries 1 to 11.
  std::vector<bool> small(sheet.Pixels.size(), false);
  for (int i = 0; i < gfx::GlyphCount; ++i) {
    const gfx::GlyphEntry& e = gfx::SmallGlyphTable[i];
    // AbsentGlyph is a marker and not a position, so it must be skipped before the offset is split
    // into column and row.
    if (e.Offset == gfx::AbsentGlyph) continue;
    // A small glyph's offset points one row below its top, hence the - 1; large glyphs have no
    // such shift. With a stride of 320, offset 3210 would mean column 10 and top row 9.
    int x0 = e.Offset % gfx::FontSheetStride, y0 = e.Offset / gfx::FontSheetStride - 1;
    for (int y = y0; y < y0 + gfx::SmallGlyphHeight; ++y)
      for (int x = x0; x < x0 + e.Width; ++x) small[static_cast<size_t>(y) * sheet.Width + x] = true;
    // The space is the one glyph allowed to be blank; the end of this function checks that it
    // really is.
    if (i != ' ' - gfx::FirstGlyph && RectEmpty(sheet, x0, y0, e.Width, gfx::SmallGlyphHeight))
      Fail("%s:%d,%d: the small glyph of '%c' (%d x %d) is empty", sheet.Path.c_str(), x0, y0, i + gfx::FirstGlyph,
           e.Width, gfx::SmallGlyphHeight);
  }
  // This check and the next use the mask in both directions: outside the small glyphs entries 1 to
  // 11 are forbidden, inside them only those and the background 0 may appear.
  CheckRect(
      sheet, 0, 0, sheet.Width, sheet.Height, "is a small-font entry (1 to 11) outside the small glyphs",
      [&](int x, int y, uint8_t c) { return IsSmallFontEntry(c) && !small[static_cast<size_t>(y) * sheet.Width + x]; });
  CheckRect(sheet, 0, 0, sheet.Width, sheet.Height, "is not one of entries 1 to 11 but lies in a small glyph",
            [&](int x, int y, uint8_t c) {
              return c != 0 && !IsSmallFontEntry(c) && small[static_cast<size_t>(y) * sheet.Width + x];
            });

  for (int i = 0; i < gfx::GlyphCount; ++i) {
    const gfx::GlyphEntry& e = gfx::LargeGlyphTable[i];
    if (e.Offset == gfx::AbsentGlyph || i == ' ' - gfx::FirstGlyph) continue;
    int x0 = e.Offset % gfx::FontSheetStride, y0 = e.Offset / gfx::FontSheetStride;
    if (RectEmpty(sheet, x0, y0, gfx::LargeCellWidth, gfx::LargeCellHeight))
      Fail("%s:%d,%d: the large glyph of '%c' (16 x 30) is empty", sheet.Path.c_str(), x0, y0, i + gfx::FirstGlyph);
    CheckRect(sheet, x0 + 14, y0, 2, gfx::LargeCellHeight, "lies in columns 14 and 15 of a large cell, which must be 0",
              [](int, int, uint8_t c) { return c != 0; });
  }

  // The loops above pass over the space, so both fonts' spaces are checked here for the opposite
  // property. Both tables must contain a space entry, since its offset is used directly.
  const gfx::GlyphEntry& large_space = gfx::LargeGlyphTable[' ' - gfx::FirstGlyph];
  CheckRect(sheet, large_space.Offset % gfx::FontSheetStride, large_space.Offset / gfx::FontSheetStride,
            gfx::LargeCellWidth, gfx::LargeCellHeight, "lies in the large font's space area, which must be empty",
            [](int, int, uint8_t c) { return c != 0; });
  const gfx::GlyphEntry& small_space = gfx::SmallGlyphTable[' ' - gfx::FirstGlyph];
  CheckRect(sheet, small_space.Offset % gfx::FontSheetStride, small_space.Offset / gfx::FontSheetStride - 1,
            small_space.Width, gfx::SmallGlyphHeight, "lies in the small font's space area, which must be empty",
            [](int, int, uint8_t c) { return c != 0; });
}

// The declaration text carries the array's size. The compiler rejects more bytes than that but
// fills a shorter list with zeros, so the size checks in main matter. Lines hold 24 values: 50
// bytes give lines of 24, 24 and 2.
void WriteArray(FILE* out, const char* declaration, const std::vector<uint8_t>& bytes) {
  std::fprintf(out, "%s = {\n", declaration);
  for (size_t i = 0; i < bytes.size(); ++i)
    std::fprintf(out, "%s%u,%s", i % 24 == 0 ? "    " : "", bytes[i],
                 i % 24 == 23 || i + 1 == bytes.size() ? "\n" : "");
  std::fprintf(out, "};\n\n");
}

bool WriteSource(const std::string& path, const Image& picture, const Image& logo, const Image& sheet) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (!out) {
    Fail("%s: cannot write", path.c_str());
    return false;
  }
  // The palette follows the pixels directly: a 320 x 111 sheet takes 35520 bytes, so the 768
  // palette bytes start at offset 35520.
  std::vector<uint8_t> sheet_and_palette = sheet.Pixels;
  sheet_and_palette.insert(sheet_and_palette.end(), sheet.Palette.begin(), sheet.Palette.end());
  std::fprintf(out, "// Generated by asset_compiler from %s, %s and %s. Edit the PNGs, not this file.\n\n",
               picture.Path.c_str(), logo.Path.c_str(), sheet.Path.c_str());
  std::fprintf(out, "#include \"assets/images/images.h\"\n\nnamespace assets {\n\n");
  WriteArray(out, "const uint8_t BackgroundPicture[uint32_t{PictureWidth} * PictureHeight]", picture.Pixels);
  WriteArray(out, "const uint8_t LogoSprite[uint32_t{LogoWidth} * LogoHeight]", logo.Pixels);
  WriteArray(out, "const uint8_t FontSheetData[FontSheetBytes + PaletteBytes]", sheet_and_palette);
  std::fprintf(out, "}  // namespace assets\n");
  // Closing writes out what is still buffered, so a failure here also fails the run.
  return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s BACKGROUND.png LOGO.png FONTSHEET.png OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  Image picture, logo, sheet;
  bool read = ReadIndexedPng(argv[1], picture);
  // The call stands before && so that each file is read, and its problems reported, even when an
  // earlier one failed.
  read = ReadIndexedPng(argv[2], logo) && read;
  read = ReadIndexedPng(argv[3], sheet) && read;
  // The palette checks index all 256 entries, which exist only after a successful read of all
  // three images.
  if (read) {
    CheckSize(picture, 320, 200);
    CheckSize(logo, 269, 60);
    CheckSize(sheet, 320, 111);
    CheckDemoPalette(sheet);
    CheckPalette(sheet, picture);
    CheckPalette(sheet, logo);
    if (Sized(picture, 320, 200)) CheckNoSmallFontEntries(picture);
    if (Sized(logo, 269, 60)) CheckLogo(logo);
    if (Sized(sheet, 320, 111)) CheckFontSheet(sheet);
  }
  // The only gate before the output is opened, so an existing output file stays untouched when a
  // check fails.
  if (g_errors > 0) {
    std::fprintf(stderr, "asset_compiler: %d problem%s in the images; nothing written\n", g_errors,
                 g_errors == 1 ? "" : "s");
    return 1;
  }
  return WriteSource(argv[4], picture, logo, sheet) ? 0 : 1;
}
