// SPDX-License-Identifier: MIT
#include "capture/png.h"

#include <png.h>

#include <vector>

#include "capture/output_file.h"
#include "pc/vga.h"

namespace host {

namespace {

// Turns rows of palette indices or RGB bytes into PNG files. The two public writers choose the
// colour type and the row length, and one shared routine drives libpng for both. libpng's output
// passes through the I/O callbacks into an OutputFile, whose commit comes last. An error inside
// libpng returns by longjmp, while a failed write is kept in the OutputFile and looked at only
// after the encoding.
void WriteData(png_structp png, png_bytep data, size_t bytes) {
  static_cast<OutputFile*>(png_get_io_ptr(png))->Write(data, bytes);  // a failure shows at the commit
}
void FlushData(png_structp) {}

bool WritePng(const std::string& path, int width, int height, int color_type, const uint8_t* rows, int row_bytes,
              const png_color* palette, const PngExtras& extras, std::string& error) {
  OutputFile file;
  if (!file.Open(path, error, extras.SweepStale)) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Volatile keeps the flag's value reliable across the longjmp. The second return from setjmp
  // clears it, and control then falls through to the same cleanup as a good run.
  volatile bool ok = png && info;
  if (ok && setjmp(png_jmpbuf(png))) ok = false;  // libpng reports its errors by longjmp
  if (ok) {
    png_set_write_fn(png, &file, WriteData, FlushData);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, color_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (palette) png_set_PLTE(png, info, palette, extras.PaletteEntries);
    // pHYs counts pixels per unit: a pixel a wide and b high has b per unit across and a down.
    if (extras.AspectX > 0 && extras.AspectY > 0)
      png_set_pHYs(png, info, static_cast<png_uint_32>(extras.AspectY), static_cast<png_uint_32>(extras.AspectX),
                   PNG_RESOLUTION_UNKNOWN);
    png_text text{};
    if (!extras.Comment.empty()) {
      text.compression = PNG_TEXT_COMPRESSION_NONE;
      text.key = const_cast<char*>("Comment");
      text.text = const_cast<char*>(extras.Comment.c_str());
      png_set_text(png, info, &text, 1);
    }
    png_write_info(png, info);
    // Rows are packed without padding; widening y first keeps the offset of a large picture from
    // overflowing int.
    for (int y = 0; y < height; ++y) png_write_row(png, rows + static_cast<size_t>(y) * row_bytes);
    png_write_end(png, info);
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  if (ok || file.Failed()) return file.Commit(error);  // a failed write names its reason
  error = "cannot write '" + path + "': the PNG could not be made";
  return false;  // the temporary goes with `file`
}

}  // namespace

bool WriteIndexedPng(const std::string& path, int width, int height, const uint8_t* pixels, const uint8_t* dac_palette,
                     std::string& error, const PngExtras& extras) {
  // PaletteEntries may be at most 256, the size of this array. With 16, entries 16 to 255 stay
  // unset, and libpng is given the same count.
  png_color palette[256];
  for (int i = 0; i < extras.PaletteEntries; ++i) {
    palette[i].red = pc::vga::DacTo8Bit(dac_palette[i * 3]);
    palette[i].green = pc::vga::DacTo8Bit(dac_palette[i * 3 + 1]);
    palette[i].blue = pc::vga::DacTo8Bit(dac_palette[i * 3 + 2]);
  }
  return WritePng(path, width, height, PNG_COLOR_TYPE_PALETTE, pixels, width, palette, extras, error);
}

// The null palette leaves out PLTE; the pixel aspect and the comment still apply.
bool WriteRgbPng(const std::string& path, int width, int height, const uint8_t* rgb, std::string& error,
                 const PngExtras& extras) {
  return WritePng(path, width, height, PNG_COLOR_TYPE_RGB, rgb, width * 3, nullptr, extras, error);
}

}  // namespace host
