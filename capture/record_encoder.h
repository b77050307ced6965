// SPDX-License-Identifier: MIT
#pragma once
// The encoder behind --record: ffmpeg, an external program, started with an argument vector
// (posix_spawnp, never a shell) in its own process group, fed raw frames through a pipe.
//
// Two passes, so that the sound never has to keep pace with the pictures: the frames go to
// ffmpeg while the show runs and are encoded into a temporary video-only file; when the
// program has ended, a second ffmpeg copies that video and adds the sound track, piped in whole,
// into a second temporary file, which is renamed to the requested name once it is complete and
// on the disk.
// Both temporary files live beside the requested one (hidden names derived from it, see
// TemporaryName) and are removed on every way out; a failure leaves nothing under the requested
// name, and an older file of that name untouched; a symbolic link stays one, and what it points
// to is replaced. Every path is handed to ffmpeg as a local file (the file protocol on an
// absolute path). The recording is done only when both passes exited with status 0 and the
// finished file, read back, holds every frame sent and a sound track as long as the pictures.

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace host {

// The palette that follows each frame's pixels: 256 entries of blue, green, red and 255.
constexpr size_t FramePaletteBytes = 256 * 4;

// One frame as the encoder gets it: Height rows of Width palette indices (a row that the
// scaling repeats is the same row, stored once), then the palette; in that order they are
// ffmpeg's raw "pal8" layout. A frame drawn in a look (frontend/look.h) has no palette: its
// Height x Width pixels, 0x00RRGGBB, are in Pixels instead.
struct DeliveryFrame {
  int Width = 0;
  int Height = 0;
  const uint8_t* const* Rows = nullptr;
  const uint8_t* Palette = nullptr;  // FramePaletteBytes
  const uint32_t* Pixels = nullptr;
};

// Where the recorder's frames go.
class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  // False once the encoder has failed.
  virtual bool WriteFrame(const DeliveryFrame& frame) = 0;
  // Why it failed, in the encoder's own words (how it ended, what it said last); empty when it
  // gave no reason.
  virtual std::string Failure() const { return ""; }
};

// Takes the frames and keeps nothing: for measuring the render alone.
class NullEncoder final : public VideoEncoder {
 public:
  bool WriteFrame(const DeliveryFrame& frame) override {
    bytes_ += frame.Pixels ? size_t(frame.Width) * size_t(frame.Height) * 4
                           : size_t(frame.Width) * size_t(frame.Height) + FramePaletteBytes;
    ++frames_;
    return true;
  }
  uint64_t Frames() const { return frames_; }
  uint64_t Bytes() const { return bytes_; }

 private:
  uint64_t frames_ = 0;
  uint64_t bytes_ = 0;
};

struct EncodeSettings {
  std::string Path;  // the file to write
  int Width = 0;     // the frames' size, even numbers
  int Height = 0;
  uint32_t FrameRateNum = 0;  // frames per second, as an exact fraction
  uint32_t FrameRateDen = 1;
  int AspectX = 1;  // the frames' pixel aspect (width:height), so they show 4:3
  int AspectY = 1;
  bool Lossless = false;     // FFV1 + FLAC instead of H.264 + AAC (VP9 + Opus in WebM)
  bool Pixels = false;       // the frames come as 0x00RRGGBB pixels (a look), not indices
  uint32_t SoundRateHz = 0;  // the sound track: signed 16-bit mono at this rate
};

// A frame's palette indices as planar YUV 4:2:0 (BT.709, limited range), the colours taken
// from the frame's palette through tables made once per palette: the full-size luma plane, then
// the two chroma planes, each sample the mean of its 2 x 2 pixels. A row (or pair of rows) the
// scaling repeats is converted once and copied. Width and height are even.
class Yuv420Converter {
 public:
  // The three planes of `frame` one after another (width x height x 3 / 2 bytes).
  const std::vector<uint8_t>& Convert(const DeliveryFrame& frame);

 private:
  void Tables(const uint8_t* palette);
  uint8_t palette_[FramePaletteBytes] = {};
  bool have_tables_ = false;
  uint8_t luma_[256] = {};
  int32_t blue_[256] = {}, red_[256] = {};  // Cb and Cr, 64ths
  std::vector<uint8_t> planes_;
};

// The container for a file name, from its extension: "mp4", "mov", "nut", "matroska", "webm"
// or "gif"; empty when the extension names none of them (or a lossless file asks for another
// than NUT or Matroska). A GIF is not ffmpeg's to write: see capture/gif_encoder.h.
std::string ContainerFor(const std::string& path, bool lossless);

class FfmpegEncoder final : public VideoEncoder {
 public:
  static constexpr const char* Program = "ffmpeg";
  // Reads the finished file back to count its frames and measure its sound track.
  static constexpr const char* Prober = "ffprobe";

  FfmpegEncoder() = default;
  ~FfmpegEncoder() override;
  FfmpegEncoder(const FfmpegEncoder&) = delete;
  FfmpegEncoder& operator=(const FfmpegEncoder&) = delete;

  // Checks the target and starts the first pass; false with a one-line message.
  bool Start(const EncodeSettings& settings, std::string& error);
  bool WriteFrame(const DeliveryFrame& frame) override;
  std::string Failure() const override { return failure_; }
  // Ends the first pass, adds the sound track, checks that the file holds the `frames` frames
  // sent, and only then puts it in place; false with a message (the encoder's own last line
  // when it failed), the old file untouched. A signal meanwhile ends the encoder and fails.
  bool Finish(const std::vector<int16_t>& sound, uint64_t frames, std::string& error);
  // Stops the encoder and removes the temporary files.
  void Abort();

  // The argument vectors of the two passes (without the program name), for the given
  // temporary file names.
  static std::vector<std::string> FirstPassArguments(const EncodeSettings& settings, const std::string& video);
  static std::vector<std::string> SecondPassArguments(const EncodeSettings& settings, const std::string& video,
                                                      const std::string& output);

 private:
  bool Spawn(const std::vector<std::string>& arguments, std::string& error);
  // Writes all of the pieces to the pipe; false (and failed) when the encoder took no more.
  bool WritePieces(struct iovec* pieces, size_t count);
  // Closes the pipe and waits; true when the process ended with status 0.
  bool Wait(std::string& error);
  // The second pass's file read back by the prober (its streams, and each packet's stream,
  // time and duration) into `answer`; empty, or what went wrong.
  std::string Probe(std::string& answer) const;
  bool CheckComplete(uint64_t frames, std::string& error) const;

  EncodeSettings settings_;
  std::string target_;       // what is replaced: the requested file, or the one its link points to
  std::string video_path_;   // first pass output
  std::string output_path_;  // second pass output, renamed to settings_.Path
  pid_t pid_ = -1;
  int pipe_ = -1;
  std::vector<struct iovec> pieces_;  // a frame's rows and palette for one writev
  Yuv420Converter converter_;         // the frames of a lossy recording
  bool failed_ = false;
  std::string failure_;            // why the first pass stopped taking frames
  std::FILE* messages_ = nullptr;  // the running pass's standard error
};

}  // namespace host
