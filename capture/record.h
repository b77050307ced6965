// SPDX-License-Identifier: MIT
#pragma once
// --record FILE: the whole program rendered deterministically, as fast as the host allows, into
// a video with sound.
//
// Pictures: every retrace of the simulated VGA is one frame, so the video runs at the VGA's
// refresh, 25,175,000 / 359,200 = 125,875 / 1,796 frames per second exactly (frame n at
// n x 1,796 / 125,875 s, showing the screen as retrace n began). The screen is taken as the VGA
// shows it: the 320 x 200 graphics through the DAC, or the 720 x 400 text screen, and scaled
// with nearest-neighbour to one delivery size for the whole video (1600 x 1200 by default: 4:3,
// 5 x 6 for each graphics pixel), before any colour conversion or subsampling: the encoder gets
// the scaled palette indices with the frame's palette.
//
// Sound: the card's line output (one continuous stream from virtual time 0) resampled to
// SoundRateHz by a band-limited resampler at a fixed ratio, from the start of retrace 0 on, at
// the speaker level (--volume) through the limiter (capture/limiter.h), 16-bit: the track never drifts from the pictures, and its
// length is that of the frames, to the sample.
//
// --record-fps 60 or 30: frame k of the video, at k / fps s, is the screen of the last retrace
// that began at or before that moment (what a display of that rate shows of the VGA); the
// sound is the same track, as long as the frames. --look draws the frames in that look
// (frontend/look.h) at the delivery size; the lossless master keeps the VGA's pixels.
//
// The key that ends the main scene is scripted: --key-at, or by default once the four scroll
// texts have run once (demo::ScrollTextsOnceFrames).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/gif_encoder.h"
#include "capture/limiter.h"
#include "capture/record_encoder.h"
#include "capture/resampler.h"
#include "capture/screenshot.h"
#include "capture/wav.h"
#include "frontend/kept_screen.h"
#include "frontend/look.h"
#include "frontend/options.h"
#include "frontend/text_screen.h"
#include "pc/sinks.h"
#include "pc/vga.h"
#include "process/keyboard.h"

namespace host {

// The VGA's refresh as a fraction in lowest terms: 25,175,000 / 359,200 Hz.
constexpr uint32_t FrameRateNum = pc::vga::DotClockHz / 200;    // 125,875
constexpr uint32_t FrameRateDen = pc::vga::DotsPerFrame / 200;  // 1,796
static_assert(uint64_t{FrameRateNum} * pc::vga::DotsPerFrame == uint64_t{FrameRateDen} * pc::vga::DotClockHz);

constexpr uint32_t SoundRateHz = 48'000;

// The default delivery size: the smallest 4:3 size with whole factors for 320 x 200 (5 x 6).
constexpr int DefaultRecordWidth = 1600;
constexpr int DefaultRecordHeight = 1200;
// A GIF's: 4:3 at twice the mode's width.
constexpr int DefaultGifWidth = 640;
constexpr int DefaultGifHeight = 480;
// The lossless master: the smallest size on which both the 320 x 200 graphics (9 x 2) and the
// 720 x 400 text screen (4 x 1) are whole-pixel copies; its pixels are 5:27, a 4:3 picture.
constexpr int MasterWidth = 2880;
constexpr int MasterHeight = 400;

// Sound samples that belong to the first `frames` frames: frames x 1,796 x 48,000 / 125,875,
// rounded down (the remainder is carried, not lost: it is always computed from the count).
uint64_t SoundSamplesForFrames(uint64_t frames);
// The same for frames at `fps` a second (0: the VGA's rate).
uint64_t SoundSamplesForFrames(uint64_t frames, uint32_t fps);

// Frames of a video at `fps` (0: the VGA's rate) that the first `retraces` retraces give:
// those that begin before retrace `retraces` does.
uint64_t FramesForRetraces(uint64_t retraces, uint32_t fps);

// Every retrace to a frame, every card sample to the sound track.
class Recorder final : public pc::VideoSink, public pc::AudioSink {
 public:
  // `speaker_db`: the speaker level of the sound track.
  // `fps`: the video's frame rate (0: the VGA's); `look`: how the frames are drawn.
  Recorder(VideoEncoder& encoder, int width, int height, const CursorTracker& cursor, double speaker_db = 0,
           uint32_t fps = 0, Look look = Look::Sharp);

  void ModeSet(uint8_t) override {}
  void Retrace(uint64_t index, int64_t now_ns, const pc::VideoState& vga) override;
  void FramePresented(int64_t, const pc::VideoState&) override {}
  void LineOut(uint64_t first, uint32_t rate_hz, const float* samples, uint32_t count) override;

  // Frames written, and the retraces they were taken from.
  uint64_t Frames() const { return frames_; }
  uint64_t Retraces() const { return retraces_; }
  bool Failed() const { return failed_; }
  // Ends the sound track at the length of the frames written and returns it (16-bit signed
  // mono at SoundRateHz).
  const std::vector<int16_t>& FinishSound();

 private:
  // One source size (320 x 200 or 720 x 400) onto the delivery size, nearest-neighbour.
  struct Scaling {
    std::vector<uint16_t> Columns;  // the source column of each delivery column
    std::vector<uint16_t> Rows;     // the source row of each delivery row
    std::vector<uint8_t> Runs;      // how many delivery columns each source column fills
    int LongestRun = 0;
    int UniformRun = 0;  // the run of every source column when they are all equal
  };
  static Scaling MakeScaling(int from_width, int from_height, int to_width, int to_height);
  void ExpandRow(const uint8_t* source, const Scaling& scaling, uint8_t* out) const;
  void Convert();

  VideoEncoder& encoder_;
  int width_;
  int height_;
  const CursorTracker& cursor_;
  ScreenImage image_;
  std::unique_ptr<KeptScreen> seen_ = std::make_unique<KeptScreen>();  // what the last frame was made from
  Scaling graphics_, text_;
  size_t row_stride_;
  std::vector<uint8_t> rows_;  // the expanded source rows, row_stride_ apart
  std::vector<const uint8_t*> row_pointers_;
  uint8_t palette_[FramePaletteBytes] = {};
  uint64_t frames_ = 0;
  uint64_t retraces_ = 0;
  uint32_t fps_;
  Look look_;
  LookRenderer look_renderer_;
  std::vector<uint32_t> look_pixels_;  // the frame in the look, width_ x height_
  bool failed_ = false;
  void TakeSound(std::vector<float>& resampled);
  float speaker_gain_;
  Limiter limiter_{SoundRateHz};              // after the speaker level
  std::unique_ptr<LineResampler> resampler_;  // made at the line's first batch, at its rate
  uint64_t line_skip_ = 0;                    // line samples before retrace 0
  std::vector<float> resampled_;
  std::vector<int16_t> sound_;
};

// The default end of the main scene in a recording: a key once the main scene has run
// `main_frames` frames (counted as the frames presented after the switch to mode 13h, less the
// wave-in's). It also estimates the length of the whole recording for the progress display.
class SceneEndKey final : public pc::KeySource, public pc::VideoSink {
 public:
  explicit SceneEndKey(uint32_t main_frames) : main_frames_(main_frames) {}

  bool Next(int64_t now_ns, uint16_t& key) override;
  int64_t NextDueNs() const override { return -1; }
  bool Exhausted() const override { return sent_; }

  void ModeSet(uint8_t mode) override;
  void Retrace(uint64_t index, int64_t, const pc::VideoState&) override { retraces_ = index + 1; }
  void FramePresented(int64_t, const pc::VideoState&) override;

  // The retrace at which the key is expected.
  uint64_t ExpectedKeyFrame() const;

 private:
  uint32_t main_frames_;
  bool show_ = false;
  uint64_t show_start_ = 0;  // retraces before the switch to mode 13h
  uint64_t presented_ = 0;
  uint64_t retraces_ = 0;
  bool sent_ = false;
};

// The whole of a recording: the encoder, the recorder, the scripted keys and the progress
// display on stderr (updated in place on a terminal, one line at the end otherwise).
class RecordSession final : public pc::VideoSink {
 public:
  RecordSession() = default;
  // Checks the options and starts the encoder; false with a one-line message.
  bool Start(const Options& options, const CursorTracker& cursor, std::string& error);

  pc::VideoSink* Video() { return this; }
  pc::AudioSink* Audio() { return recorder_.get(); }
  // The key source of the run: the scripted keys of --key-at, or the default scene end.
  pc::KeySource* Keys(Keyboard& scripted);

  void ModeSet(uint8_t mode) override;
  void Retrace(uint64_t index, int64_t now_ns, const pc::VideoState& vga) override;
  void FramePresented(int64_t now_ns, const pc::VideoState& vga) override;

  // After the program: finishes the file after a run that ended by itself (exit code 0 or 1),
  // discards it otherwise. Returns the exit code, 2 when the file could not be made.
  int Finish(int exit_code);

 private:
  uint64_t PlannedFrames() const;
  // The bar while the show runs (its total an estimate until the show has ended, then the
  // frames written), or the closing line.
  enum class Progress { Running, Ended, Summary };
  void ShowProgress(Progress what);

  std::string path_;
  FfmpegEncoder encoder_;
  GifEncoder gif_;
  bool gif_file_ = false;  // a .gif: written by gif_, not by ffmpeg
  std::unique_ptr<Recorder> recorder_;
  std::unique_ptr<SceneEndKey> scene_key_;
  int64_t first_key_ns_ = -1;
  bool terminal_ = false;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point shown_;
};

}  // namespace host
