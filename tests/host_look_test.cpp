// SPDX-License-Identifier: MIT
// The looks of the picture: sharp is the nearest-neighbour picture to the bit; the scanlines
// darken the gap rows by exactly GapDarkening where the output has whole rows for them; crt
// softens the beam across, lights the gaps under bright pixels and stripes the columns with the
// mask. The 4:3 screenshot takes the look, the raw one never does.

#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "binary_harness.h"
#include "capture/png.h"
#include "capture/screenshot.h"
#include "frontend/look.h"

namespace {

// A source picture of `width` x `height` indices with `colours` for them.
struct Source {
  int Width, Height;
  std::vector<uint8_t> Indices;
  uint32_t Colours[256] = {};
  Source(int width, int height) : Width(width), Height(height), Indices(size_t(width) * size_t(height)) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) Indices[size_t(y) * size_t(width) + size_t(x)] = uint8_t(x * 7 + y * 13);
    for (int i = 0; i < 256; ++i) Colours[i] = uint32_t(i * 0x010305) & 0xFFFFFF;
  }
};

std::vector<uint32_t> Draw(host::Look look, const Source& s, int out_w, int out_h) {
  host::LookRenderer renderer;
  renderer.Configure(look, s.Width, s.Height, out_w, out_h);
  std::vector<uint32_t> out(size_t(out_w) * size_t(out_h));
  renderer.Draw(s.Indices.data(), s.Colours, reinterpret_cast<uint8_t*>(out.data()), size_t(out_w) * 4);
  return out;
}

uint32_t Channel(uint32_t v, int shift) { return (v >> shift) & 0xFF; }

TEST(Look, NamesRoundTripAndTheKeyCyclesThemAll) {
  host::Look look = host::Look::Sharp;
  for (const char* name : {"sharp", "scanlines", "crt"}) {
    ASSERT_TRUE(host::LookByName(name, look)) << name;
    EXPECT_STREQ(host::LookName(look), name);
  }
  EXPECT_FALSE(host::LookByName("CRT", look));
  EXPECT_FALSE(host::LookByName("", look));
  EXPECT_EQ(host::NextLook(host::Look::Sharp), host::Look::Scanlines);
  EXPECT_EQ(host::NextLook(host::Look::Scanlines), host::Look::Crt);
  EXPECT_EQ(host::NextLook(host::Look::Crt), host::Look::Sharp);
}

// Sharp is the picture as the window and the screenshots have always drawn it.
TEST(Look, SharpIsTheNearestNeighbourPictureBitForBit) {
  struct Size {
    int SourceW, SourceH, OutW, OutH;
  };
  for (Size size : {Size{320, 200, 320, 240}, Size{320, 200, 640, 480}, Size{320, 200, 1600, 1200},
                    Size{320, 200, 1440, 1080}, Size{720, 400, 1066, 800}}) {
    Source s(size.SourceW, size.SourceH);
    std::vector<uint32_t> out = Draw(host::Look::Sharp, s, size.OutW, size.OutH);
    std::vector<uint16_t> columns = host::NearestMap(s.Width, size.OutW), rows = host::NearestMap(s.Height, size.OutH);
    size_t wrong = 0;
    for (int y = 0; y < size.OutH; ++y)
      for (int x = 0; x < size.OutW; ++x)
        wrong += out[size_t(y) * size_t(size.OutW) + size_t(x)] !=
                 s.Colours[s.Indices[size_t(rows[size_t(y)]) * size_t(s.Width) + columns[size_t(x)]]];
    EXPECT_EQ(wrong, 0u) << size.OutW << " x " << size.OutH;
  }
}

// At two output rows a display line (800 rows: 400 lines), the rows alternate: the lit row is
// the pixel's colour, the gap row GapDarkening (a quarter) darker; at three rows a line (the
// 4:3 screenshot's 1200) lit, half-way, gap. Under that the rows keep the pattern's mean.
TEST(Look, ScanlineRowsAreDarkerByTheDocumentedAmount) {
  const int gap = int(std::lround((1 - host::GapDarkening) * 256));  // 192
  const int half = int(std::lround((1 - host::GapDarkening / 2) * 256));
  struct Case {
    int OutH;
    std::vector<int> Pattern;  // the levels of the rows of one line, repeating
  };
  Source s(320, 200);
  for (const Case& c : {Case{800, {256, gap}}, Case{1200, {256, half, gap}}}) {
    host::LookRenderer renderer;
    renderer.Configure(host::Look::Scanlines, 320, 200, 640, c.OutH);
    std::vector<uint32_t> sharp = Draw(host::Look::Sharp, s, 640, c.OutH);
    std::vector<uint32_t> lines = Draw(host::Look::Scanlines, s, 640, c.OutH);
    for (int y = 0; y < c.OutH; ++y) {
      const int level = c.Pattern[size_t(y) % c.Pattern.size()];
      ASSERT_EQ(renderer.RowLevel(y), level) << "row " << y << " of " << c.OutH;
      for (int x = 0; x < 640; x += 5) {
        uint32_t was = sharp[size_t(y) * 640 + size_t(x)], now = lines[size_t(y) * 640 + size_t(x)];
        for (int shift : {0, 8, 16})
          ASSERT_EQ(Channel(now, shift), Channel(was, shift) * uint32_t(level) / 256) << x << ", " << y;
      }
    }
  }
  // The window at 2x (480 rows, 1.2 a line): no row is darker than the gap nor brighter than
  // the lit band, and on the whole the picture is as bright as the pattern's mean (7/8).
  host::LookRenderer renderer;
  renderer.Configure(host::Look::Scanlines, 320, 200, 640, 480);
  double sum = 0;
  for (int y = 0; y < 480; ++y) {
    EXPECT_GE(renderer.RowLevel(y), gap);
    EXPECT_LE(renderer.RowLevel(y), 256);
    sum += renderer.RowLevel(y);
  }
  EXPECT_NEAR(sum / 480 / 256, 1 - host::GapDarkening * (1 - host::LitFraction), 0.005);
}

// crt on a picture of two halves, black and white: the edge between them blends over a part of
// a pixel (never a jump from black to white in one column, but both are reached), white lights
// its gap rows (bloom) where black stays black, and the mask stripes a flat white field in a
// period of three columns.
TEST(Look, CrtSoftensTheEdgeLightsTheGapsAndStripesTheMask) {
  Source s(320, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) s.Indices[size_t(y) * 320 + size_t(x)] = x < 160 ? 0 : 1;
  s.Colours[0] = 0x000000;
  s.Colours[1] = 0xFFFFFF;
  std::vector<uint32_t> out = Draw(host::Look::Crt, s, 1600, 800);
  auto red = [&](int x, int y) { return int(Channel(out[size_t(y) * 1600 + size_t(x)], 16)); };
  // Row 0 is lit, row 1 a gap. The edge is at column 800.
  bool between = false;
  for (int x = 790; x < 810; ++x) between |= red(x, 0) > 20 && red(x, 0) < 200;
  EXPECT_TRUE(between) << "the edge does not blend";
  EXPECT_EQ(red(780, 0), 0);
  EXPECT_EQ(red(795, 1), 0);  // black has no bloom
  // White: red is kept whole in columns 3k, dimmed to MaskLevel in the other two.
  const int x = 1200 - 1200 % 3;
  EXPECT_EQ(red(x, 0), 255);
  EXPECT_NEAR(red(x + 1, 0), 255 * host::MaskLevel, 1.5);
  EXPECT_EQ(red(x + 2, 0), red(x + 1, 0));
  // The gap under white: darkening less by Bloom than the scanlines' own.
  const double lit_gap = 1 - host::GapDarkening * (1 - host::Bloom);
  EXPECT_NEAR(red(x, 1), 255 * lit_gap, 2.0);
  EXPECT_GT(red(x, 1), 255 * (1 - host::GapDarkening) + 10);
}

// PNG's colour type and the pixel of a file.
struct ReadBack {
  int ColourType = -1, Width = 0, Height = 0;
  std::vector<std::vector<uint8_t>> Rows;  // as RGB
};
// libpng reports errors by longjmp: the file is opened and closed outside the function that
// sets the jump.
ReadBack ReadPngFrom(std::FILE* f) {
  ReadBack r;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return ReadBack{};
  }
  png_init_io(png, f);
  png_read_info(png, info);
  r.ColourType = png_get_color_type(png, info);
  r.Width = int(png_get_image_width(png, info));
  r.Height = int(png_get_image_height(png, info));
  if (r.ColourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  png_read_update_info(png, info);
  r.Rows.assign(size_t(r.Height), std::vector<uint8_t>(png_get_rowbytes(png, info)));
  for (auto& row : r.Rows) png_read_row(png, row.data(), nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return r;
}
ReadBack ReadPng(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return ReadBack{};
  ReadBack r = ReadPngFrom(f);
  std::fclose(f);
  return r;
}

// The raw screenshot stays the VGA's 320 x 200 indices; the 4:3 copy is drawn in the look:
// three rows a line, the third of them the gap.
TEST(Look, TheScreenshotsFourByThreeCopyTakesTheLookTheRawOneStaysRaw) {
  harness::Scratch dir("look-shot");
  host::ScreenImage image;
  image.Width = 320;
  image.Height = 200;
  image.Pixels.assign(320 * 200, 1);
  image.Palette[3] = 63;  // colour 1: red, full
  image.PaletteEntries = 256;
  std::string error;
  ASSERT_TRUE(host::WriteScreenshot(image, dir.Dir.string(), "sharp", error)) << error;
  ASSERT_TRUE(host::WriteScreenshot(image, dir.Dir.string(), "lines", error, host::Look::Scanlines)) << error;
  EXPECT_EQ(harness::Read(dir / "sharp.png"), harness::Read(dir / "lines.png"));
  ReadBack sharp = ReadPng(dir / "sharp-4x3.png"), lines = ReadPng(dir / "lines-4x3.png");
  EXPECT_EQ(sharp.ColourType, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(lines.ColourType, PNG_COLOR_TYPE_RGB);
  ASSERT_EQ(lines.Width, host::AspectCopyWidth);
  ASSERT_EQ(lines.Height, host::AspectCopyHeight);
  EXPECT_EQ(sharp.Rows[2][0], 255);
  EXPECT_EQ(lines.Rows[0][0], 255);
  EXPECT_EQ(lines.Rows[2][0], 255 * 192 / 256);
  EXPECT_EQ(lines.Rows[5][3], 255 * 192 / 256);
}

}  // namespace
