// SPDX-License-Identifier: MIT
#pragma once
// How the picture looks on the host's screen: as sharp pixels, or as a VGA monitor drew it.
//
// Mode 13h is double-scanned: each of its 200 rows is drawn as two of the 400 lines a VGA
// monitor shows at 31 kHz (the 720 x 400 text screen is those 400 lines too). The looks:
//   sharp      every picture pixel a sharp rectangle (nearest-neighbour);
//   scanlines  the 400 lines, each a lit band (the upper LitFraction of its pitch) with a
//              faint gap (GapDarkening darker) below it;
//   crt        the scanlines, plus the beam's horizontal softness (neighbouring pixels blend
//              over BeamBlend of a pixel's width at their edge), an aperture grille (every
//              third column of the output keeps one colour whole and the other two at
//              MaskLevel), and a little bloom (a bright pixel lights the gap: its darkening
//              falls by Bloom times the pixel's brightness).
// Each output row is the mean of the line pattern over its own height, so at any scale the
// picture is as bright as the pattern's mean. At two output rows a line (800 rows, the 4:3
// picture at 1067 x 800) the rows alternate: a lit row, then a gap row GapDarkening darker;
// at three (1200 rows: the 4:3 screenshot, a recording's default size) lit, half-way, gap.
// Under two rows a line the gaps cannot be told apart and the look is their mean.
//
// One renderer for the window, the recording and the 4:3 screenshot: a source picture of
// palette indices through 0xRRGGBB colours into 32-bit 0x00RRGGBB pixels of any size.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

enum class Look : uint8_t { Sharp, Scanlines, Crt };

constexpr int DisplayLines = 400;      // what a VGA monitor draws of either mode
constexpr double LitFraction = 0.5;    // of a line's pitch, the beam's lit band
constexpr double GapDarkening = 0.25;  // the gap below it: this much darker
constexpr double BeamBlend = 0.5;      // crt: of a pixel's width, where it blends into the next
constexpr double MaskLevel = 0.85;     // crt: the grille's other two colours in each column
constexpr double Bloom = 0.5;          // crt: how much of the gap a white pixel lights

// "sharp", "scanlines", "crt".
const char* LookName(Look look);
// False when `name` is none of them.
bool LookByName(std::string_view name, Look& look);
// The next look in that order, after crt sharp again (the window's key).
Look NextLook(Look look);

// Draws a source picture in a look at one output size; what depends only on the sizes is
// worked out once (Configure), each frame then costs a pass over the output.
class LookRenderer {
 public:
  void Configure(Look look, int source_width, int source_height, int out_width, int out_height);
  bool ConfiguredFor(Look look, int source_width, int source_height, int out_width, int out_height) const {
    return look == look_ && source_width == source_width_ && source_height == source_height_ &&
           out_width == out_width_ && out_height == out_height_;
  }

  // `indices`: source_width x source_height palette indices; `colours`: 0xRRGGBB for each
  // index; `out`: out_height rows of out_width 0x00RRGGBB pixels, `pitch` bytes apart.
  void Draw(const uint8_t* indices, const uint32_t* colours, uint8_t* out, size_t pitch);

  // The brightness (0..256) the line pattern gives output row `y` (256 when sharp).
  int RowLevel(int y) const { return row_level_[size_t(y)]; }

 private:
  void DrawRow(const uint32_t* line, const uint16_t* bloom, int level, uint32_t* out) const;

  Look look_ = Look::Sharp;
  int source_width_ = 0, source_height_ = 0, out_width_ = 0, out_height_ = 0;
  std::vector<uint16_t> rows_;       // the source row under each output row
  std::vector<uint16_t> row_level_;  // each output row's brightness, 256ths
  std::vector<uint16_t> left_;       // the source column(s) under each output column
  std::vector<uint16_t> right_;
  std::vector<uint16_t> weight_;  // of right_, 256ths (crt), else 0
  std::vector<uint32_t> line_;    // one source row across the output, 0x00RRGGBB
  std::vector<uint16_t> bloom_;   // its brightness times Bloom, 256ths
};

}  // namespace host
