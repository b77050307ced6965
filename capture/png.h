// SPDX-License-Identifier: MIT
#pragma once
// PNG files through libpng: indexed frames with their palette, and RGB pictures. A file is
// written as an OutputFile: it appears complete or not at all.

#include <cstdint>
#include <string>

namespace host {

// What an indexed PNG may carry besides its pixels.
struct PngExtras {
  int PaletteEntries = 256;
  int AspectX = 0;  // pixel aspect (width:height), stored as pHYs; 0 leaves it out
  int AspectY = 0;
  std::string Comment;     // a "Comment" text chunk when not empty
  bool SweepStale = true;  // remove the target's stale temporaries first (OutputFile::Open)
};

// width x height palette indices with a palette of 6-bit DAC values (expanded to 8 bits as the
// DAC does: pc::vga::DacTo8Bit).
bool WriteIndexedPng(const std::string& path, int width, int height, const uint8_t* pixels, const uint8_t* dac_palette,
                     std::string& error, const PngExtras& extras = {});

// width x height pixels of three bytes (R, G, B); the extras' palette entries are unused.
bool WriteRgbPng(const std::string& path, int width, int height, const uint8_t* rgb, std::string& error,
                 const PngExtras& extras = {});

}  // namespace host
