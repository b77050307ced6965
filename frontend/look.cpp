// SPDX-License-Identifier: MIT
#include "frontend/look.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace host {

namespace {

// Indexed by the value of Look, so the order must follow the enum's; LookByName and NextLook also
// rely on there being three.
constexpr const char* Names[] = {"sharp", "scanlines", "crt"};
constexpr int Full = 256;  // a level of 1

int To256(double v) { return static_cast<int>(std::lround(v * Full)); }

// The line pattern's brightness integrated from the top of the picture to `t` (in lines).
double PatternUpTo(double t) {
  // With the constants as they are, the gap is 0.75 and a whole line averages 0.875, so the
  // integral is 0.5 at t = 0.5, 0.875 at 1 and 1.375 at 1.5.
  const double gap = 1 - GapDarkening;
  const double mean = LitFraction + (1 - LitFraction) * gap;
  double whole = std::floor(t), f = t - whole;
  return whole * mean + (f < LitFraction ? f : LitFraction + (f - LitFraction) * gap);
}

// R and B, and G, scaled at once by `level` (256ths, at most 256).
inline uint32_t Scale(uint32_t v, uint32_t level) {
  // A channel times 256 still fits the 16 bits up to the next channel in its pair. A level above
  // 256 could carry into that neighbour.
  return (((v & 0xFF00FFu) * level >> 8) & 0xFF00FFu) | (((v & 0x00FF00u) * level >> 8) & 0x00FF00u);
}

}  // namespace

const char* LookName(Look look) { return Names[static_cast<int>(look)]; }

bool LookByName(std::string_view name, Look& look) {
  for (int i = 0; i < 3; ++i)
    if (name == Names[i]) {
      look = static_cast<Look>(i);
      return true;
    }
  return false;
}

Look NextLook(Look look) { return static_cast<Look>((static_cast<int>(look) + 1) % 3); }

void LookRenderer::Configure(Look look, int source_width, int source_height, int out_width, int out_height) {
  look_ = look;
  source_width_ = source_width;
  source_height_ = source_height;
  out_width_ = out_width;
  out_height_ = out_height;
  const size_t ow = size_t(out_width), oh = size_t(out_height);
  rows_.resize(oh);
  row_level_.resize(oh);
  for (size_t y = 0; y < oh; ++y) {
    // Samples at the row's centre, in whole numbers, so the result stays below source_height. From
    // 200 rows to 1200, output row 5 gives 11 * 200 / 2400 = 0 and row 6 gives 1.
    rows_[y] = static_cast<uint16_t>((int64_t{2} * int64_t(y) + 1) * source_height / (int64_t{2} * out_height));
    if (look == Look::Sharp) {
      row_level_[y] = Full;
      continue;
    }
    double top = double(y) * DisplayLines / out_height, bottom = double(y + 1) * DisplayLines / out_height;
    // At 800 rows, row 0 covers 0 to 0.5 of a line and gets 256; row 1 covers 0.5 to 1 and gets
    // (0.875 - 0.5) / 0.5 = 0.75, so 192.
    row_level_[y] = static_cast<uint16_t>(To256((PatternUpTo(bottom) - PatternUpTo(top)) / (bottom - top)));
  }
  left_.resize(ow);
  right_.resize(ow);
  // Cleared rather than resized, so no weights of an earlier crt set-up remain.
  weight_.assign(ow, 0);
  for (size_t x = 0; x < ow; ++x) {
    if (look != Look::Crt) {
      left_[x] = right_[x] =
          static_cast<uint16_t>((int64_t{2} * int64_t(x) + 1) * source_width / (int64_t{2} * out_width));
      continue;
    }
    // The output column's centre in source pixels; the edge between two pixels blends over
    // BeamBlend of a pixel.
    double u = (double(x) + 0.5) * source_width / out_width - 0.5;
    double i = std::floor(u), f = u - i;
    // The left pixel stays pure up to f = 0.25 and the right one from 0.75; at 0.5 they mix
    // evenly.
    double w = std::clamp((f - 0.5) / BeamBlend + 0.5, 0.0, 1.0);
    // At the picture's edges one neighbour lies outside the source; clamping makes the edge pixel
    // blend with itself.
    int l = std::clamp(int(i), 0, source_width - 1), r = std::clamp(int(i) + 1, 0, source_width - 1);
    left_[x] = static_cast<uint16_t>(l);
    right_[x] = static_cast<uint16_t>(r);
    weight_[x] = static_cast<uint16_t>(To256(w));
  }
  line_.resize(ow);
  bloom_.resize(ow);
}

void LookRenderer::DrawRow(const uint32_t* line, const uint16_t* bloom, int level, uint32_t* out) const {
  const int w = out_width_;
  if (look_ == Look::Sharp || (look_ == Look::Scanlines && level == Full)) {
    std::memcpy(out, line, size_t(w) * 4);
    return;
  }
  if (look_ == Look::Scanlines) {
    for (int x = 0; x < w; ++x) out[x] = Scale(line[x], uint32_t(level));
    return;
  }
  // crt: the row's level lifted by the pixel's bloom, then the grille's column.
  static const int Mask = To256(MaskLevel);
  const int gap = Full - level;
  for (int x = 0; x < w; ++x) {
    const uint32_t v = line[x];
    // A white pixel has bloom 128: on a row of level 192 the gap is 64, lit becomes 192 + 32 = 224
    // and dim 224 * 218 >> 8 = 190.
    const int lit = level + ((gap * bloom[x]) >> 8);
    const int dim = (lit * Mask) >> 8;
    const int column = x % 3;  // 0: red kept, 1: green, 2: blue
    const int r = int(v >> 16) * (column == 0 ? lit : dim) >> 8;
    const int g = int((v >> 8) & 0xFF) * (column == 1 ? lit : dim) >> 8;
    const int b = int(v & 0xFF) * (column == 2 ? lit : dim) >> 8;
    out[x] = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
  }
}

void LookRenderer::Draw(const uint8_t* indices, const uint32_t* colours, uint8_t* out, size_t pitch) {
  static const int BloomScale = To256(Bloom);
  // No source row is -1, so the first pass always fills line_. Source rows never go back down the
  // output, so remembering the last one is enough.
  int built = -1;
  for (int y = 0; y < out_height_; ++y) {
    const int source = rows_[size_t(y)];
    if (source != built) {  // the source row across the output, once for all its output rows
      const uint8_t* in = indices + size_t(source) * size_t(source_width_);
      // bloom_ is not filled for these looks; DrawRow reads it for crt only.
      if (look_ != Look::Crt) {
        for (int x = 0; x < out_width_; ++x) line_[size_t(x)] = colours[in[left_[size_t(x)]]];
      } else {
        for (int x = 0; x < out_width_; ++x) {
          const uint32_t a = colours[in[left_[size_t(x)]]], b = colours[in[right_[size_t(x)]]];
          // The weights add up to 256, so each blended channel stays within its own bits.
          const uint32_t wb = weight_[size_t(x)], wa = Full - wb;
          const uint32_t v = ((((a & 0xFF00FFu) * wa + (b & 0xFF00FFu) * wb) >> 8) & 0xFF00FFu) |
                             ((((a & 0x00FF00u) * wa + (b & 0x00FF00u) * wb) >> 8) & 0x00FF00u);
          line_[size_t(x)] = v;
          // Brightness as the eye has it (Rec. 709 weights, 256ths).
          const uint32_t luma = (54 * (v >> 16) + 183 * ((v >> 8) & 0xFF) + 19 * (v & 0xFF)) >> 8;
          bloom_[size_t(x)] = static_cast<uint16_t>((luma * uint32_t(BloomScale)) / 255);
        }
      }
      built = source;
    }
    // Configure must have run with these sizes. The pitch counts bytes, so it is added before the
    // cast to pixels.
    DrawRow(line_.data(), bloom_.data(), row_level_[size_t(y)], reinterpret_cast<uint32_t*>(out + size_t(y) * pitch));
  }
}

}  // namespace host
