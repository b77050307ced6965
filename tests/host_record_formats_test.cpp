// SPDX-License-Identifier: MIT
// Videos at the rates and in the files that video sites take: --record-fps picks for each frame
// the screen the VGA showed at its moment, the sound as long as the frames; WebM is VP9 and
// Opus; a GIF has every frame's own palette, its colours exact, and no sound; --look draws the
// video in the look. The files are read back by ffprobe and ffmpeg.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "binary_harness.h"
#include "capture/record.h"
#include "frontend/text_screen.h"
#include "pc/vga.h"

namespace {

using harness::Scratch;
using harness::Shell;

// Keeps, of every frame, its first index and, for a look, its pixels.
class FirstPixelEncoder final : public host::VideoEncoder {
 public:
  bool WriteFrame(const host::DeliveryFrame& frame) override {
    first.push_back(frame.Rows[0][0]);
    if (frame.Pixels) pixels.assign(frame.Pixels, frame.Pixels + size_t(frame.Width) * size_t(frame.Height));
    return true;
  }
  std::vector<uint8_t> first;
  std::vector<uint32_t> pixels;  // the last frame's
};

struct Screen {
  uint8_t graphics[64000] = {};
  uint8_t dac[768] = {};
  uint8_t text[4000] = {};
  pc::VideoState vga;
  Screen() {
    vga.Mode = 0x13;
    vga.Graphics = graphics;
    vga.Text = text;
    vga.Dac = dac;
  }
};

TEST(RecordRate, FramesForRetracesCountsTheFramesThatBeginBeforeThem) {
  struct Case {
    uint64_t Retraces;
    uint32_t Fps;
    uint64_t Frames;
  };
  // 125,875 retraces are 1,796 s exactly.
  for (Case c : {Case{0, 60, 0}, Case{1, 60, 1}, Case{2, 60, 2}, Case{70, 60, 60}, Case{71, 60, 61},
                 Case{125875, 60, 107760}, Case{125875, 30, 53880}, Case{3, 30, 2}, Case{125875, 0, 125875}})
    EXPECT_EQ(host::FramesForRetraces(c.Retraces, c.Fps), c.Frames) << c.Retraces << " at " << c.Fps;
  EXPECT_EQ(host::SoundSamplesForFrames(60, 60), 48000u);
  EXPECT_EQ(host::SoundSamplesForFrames(1, 30), 1600u);
  EXPECT_EQ(host::SoundSamplesForFrames(71, 0), host::SoundSamplesForFrames(71));
}

// Each retrace draws its number; frame k at 60 a second shows retrace floor(k x 70.086 / 60),
// the one the VGA was showing at k / 60 s; the sound track is as long as the 60 Hz frames.
TEST(RecordRate, EachFrameIsTheScreenShownAtItsMoment) {
  for (uint32_t fps : {60u, 30u}) {
    Screen screen;
    host::CursorTracker cursor;
    FirstPixelEncoder encoder;
    host::Recorder recorder(encoder, 640, 480, cursor, 0, fps);
    const uint64_t retraces = 200;
    for (uint64_t n = 0; n < retraces; ++n) {
      screen.graphics[0] = uint8_t(n);
      recorder.Retrace(n, 0, screen.vga);
    }
    ASSERT_EQ(encoder.first.size(), host::FramesForRetraces(retraces, fps));
    EXPECT_EQ(recorder.Frames(), encoder.first.size());
    EXPECT_EQ(recorder.Retraces(), retraces);
    for (size_t k = 0; k < encoder.first.size(); ++k)
      ASSERT_EQ(encoder.first[k], uint8_t(k * host::FrameRateNum / (uint64_t{fps} * host::FrameRateDen)))
          << "frame " << k << " at " << fps;
    EXPECT_EQ(recorder.FinishSound().size(), encoder.first.size() * 48000 / fps);
  }
}

// With a look the frames come as the look's pixels at the delivery size.
TEST(RecordRate, ALookDrawsTheFramesPixels) {
  Screen screen;
  screen.dac[3] = 63;  // colour 1: red
  std::fill(std::begin(screen.graphics), std::end(screen.graphics), 1);
  host::CursorTracker cursor;
  FirstPixelEncoder encoder;
  host::Recorder recorder(encoder, 640, 800, cursor, 0, 0, host::Look::Scanlines);
  recorder.Retrace(0, 0, screen.vga);
  ASSERT_EQ(encoder.pixels.size(), 640u * 800u);
  EXPECT_EQ(encoder.pixels[0], 0xFF0000u);
  EXPECT_EQ(encoder.pixels[640], uint32_t(255 * 192 / 256) << 16);
}

bool HaveFfmpeg() { return Shell("ffmpeg -version && ffprobe -version").ExitCode == 0; }

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// ffprobe's key=value lines for one stream, frames counted.
std::map<std::string, std::string> Probe(const std::string& file, const char* stream) {
  harness::Ran r = Shell("ffprobe -v error -select_streams " + std::string(stream) +
                         " -count_frames -show_entries stream=codec_name,width,height,r_frame_rate,nb_read_frames,"
                         "duration,sample_rate -of default=noprint_wrappers=1 " +
                         Quoted(file));
  std::map<std::string, std::string> values;
  std::istringstream in(r.Output);
  for (std::string line; std::getline(in, line);)
    if (size_t eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  return values;
}

harness::Ran Record(const std::vector<std::string>& args) {
  std::string command = MODE13_BINARY;
  for (const std::string& a : args) command += " " + Quoted(a);
  return Shell(command + " </dev/null");
}

// The lossless master of the same run counts the retraces: 60 a second of them in the WebM,
// VP9 with Opus, the sound as long as the pictures.
TEST(RecordFormats, WebmAtSixtyIsVp9AndOpusWithTheFramesOfItsMoments) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
  Scratch dir("record-webm");
  const std::vector<std::string> run = {"--card", "none", "--key-at", "1", "--record-size", "640x480"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.end(), run.begin(), run.end());
    return more;
  };
  harness::Ran master = Record(with({"--record", dir / "m.nut", "--record-lossless"}));
  ASSERT_EQ(master.ExitCode, 0) << master.Output;
  harness::Ran webm = Record(with({"--record", dir / "show.webm", "--record-fps", "60"}));
  ASSERT_EQ(webm.ExitCode, 0) << webm.Output;
  const uint64_t retraces = std::stoull(Probe(dir / "m.nut", "v:0")["nb_read_frames"]);
  auto video = Probe(dir / "show.webm", "v:0");
  auto sound = Probe(dir / "show.webm", "a:0");
  EXPECT_EQ(video["codec_name"], "vp9");
  EXPECT_EQ(video["r_frame_rate"], "60/1");
  EXPECT_EQ(std::stoull(video["nb_read_frames"]), host::FramesForRetraces(retraces, 60));
  EXPECT_EQ(sound["codec_name"], "opus");
  EXPECT_EQ(sound["sample_rate"], "48000");
  // WebM keeps times to the millisecond; the stream's duration is the container's.
  harness::Ran length =
      Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quoted(dir / "show.webm"));
  EXPECT_NEAR(std::stod(length.Output), double(host::FramesForRetraces(retraces, 60)) / 60, 0.03) << length.Output;
}

// Every frame of the GIF is, to the colour, the master's frame of the retrace shown at its
// moment (30 a second); no sound, and the user is told.
TEST(RecordFormats, GifFramesHaveTheirOwnPaletteExactlyAtThirtyASecond) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
  Scratch dir("record-gif");
  const std::vector<std::string> run = {"--card", "none", "--key-at", "1", "--record-size", "640x400"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.end(), run.begin(), run.end());
    return more;
  };
  harness::Ran master = Record(with({"--record", dir / "m.nut", "--record-lossless"}));
  ASSERT_EQ(master.ExitCode, 0) << master.Output;
  harness::Ran gif = Record(with({"--record", dir / "show.gif"}));
  ASSERT_EQ(gif.ExitCode, 0) << gif.Output;
  EXPECT_NE(gif.Output.find("a GIF has no sound"), std::string::npos) << gif.Output;
  auto video = Probe(dir / "show.gif", "v:0");
  EXPECT_EQ(video["codec_name"], "gif");
  EXPECT_EQ(video["r_frame_rate"], "30/1");
  EXPECT_EQ(video["width"], "640");
  EXPECT_TRUE(Probe(dir / "show.gif", "a:0").empty());
  const uint64_t retraces = std::stoull(Probe(dir / "m.nut", "v:0")["nb_read_frames"]);
  const uint64_t frames = host::FramesForRetraces(retraces, 30);
  ASSERT_EQ(std::stoull(video["nb_read_frames"]), frames);

  ASSERT_EQ(Shell("ffmpeg -v error -i " + Quoted(dir / "show.gif") + " -vsync 0 -f rawvideo -pix_fmt rgb24 " +
                  Quoted(dir / "gif.rgb"))
                .ExitCode,
            0);
  ASSERT_EQ(Shell("ffmpeg -v error -i " + Quoted(dir / "m.nut") + " -vsync 0 -f rawvideo -pix_fmt rgb24 " +
                  Quoted(dir / "master.rgb"))
                .ExitCode,
            0);
  const std::string g = harness::Read(dir / "gif.rgb"), m = harness::Read(dir / "master.rgb");
  const size_t bytes = 640 * 400 * 3;
  ASSERT_EQ(g.size(), frames * bytes);
  ASSERT_EQ(m.size(), retraces * bytes);
  size_t colourful = 0;
  for (uint64_t k = 0; k < frames; ++k) {
    const uint64_t n = k * host::FrameRateNum / (30 * uint64_t{host::FrameRateDen});
    ASSERT_EQ(g.compare(k * bytes, bytes, m, n * bytes, bytes), 0) << "frame " << k << " (retrace " << n << ")";
    colourful += g.compare(k * bytes, bytes, std::string(bytes, '\0')) != 0;
  }
  EXPECT_GT(colourful, frames / 2);  // the show, not a black screen
}

// The look in the video: its gap rows darker than its lit rows by about GapDarkening (the
// encoder's rounding aside).
TEST(RecordFormats, TheLookIsInTheVideo) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
  Scratch dir("record-look");
  harness::Ran r = Record({"--record", dir / "lines.mp4", "--look", "scanlines", "--record-size", "640x800", "--card",
                           "none", "--key-at", "1.5"});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  ASSERT_EQ(Shell("ffmpeg -v error -i " + Quoted(dir / "lines.mp4") +
                  " -vf 'select=eq(n\\,100)' -frames:v 1 -f rawvideo -pix_fmt gray " + Quoted(dir / "frame.gray"))
                .ExitCode,
            0);
  const std::string frame = harness::Read(dir / "frame.gray");
  ASSERT_EQ(frame.size(), 640u * 800u);
  double lit = 0, gap = 0;
  for (size_t y = 0; y < 800; ++y)
    for (size_t x = 0; x < 640; ++x) (y % 2 ? gap : lit) += uint8_t(frame[y * 640 + x]);
  EXPECT_NEAR(gap / lit, 1 - host::GapDarkening, 0.05);
}

}  // namespace
