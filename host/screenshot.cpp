/*
 * Saves the simulated screen as PNG files at chosen times. A ShotSchedule keeps its shots in time
 * order and is called at a retrace; when shots are due, CaptureScreen copies pixels and palette
 * into one ScreenImage, and WriteScreenshot saves that image for each of them. A save makes two
 * files from the same palette indices: the screen's own pixels with their aspect noted, and a copy
 * resampled to the display's shape.
 */
#include "host/screenshot.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "host/failure.h"
#include "host/png.h"

namespace host {

namespace {

constexpr uint8_t GraphicsMode = 0x13;
constexpr int GraphicsWidth = 320;
constexpr int GraphicsHeight = 200;

// An indexed PNG with the pixel aspect in its pHYs chunk (pixels per unit: a pixel that is
// a wide and b high has b per unit across and a down) and in a comment.
bool WriteIndexed(const std::string& path, int width, int height, const uint8_t* pixels, const uint8_t* palette,
                  int entries, std::string& error) {
  // Written under a temporary name beside the target and renamed at the end, so a failed write
  // doesn't leave half a picture under the final name.
  std::string temporary = path + ".part";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) {
    error = "cannot write '" + path + "': " + std::strerror(errno);
    return false;
  }
  // Room for 256 colours, so `entries` must not exceed that; `palette` holds three DAC values for
  // each.
  png_color colours[256];
  for (int i = 0; i < entries; ++i)
    colours[i] = {DacTo8Bit(palette[i * 3]), DacTo8Bit(palette[i * 3 + 1]), DacTo8Bit(palette[i * 3 + 2])};
  auto [aspect_x, aspect_y] = PixelAspect(width, height);
  std::string comment = std::to_string(width) + " x " + std::to_string(height) + " pixels, each " +
                        std::to_string(aspect_x) + ":" + std::to_string(aspect_y) +
                        " (width:height), filling a 4:3 picture";
  png_text text{};
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = const_cast<char*>("Comment");
  text.text = comment.data();

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  volatile bool ok = png && info;
  // A libpng error returns here a second time; `ok` turns false, the writing block is skipped and
  // the clean-up below still runs.
  if (ok && setjmp(png_jmpbuf(png))) ok = false;  // libpng reports its errors by longjmp
  if (ok) {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours, entries);
    // The two values are swapped on purpose: 320 x 200 has 5:6 pixels, so 6 go across and 5 down
    // in the same length.
    png_set_pHYs(png, info, static_cast<png_uint_32>(aspect_y), static_cast<png_uint_32>(aspect_x),
                 PNG_RESOLUTION_UNKNOWN);
    png_set_text(png, info, &text, 1);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, pixels + static_cast<size_t>(y) * width);
    png_write_end(png, info);
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // Closing flushes the last buffered bytes, so a full disk may show only here; it must be checked
  // before the rename.
  if (std::fclose(file) != 0) ok = false;
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    error = "cannot write '" + path + "'";
    return false;
  }
  return true;
}

}  // namespace

void CaptureScreen(const pc::VideoState& vga, const TextCursor& cursor, ScreenImage& image) {
  if (vga.Mode == GraphicsMode) {
    image.Width = GraphicsWidth;
    image.Height = GraphicsHeight;
    image.Pixels.assign(vga.Graphics, vga.Graphics + GraphicsWidth * GraphicsHeight);
    std::memcpy(image.Palette, vga.Dac, sizeof image.Palette);
    image.PaletteEntries = 256;
    return;
  }
  image.Width = TextWidth;
  image.Height = TextHeight;
  image.Pixels.resize(size_t{TextWidth} * TextHeight);
  RenderTextScreen(vga.Text, cursor, image.Pixels.data());
  uint8_t colours[16 * 3];
  TextColours(vga.Dac, colours);
  // The image is reused between captures: without clearing, entries above 15 could keep colours
  // from an earlier graphics screen.
  std::memset(image.Palette, 0, sizeof image.Palette);
  std::memcpy(image.Palette, colours, sizeof colours);
  image.PaletteEntries = 16;
}

// For a 4:3 display, 320 x 200 gives 800:960, reduced by 160 to 5:6.
std::pair<int, int> PixelAspect(int width, int height) {
  int across = DisplayAspectWidth * height;
  int down = DisplayAspectHeight * width;
  int common = std::gcd(across, down);
  return {across / common, down / common};
}

// Maps each target pixel to the source pixel under its centre. From 2 to 3 pixels the map is 2/6,
// 6/6, 10/6, rounded down to 0, 1, 1. The result stays below `from`, so it is a valid index.
std::vector<uint16_t> NearestMap(int from, int to) {
  std::vector<uint16_t> map(static_cast<size_t>(to));
  for (int i = 0; i < to; ++i)
    map[static_cast<size_t>(i)] = static_cast<uint16_t>((int64_t{2} * i + 1) * from / (int64_t{2} * to));
  return map;
}

bool WriteScreenshot(const ScreenImage& image, const std::string& directory, const std::string& stem,
                     std::string& error) {
  std::string base = directory + "/" + stem;
  if (!WriteIndexed(base + ".png", image.Width, image.Height, image.Pixels.data(), image.Palette,
                    image.PaletteEntries, error))
    return false;
  // The maps are worked out once for the whole copy; picking whole pixels keeps palette indices
  // intact, which blending would not.
  std::vector<uint16_t> columns = NearestMap(image.Width, AspectCopyWidth);
  std::vector<uint16_t> rows = NearestMap(image.Height, AspectCopyHeight);
  std::vector<uint8_t> copy(size_t{AspectCopyWidth} * AspectCopyHeight);
  for (int y = 0; y < AspectCopyHeight; ++y) {
    const uint8_t* source = image.Pixels.data() + size_t{rows[static_cast<size_t>(y)]} * image.Width;
    uint8_t* out = copy.data() + size_t{AspectCopyWidth} * y;
    for (int x = 0; x < AspectCopyWidth; ++x) out[x] = source[columns[static_cast<size_t>(x)]];
  }
  return WriteIndexed(base + "-4x3.png", AspectCopyWidth, AspectCopyHeight, copy.data(), image.Palette,
                      image.PaletteEntries, error);
}

std::string ScreenshotStem(uint64_t index) {
  // Index 42 gives "screen-000042"; longer numbers widen the name, and even 20 digits fit the
  // buffer.
  char stem[32];
  std::snprintf(stem, sizeof stem, "screen-%06llu", static_cast<unsigned long long>(index));
  return stem;
}

ShotSchedule::ShotSchedule(std::vector<Shot> shots, const CursorTracker& cursor)
    : shots_(std::move(shots)), cursor_(cursor) {
  // Stable, so shots with the same time keep the order they were given in.
  std::stable_sort(shots_.begin(), shots_.end(), [](const Shot& a, const Shot& b) { return a.AtNs < b.AtNs; });
}

void ShotSchedule::Retrace(uint64_t index, int64_t now_ns, const pc::VideoState& vga) {
  // A shot is taken at the first retrace at or after its time; until then this costs one
  // comparison.
  if (next_ >= shots_.size() || shots_[next_].AtNs > now_ns) return;
  CaptureScreen(vga, cursor_.Cursor(), image_);
  // Shots that fall due together share the one capture and the stem, differing only in directory.
  for (; next_ < shots_.size() && shots_[next_].AtNs <= now_ns; ++next_) {
    std::string error;
    if (!WriteScreenshot(image_, shots_[next_].Directory, ScreenshotStem(index), error)) Fail("mode13: --png-at: " + error);
  }
}

}  // namespace host
