// SPDX-License-Identifier: MIT
#include "capture/screenshot.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <numeric>
#include <tuple>

#include <sys/stat.h>

#include "capture/png.h"
#include "process/failure.h"

namespace host {

namespace {

// Takes the picture on the screen out of the VGA's state and writes it as two PNGs, the raw pixels
// and a 4:3 enlargement. CaptureScreen reduces either mode to palette indices and a palette in a
// ScreenImage, and WriteScreenshot works from that copy alone, so the VGA is not read again while
// files are written. ShotSchedule joins the two at retraces, taking its shots in order of time.
// The remaining functions choose the pictures folder, make it and name the files.
constexpr uint8_t GraphicsMode = 0x13;
constexpr int GraphicsWidth = 320;
constexpr int GraphicsHeight = 200;

// An indexed PNG with the pixel aspect in its pHYs chunk and in a comment.
bool WriteIndexed(const std::string& path, int width, int height, const uint8_t* pixels, const uint8_t* palette,
                  int entries, std::string& error) {
  PngExtras extras;
  extras.PaletteEntries = entries;
  std::tie(extras.AspectX, extras.AspectY) = PixelAspect(width, height);
  extras.Comment = std::to_string(width) + " x " + std::to_string(height) + " pixels, each " +
                   std::to_string(extras.AspectX) + ":" + std::to_string(extras.AspectY) +
                   " (width:height), filling a 4:3 picture";
  return WriteIndexedPng(path, width, height, pixels, palette, error, extras);
}

}  // namespace

void CaptureScreen(const pc::VideoState& vga, const TextCursor& cursor, ScreenImage& image) {
  if (vga.Mode == GraphicsMode) {
    image.Width = GraphicsWidth;
    image.Height = GraphicsHeight;
    // The graphics are copied, not referenced, so the image stays as it was when the program draws
    // its next frame.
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
  // The caller may reuse an image that held 256 graphics colours; clearing first leaves zeros
  // after the 16 text colours instead of old entries.
  std::memset(image.Palette, 0, sizeof image.Palette);
  std::memcpy(image.Palette, colours, sizeof colours);
  image.PaletteEntries = 16;
}

std::pair<int, int> PixelAspect(int width, int height) {
  int across = DisplayAspectWidth * height;
  int down = DisplayAspectHeight * width;
  // Dividing by the common factor gives lowest terms. For 320 x 200: across 4 x 200 = 800, down 3
  // x 320 = 960, common 160, so 5:6. Both sizes must be positive, as two zeros would make the
  // divisor zero.
  int common = std::gcd(across, down);
  return {across / common, down / common};
}

// The centre of destination pixel i is (i + 0.5) x from / to; doubling both parts keeps it in
// integers. From 720 to 1600, i = 1 gives 2160 / 3200 = 0 and i = 2 gives 3600 / 3200 = 1. The
// last i stays below `from`, so the map never points past the source.
std::vector<uint16_t> NearestMap(int from, int to) {
  std::vector<uint16_t> map(static_cast<size_t>(to));
  for (int i = 0; i < to; ++i)
    map[static_cast<size_t>(i)] = static_cast<uint16_t>((int64_t{2} * i + 1) * from / (int64_t{2} * to));
  return map;
}

bool WriteScreenshot(const ScreenImage& image, const std::string& directory, const std::string& stem,
                     std::string& error, Look look) {
  // The raw picture goes first. If it fails the copy is not tried; if the copy fails the raw file
  // stays, though the result is false.
  std::string base = directory + "/" + stem;
  if (!WriteIndexed(base + ".png", image.Width, image.Height, image.Pixels.data(), image.Palette, image.PaletteEntries,
                    error))
    return false;
  if (look != Look::Sharp) {
    // Packed as 0xRRGGBB, each 6-bit DAC value widened to 8 bits. Entries past PaletteEntries stay
    // 0.
    uint32_t colours[256] = {};
    for (int i = 0; i < image.PaletteEntries; ++i)
      colours[i] = uint32_t{pc::vga::DacTo8Bit(image.Palette[i * 3])} << 16 |
                   uint32_t{pc::vga::DacTo8Bit(image.Palette[i * 3 + 1])} << 8 |
                   pc::vga::DacTo8Bit(image.Palette[i * 3 + 2]);
    LookRenderer renderer;
    renderer.Configure(look, image.Width, image.Height, AspectCopyWidth, AspectCopyHeight);
    std::vector<uint32_t> drawn(size_t{AspectCopyWidth} * AspectCopyHeight);
    // The last argument is the length of a row in bytes: four for each 32-bit pixel.
    renderer.Draw(image.Pixels.data(), colours, reinterpret_cast<uint8_t*>(drawn.data()), size_t{AspectCopyWidth} * 4);
    std::vector<uint8_t> rgb(drawn.size() * 3);
    // Unpacks in the order `colours` was packed, red from bits 16 to 23, and drops the top byte,
    // which the RGB file has no place for.
    for (size_t i = 0; i < drawn.size(); ++i) {
      rgb[i * 3] = static_cast<uint8_t>(drawn[i] >> 16);
      rgb[i * 3 + 1] = static_cast<uint8_t>(drawn[i] >> 8);
      rgb[i * 3 + 2] = static_cast<uint8_t>(drawn[i]);
    }
    PngExtras extras;
    extras.Comment = std::string("the 4:3 picture in the '") + LookName(look) + "' look";
    return WriteRgbPng(base + "-4x3.png", AspectCopyWidth, AspectCopyHeight, rgb.data(), error, extras);
  }
  // The sharp copy only repeats source pixels, so it stays indexed and keeps the image's own
  // palette.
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
  char stem[32];
  std::snprintf(stem, sizeof stem, "screen-%06llu", static_cast<unsigned long long>(index));
  return stem;
}

namespace {

std::string Environment(const char* name) {
  // getenv gives null for an unset name, which a std::string must not be built from; unset and
  // empty thus look the same to the callers.
  const char* value = std::getenv(name);
  return value ? value : "";
}

// XDG_PICTURES_DIR's line of a user-dirs.dirs file: "$HOME/Pictures" or an absolute path.
std::string FromUserDirs(const std::string& file, const std::string& home) {
  std::ifstream in(file);
  const std::string key = "XDG_PICTURES_DIR=\"";
  for (std::string line; std::getline(in, line);) {
    // The key must start the line, so a line commented out with # is passed over. The key itself
    // ends in a quote; the length test keeps that one from counting as the closing quote too.
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    // The five characters of $HOME are replaced: "$HOME/Pictures" with home /home/u gives
    // /home/u/Pictures. A value in neither form is skipped and the search goes on.
    if (value.rfind("$HOME", 0) == 0) return home + value.substr(5);
    if (!value.empty() && value[0] == '/') return value;
  }
  return "";
}

}  // namespace

std::string PicturesDirectory() {
  std::string set = Environment("XDG_PICTURES_DIR");
  if (!set.empty()) return set;
  std::string home = Environment("HOME");
  if (home.empty()) return "";
  std::string config = Environment("XDG_CONFIG_HOME");
  std::string named = FromUserDirs((config.empty() ? home + "/.config" : config) + "/user-dirs.dirs", home);
  return named.empty() ? home + "/Pictures" : named;
}

std::string TimedScreenshotStem(int64_t unix_seconds, uint64_t frame) {
  std::time_t when = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  localtime_r(&when, &local);
  char moment[32];
  std::strftime(moment, sizeof moment, "%Y-%m-%d-%H%M%S", &local);
  char stem[64];
  std::snprintf(stem, sizeof stem, "mode13-%s-frame%06llu", moment, static_cast<unsigned long long>(frame));
  return stem;
}

bool MakeDirectories(const std::string& directory, std::string& error) {
  // Makes each prefix in turn, parents first: "/a/b" gives "/a", then "/a/b" when no slash is
  // left. The search starts at 1 so that a leading slash doesn't yield an empty part.
  for (size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
    std::string part = directory.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      error = "cannot make the folder '" + part + "': " + std::strerror(errno);
      return false;
    }
    if (slash == std::string::npos) break;
  }
  // EEXIST is also what mkdir reports for a plain file of that name, so the finished path is
  // checked to be a folder.
  struct stat info {};
  if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = "'" + directory + "' is not a folder";
    return false;
  }
  return true;
}

ShotSchedule::ShotSchedule(std::vector<Shot> shots, const CursorTracker& cursor)
    : shots_(std::move(shots)), cursor_(cursor) {
  // Retrace and MissedNs rely on this order, with next_ as the border between shots taken and
  // shots to come. Stable, so shots for the same time keep the order they were given in.
  std::stable_sort(shots_.begin(), shots_.end(), [](const Shot& a, const Shot& b) { return a.AtNs < b.AtNs; });
}

void ShotSchedule::Retrace(uint64_t index, int64_t now_ns, const pc::VideoState& vga) {
  if (next_ >= shots_.size() || shots_[next_].AtNs > now_ns) return;
  // Captured once for all the shots due at this retrace; those before it return above without
  // copying the screen.
  CaptureScreen(vga, cursor_.Cursor(), image_);
  for (; next_ < shots_.size() && shots_[next_].AtNs <= now_ns; ++next_) {
    std::string error;
    if (!WriteScreenshot(image_, shots_[next_].Directory, ScreenshotStem(index), error))
      Fail("mode13: --png-at: " + error);
  }
}

std::vector<int64_t> ShotSchedule::MissedNs() const {
  std::vector<int64_t> missed;
  for (size_t i = next_; i < shots_.size(); ++i) missed.push_back(shots_[i].AtNs);
  return missed;
}

}  // namespace host
