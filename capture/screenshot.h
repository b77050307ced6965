// SPDX-License-Identifier: MIT
#pragma once
// Pictures of the screen as the VGA shows it, in either mode: the 320 x 200 graphics through
// the DAC, or the 720 x 400 text screen. Screenshots (--png-at, F12 in the window) are written
// through libpng twice: the raw picture with its pixel aspect noted (pHYs, and a comment), and
// a 4:3 copy scaled with nearest-neighbour to square pixels.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "frontend/look.h"
#include "frontend/text_screen.h"
#include "pc/sinks.h"
#include "pc/vga.h"

namespace host {

// The 4:3 picture both modes fill on the monitor.
constexpr int DisplayAspectWidth = 4;
constexpr int DisplayAspectHeight = 3;
// The 4:3 copy of a screenshot: 5 x 6 pixels for each mode 13h pixel.
constexpr int AspectCopyWidth = 1600;
constexpr int AspectCopyHeight = 1200;

struct ScreenImage {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;    // Width x Height palette indices, row-major
  uint8_t Palette[256 * 3] = {};  // 6-bit DAC values (R, G, B)
  int PaletteEntries = 0;         // 256 for the graphics, 16 for the text colours
};

// The screen as the VGA shows it now: mode 13h as 320 x 200, any other mode as the text screen.
void CaptureScreen(const pc::VideoState& vga, const TextCursor& cursor, ScreenImage& image);

// The shape of one pixel of a width x height picture shown 4:3, as width:height in lowest
// terms (320 x 200: 5:6; 720 x 400: 20:27; 1600 x 1200: 1:1).
std::pair<int, int> PixelAspect(int width, int height);

// For each of `to` destination pixels, the source pixel (of `from`) under its centre.
std::vector<uint16_t> NearestMap(int from, int to);

// Writes `directory`/`stem`.png (the raw picture, its pixel aspect noted) and
// `directory`/`stem`-4x3.png (AspectCopyWidth x AspectCopyHeight, in `look`: indexed when
// sharp, RGB otherwise). Each file appears complete or not at all. False with a message on
// failure.
bool WriteScreenshot(const ScreenImage& image, const std::string& directory, const std::string& stem,
                     std::string& error, Look look = Look::Sharp);

// The file stem of the screenshot of frame `index` (the retrace count): screen-NNNNNN.
std::string ScreenshotStem(uint64_t index);

// The user's pictures folder: $XDG_PICTURES_DIR, else the one user-dirs.dirs names (in
// $XDG_CONFIG_HOME, else ~/.config, as xdg-user-dir reads it), else ~/Pictures. Empty when
// there is no home to put it in.
std::string PicturesDirectory();

// The stem of a screenshot taken by hand: the moment (local time) and the show's frame (the
// retrace count), e.g. mode13-2027-01-02-081530-frame013988.
std::string TimedScreenshotStem(int64_t unix_seconds, uint64_t frame);

// `directory` made, with its parents, when it is not there yet; false with a message.
bool MakeDirectories(const std::string& directory, std::string& error);

// --png-at SECONDS DIR: a screenshot at the first retrace at or after each virtual time.
class ShotSchedule final : public pc::VideoSink {
 public:
  struct Shot {
    int64_t AtNs;
    std::string Directory;
  };
  ShotSchedule(std::vector<Shot> shots, const CursorTracker& cursor);
  void ModeSet(uint8_t) override {}
  void Retrace(uint64_t index, int64_t now_ns, const pc::VideoState& vga) override;
  void FramePresented(int64_t, const pc::VideoState&) override {}
  // The times (virtual, ns) of the shots not taken: the show ended before them.
  std::vector<int64_t> MissedNs() const;

 private:
  std::vector<Shot> shots_;
  size_t next_ = 0;
  const CursorTracker& cursor_;
  ScreenImage image_;
};

}  // namespace host
