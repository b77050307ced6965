// SPDX-License-Identifier: MIT
#include "capture/record.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "capture/png.h"
#include "clock/frame_clock.h"
#include "demo/program.h"
#include "demo/show.h"
#include "pc/pit.h"
#include "pc/wide.h"
#include "process/failure.h"
#include "process/signals.h"
#include "process/terminal.h"

namespace host {

namespace {

// Records a run as video frames with a sound track of the same length. RecordSession settles the
// options, starts the GIF or the ffmpeg encoder and passes the VGA's events to SceneEndKey, which
// times the closing key, and to Recorder. At a retrace, Recorder captures and scales the screen
// when KeepScreen asks for it, then hands a frame to the encoder if one is due. Sound arrives
// separately and is resampled, scaled and limited into a buffer. Finish comes last, because the
// sound can be cut to length only when the number of frames is known.
constexpr uint8_t GraphicsMode = 0x13;
constexpr int GraphicsWidth = 320;
constexpr int GraphicsHeight = 200;
constexpr int64_t NsPerSecond = 1'000'000'000;

// The card's samples are placed on the video's time line: video time 0 is the start of retrace 0.
const int64_t VideoOriginNs = pc::vga::RetraceStartNs(0);

// Retraces per main-scene frame: the frame clock ticks every 16,699 / 1,193,182 s.
double RetracesPerSceneFrame() {
  // About 0.981: a scene frame lasts 13.995 ms and a retrace 14.268 ms.
  return double{frameclock::FrameDivisor} * FrameRateNum / (double{pc::pit::InputClockHz} * FrameRateDen);
}

std::string Clock(double seconds) {
  auto s = static_cast<long long>(std::llround(std::max(seconds, 0.0)));
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

}  // namespace

// A frame is worth about 684.87 samples, so 1, 2 and 3 frames give 684, 1369 and 2054. Adding up a
// rounded length per frame would drift instead.
uint64_t SoundSamplesForFrames(uint64_t frames) {
  return frames * (uint64_t{FrameRateDen} * SoundRateHz) / FrameRateNum;
}

// At 60 frames a second each frame has exactly 800 samples, at 30 it has 1600.
uint64_t SoundSamplesForFrames(uint64_t frames, uint32_t fps) {
  return fps == 0 ? SoundSamplesForFrames(frames) : frames * SoundRateHz / fps;
}

uint64_t FramesForRetraces(uint64_t retraces, uint32_t fps) {
  if (fps == 0) return retraces;
  // Frame k begins at k / fps s, retrace n at n x FrameRateDen / FrameRateNum s: the frames
  // with k x FrameRateNum < retraces x FrameRateDen x fps.
  uint64_t scaled = retraces * FrameRateDen * fps;
  // Rounds up, as a frame that begins inside the span counts. At 60 frames a second six retraces
  // span 5.14 frames and give 6; seven span 5.99 and still give 6, so the seventh writes none.
  return (scaled + FrameRateNum - 1) / FrameRateNum;
}

// Recorder.

// Each source column fills a run of delivery columns (the map only moves forward); a row is
// expanded with one or two 8-byte stores per source pixel, each overwritten by the next run.
constexpr int RowSlack = 16;

// Runs is counted from the column map, so its sum is the delivery width. 320 columns onto 1600
// give a uniform run of 5. 720 onto 640 leave at least 80 columns with a run of 0, so UniformRun
// is 0 there. A run is held in a byte and must stay below 256.
Recorder::Scaling Recorder::MakeScaling(int from_width, int from_height, int to_width, int to_height) {
  Scaling s;
  s.Columns = NearestMap(from_width, to_width);
  s.Rows = NearestMap(from_height, to_height);
  s.Runs.assign(size_t(from_width), 0);
  int longest = 0;
  for (uint16_t column : s.Columns) longest = std::max(longest, int(++s.Runs[column]));
  s.LongestRun = longest;
  bool uniform = std::all_of(s.Runs.begin(), s.Runs.end(), [&](uint8_t run) { return run == longest; });
  s.UniformRun = uniform ? longest : 0;
  return s;
}

// rows_ is sized from row_stride_, which therefore has to stay declared before it. The buffer
// holds the taller of the two screens, so one allocation serves both. The speaker level becomes a
// factor: 0 dB is 1, -20 dB is 0.1.
Recorder::Recorder(VideoEncoder& encoder, int width, int height, const CursorTracker& cursor, double speaker_db,
                   uint32_t fps, Look look)
    : encoder_(encoder),
      width_(width),
      height_(height),
      cursor_(cursor),
      graphics_(MakeScaling(GraphicsWidth, GraphicsHeight, width, height)),
      text_(MakeScaling(TextWidth, TextHeight, width, height)),
      row_stride_(size_t(width) + RowSlack),
      rows_(row_stride_ * size_t(std::max(GraphicsHeight, TextHeight))),
      row_pointers_(size_t(height)),
      fps_(fps),
      look_(look),
      speaker_gain_(static_cast<float>(std::pow(10.0, speaker_db / 20))) {}

// Multiplying by Spread copies the pixel into all eight bytes of a word: 0x2A becomes
// 0x2A2A2A2A2A2A2A2A. The columns must be done left to right, since each store spills over the
// following runs and the next store corrects it. The last spill lands in the row's slack; even a
// last column with a run of 0, whose store begins at the row's end, stays within those 16 bytes.
void Recorder::ExpandRow(const uint8_t* source, const Scaling& scaling, uint8_t* out) const {
  constexpr uint64_t Spread = 0x0101010101010101ull;
  // Locals: the stores through `out` may alias anything, so nothing is re-read from the tables.
  const uint8_t* runs = scaling.Runs.data();
  const size_t from = scaling.Runs.size();
  if (scaling.UniformRun > 0 && scaling.UniformRun <= 8) {  // whole factors: a fixed stride
    const size_t step = size_t(scaling.UniformRun);
    for (size_t x = 0; x < from; ++x) {
      uint64_t word = Spread * source[x];
      std::memcpy(out + x * step, &word, 8);
    }
  } else if (scaling.LongestRun <= 8) {
    // With runs of 2 and 3, the second store begins at byte 2 and the third at byte 5. A run of 0
    // leaves `out` in place, so the next column overwrites the pixel entirely.
    for (size_t x = 0; x < from; ++x) {
      uint64_t word = Spread * source[x];
      std::memcpy(out, &word, 8);
      out += runs[x];
    }
  } else if (scaling.LongestRun <= RowSlack) {
    // At the master's width of 2880 a graphics pixel is 9 wide, one more than a single store
    // covers.
    for (size_t x = 0; x < from; ++x) {
      uint64_t word = Spread * source[x];
      std::memcpy(out, &word, 8);
      std::memcpy(out + 8, &word, 8);
      out += runs[x];
    }
  } else {
    const uint16_t* columns = scaling.Columns.data();
    // Runs above 16 would outgrow both the two stores and the slack, so each delivery pixel is
    // looked up.
    for (int x = 0; x < width_; ++x) out[x] = source[columns[x]];
  }
}

// Needs image_ freshly captured. A source row is expanded once, and the delivery rows that repeat
// it share a pointer: at 1200 lines, six pointers for each graphics row. Comparing with the last
// row expanded is enough because the row map only moves forward.
void Recorder::Convert() {
  const Scaling& scaling = image_.Width == GraphicsWidth ? graphics_ : text_;
  int expanded = -1;
  for (int y = 0; y < height_; ++y) {
    int source_row = scaling.Rows[size_t(y)];
    uint8_t* row = rows_.data() + row_stride_ * size_t(source_row);
    if (source_row != expanded) {  // a repeated row is the same row
      ExpandRow(image_.Pixels.data() + size_t(source_row) * size_t(image_.Width), scaling, row);
      expanded = source_row;
    }
    row_pointers_[size_t(y)] = row;
  }
  for (int i = 0; i < 256; ++i) {
    // The DAC's entries are red, green, blue; the frame's palette is blue, green, red, alpha,
    // hence the crossed offsets.
    palette_[i * 4 + 0] = pc::vga::DacTo8Bit(image_.Palette[i * 3 + 2]);
    palette_[i * 4 + 1] = pc::vga::DacTo8Bit(image_.Palette[i * 3 + 1]);
    palette_[i * 4 + 2] = pc::vga::DacTo8Bit(image_.Palette[i * 3 + 0]);
    palette_[i * 4 + 3] = 0xFF;
  }
  if (look_ == Look::Sharp) return;
  uint32_t colours[256];
  for (int i = 0; i < 256; ++i)
    colours[i] = uint32_t{palette_[i * 4 + 2]} << 16 | uint32_t{palette_[i * 4 + 1]} << 8 | palette_[i * 4];
  // The renderer is set up again only when a size changes, as when the program goes from the text
  // screen to graphics.
  if (!look_renderer_.ConfiguredFor(look_, image_.Width, image_.Height, width_, height_))
    look_renderer_.Configure(look_, image_.Width, image_.Height, width_, height_);
  look_pixels_.resize(size_t(width_) * size_t(height_));
  look_renderer_.Draw(image_.Pixels.data(), colours, reinterpret_cast<uint8_t*>(look_pixels_.data()),
                      size_t(width_) * 4);
}

// The capture comes before the test for a due frame, so a change seen at a retrace without a frame
// is still in the picture that the next frame shows. An unchanged screen reuses the rows and
// palette already converted.
void Recorder::Retrace(uint64_t, int64_t, const pc::VideoState& vga) {
  if (failed_) return;
  ++retraces_;
  if (KeepScreen(vga, cursor_.Cursor(), *seen_)) {
    CaptureScreen(vga, cursor_.Cursor(), image_);
    Convert();
  }
  // At a rate below the VGA's some retraces begin no frame (never more than one).
  if (frames_ >= FramesForRetraces(retraces_, fps_)) return;
  DeliveryFrame frame{width_, height_, row_pointers_.data(), palette_};
  if (look_ != Look::Sharp) frame.Pixels = look_pixels_.data();
  if (!encoder_.WriteFrame(frame)) {
    // From here on retraces are ignored, and RecordSession::Finish discards the file.
    failed_ = true;
    if (PendingSignal()) return;  // the signal ends the run, with its own exit code
    std::string why = encoder_.Failure();
    Fail("mode13: --record: " +
         (why.empty() ? std::string("the encoder '") + FfmpegEncoder::Program + "' stopped taking frames" : why));
    return;
  }
  ++frames_;
}

// The gain comes before the limiter, so that the limiter works on the level actually recorded.
// Clearing the batch keeps the next call from adding it again.
void Recorder::TakeSound(std::vector<float>& resampled) {
  for (float s : resampled) sound_.push_back(ToPcm16(limiter_.Run(s * speaker_gain_)));
  resampled.clear();
}

void Recorder::LineOut(uint64_t first, uint32_t rate_hz, const float* samples, uint32_t count) {
  // The first batch fixes the rate for the whole run; later batches must come at the same one. The
  // skip is rounded to the nearest sample in 128 bits: an origin of 10 ms at 44,100 Hz would give
  // 441.
  if (!resampler_) {
    resampler_ = std::make_unique<LineResampler>(rate_hz, SoundRateHz);
    // The track starts at retrace 0: the line samples before it are not heard.
    line_skip_ = static_cast<uint64_t>((pc::Uint128{static_cast<uint64_t>(VideoOriginNs)} * rate_hz + NsPerSecond / 2) /
                                       NsPerSecond);
  }
  if (first + count <= line_skip_) return;
  // A batch may straddle the start of the track: with 441 to skip, one of 100 samples from 400 on
  // loses its first 41 and gives 59.
  uint32_t skip = first < line_skip_ ? static_cast<uint32_t>(line_skip_ - first) : 0;
  resampler_->Push(samples + skip, count - skip, resampled_);
  TakeSound(resampled_);
}

// To be called once, after the last retrace. The flush brings out what the resampler still holds
// before the length is set. A track that is too short is held at its last sample, which avoids a
// jump to zero.
const std::vector<int16_t>& Recorder::FinishSound() {
  if (resampler_) resampler_->Flush(resampled_);
  TakeSound(resampled_);
  // The track is as long as the frames: the end of the last frame cuts it, and a run without a
  // card (no line at all) is silent.
  sound_.resize(SoundSamplesForFrames(frames_, fps_), sound_.empty() ? int16_t{0} : sound_.back());
  return sound_;
}

// SceneEndKey.

bool SceneEndKey::Next(int64_t, uint16_t& key) {
  // The wave-in's frames are presented first, so they are added to the main scene's count. sent_
  // limits the source to a single key.
  if (sent_ || !show_ || presented_ < uint64_t{demo::WaveInFrames} + main_frames_) return false;
  sent_ = true;
  key = ScriptedKey;
  return true;
}

// Only the first switch to mode 13h starts the count; a later one must not move the start.
void SceneEndKey::ModeSet(uint8_t mode) {
  if (mode != GraphicsMode || show_) return;
  show_ = true;
  show_start_ = retraces_;
}

void SceneEndKey::FramePresented(int64_t, const pc::VideoState&) {
  if (show_) ++presented_;
}

// An estimate in retraces: the wave-in counts one per frame, the main scene about 0.981, so 1,000
// main frames add 981. Until the show starts, the count so far stands in for its start and the
// estimate moves along with it.
uint64_t SceneEndKey::ExpectedKeyFrame() const {
  uint64_t start = show_ ? show_start_ : retraces_;
  return start + demo::WaveInFrames + static_cast<uint64_t>(std::ceil(main_frames_ * RetracesPerSceneFrame()));
}

// RecordSession.

bool RecordSession::Start(const Options& options, const CursorTracker& cursor, std::string& error) {
  path_ = options.RecordPath;
  EncodeSettings settings;
  settings.Path = path_;
  settings.Lossless = options.RecordLossless;
  const std::string container = ContainerFor(path_, settings.Lossless);
  const bool gif = container == "gif";
  // A size given in the options wins, then the lossless master's, then the container's default.
  // Width and height are chosen separately, so giving one leaves the other at its default.
  settings.Width = options.RecordWidth      ? int(options.RecordWidth)
                   : options.RecordLossless ? MasterWidth
                   : gif                    ? DefaultGifWidth
                                            : DefaultRecordWidth;
  settings.Height = options.RecordHeight     ? int(options.RecordHeight)
                    : options.RecordLossless ? MasterHeight
                    : gif                    ? DefaultGifHeight
                                             : DefaultRecordHeight;
  // A GIF's frame times are hundredths of a second, and players slow down the shorter ones:
  // 30 frames a second (3 or 4 hundredths each) is the most it plays as it is.
  const uint32_t fps = gif && options.RecordFps == 0 ? 30 : options.RecordFps;
  // A rate of 0 stands for the VGA's exact fraction; any other becomes fps / 1.
  settings.FrameRateNum = fps ? fps : FrameRateNum;
  settings.FrameRateDen = fps ? 1 : FrameRateDen;
  std::tie(settings.AspectX, settings.AspectY) = PixelAspect(settings.Width, settings.Height);
  settings.SoundRateHz = SoundRateHz;
  settings.Pixels = options.PictureLook != Look::Sharp;
  if (container.empty()) {
    error = settings.Lossless
                ? "--record-lossless writes NUT or Matroska: name the file .nut or .mkv, not '" + path_ + "'"
                : "--record: name the file .mp4, .mov, .webm, .gif, .nut or .mkv, not '" + path_ + "'";
    return false;
  }
  // An unset rate has already become 30, so this refuses any other rate given, even a lower one
  // such as 25.
  if (gif && fps != 30) {
    error =
        "--record: a GIF plays at most 30 frames a second as it is (its frame times are hundredths of a "
        "second, and players slow down shorter ones): leave out --record-fps or give 30";
    return false;
  }
  if (gif && settings.Pixels) {
    error =
        "--record: a GIF has the intro's own palette in each frame, which --look's colours are not: "
        "record the look into .mp4, .webm or .mkv";
    return false;
  }
  gif_file_ = gif;
  // Only one encoder is started, and gif_file_ makes Finish close or abort the same one.
  if (gif ? !gif_.Start(path_, settings.Width, settings.Height, fps, error) : !encoder_.Start(settings, error)) {
    error = "--record: " + error;
    return false;
  }
  if (gif) std::fprintf(stderr, "mode13: --record: a GIF has no sound: the pictures alone are written\n");
  // Recorder keeps references to this member and to the cursor tracker, so both must outlive it.
  VideoEncoder& encoder = gif ? static_cast<VideoEncoder&>(gif_) : encoder_;
  recorder_ = std::make_unique<Recorder>(encoder, settings.Width, settings.Height, cursor, SpeakerLevelDb(options), fps,
                                         options.PictureLook);
  // scene_key_ stays null when keys are scripted, and the other methods go by that. The earliest
  // key's time then serves only the progress estimate.
  if (options.KeyAtSeconds.empty()) scene_key_ = std::make_unique<SceneEndKey>(demo::ScrollTextsOnceFrames());
  else first_key_ns_ = std::llround(*std::min_element(options.KeyAtSeconds.begin(), options.KeyAtSeconds.end()) * 1e9);
  terminal_ = CapsOf(STDERR_FILENO).Escapes;
  started_ = shown_ = std::chrono::steady_clock::now();
  return true;
}

// To be called after Start, which decides between the two sources. The session keeps ownership of
// its own key source.
pc::KeySource* RecordSession::Keys(Keyboard& scripted) {
  if (scene_key_) return scene_key_.get();
  return &scripted;
}

void RecordSession::ModeSet(uint8_t mode) {
  if (scene_key_) scene_key_->ModeSet(mode);
}

// Both counts are brought up to date before the progress is drawn from them. Redrawing goes by
// host time, at most about ten times a second, however fast the run is.
void RecordSession::Retrace(uint64_t index, int64_t now_ns, const pc::VideoState& vga) {
  if (scene_key_) scene_key_->Retrace(index, now_ns, vga);
  recorder_->Retrace(index, now_ns, vga);
  if (terminal_ && std::chrono::steady_clock::now() - shown_ >= std::chrono::milliseconds(100))
    ShowProgress(Progress::Running);
}

void RecordSession::FramePresented(int64_t now_ns, const pc::VideoState& vga) {
  if (scene_key_) scene_key_->FramePresented(now_ns, vga);
}

// A key at 10 s falls at retrace 700 (700.86, rounded down). Taking the larger of estimate and
// count keeps the total from falling below what is done, on which the unsigned subtraction and the
// bar's width in ShowProgress rely.
uint64_t RecordSession::PlannedFrames() const {
  uint64_t key_frame = scene_key_
                           ? scene_key_->ExpectedKeyFrame()
                           : static_cast<uint64_t>((pc::Uint128(std::max<int64_t>(first_key_ns_, 0)) * FrameRateNum) /
                                                   (uint64_t{FrameRateDen} * NsPerSecond));
  return std::max(key_frame + demo::RetracesAfterSceneEnd, recorder_->Retraces());
}

void RecordSession::ShowProgress(Progress what) {
  shown_ = std::chrono::steady_clock::now();
  double elapsed = std::chrono::duration<double>(shown_ - started_).count();
  uint64_t done = recorder_->Retraces();
  if (what == Progress::Summary) {
    // Taken from the retraces, not the frames, so it holds at any frame rate: 7,000 retraces are
    // 99.88 s.
    double show_seconds = double(done) * FrameRateDen / FrameRateNum;
    std::fprintf(stderr, "%smode13: recorded '%s': %llu frames, %.2f s of show, in %.1f s (%.1f x real time)\n",
                 terminal_ ? "\r\x1b[K" : "", path_.c_str(), static_cast<unsigned long long>(recorder_->Frames()),
                 show_seconds, elapsed, elapsed > 0 ? show_seconds / elapsed : 0.0);
    return;
  }
  uint64_t planned = what == Progress::Ended ? done : PlannedFrames();
  constexpr int BarWidth = 30;
  int filled = int(double(done) / double(planned) * BarWidth);
  std::string bar = std::string(size_t(filled), '#') + std::string(size_t(BarWidth - filled), '-');
  // Assumes the pace so far goes on: 700 of 1,400 after 20 s fills 15 of the 30 places and leaves
  // 20 s.
  double left = done > 0 ? elapsed * double(planned - done) / double(done) : 0.0;
  // The return redraws the line in place, and the escape at the end erases what a longer line left
  // behind.
  std::fprintf(stderr, "\rmode13: recording [%s] %llu / %llu frames, %s left\x1b[K", bar.c_str(),
               static_cast<unsigned long long>(done), static_cast<unsigned long long>(planned), Clock(left).c_str());
  std::fflush(stderr);
}

// A recorder failure turns exit code 0 or 1 into 2, while any other code is passed on as it is.
int RecordSession::Finish(int exit_code) {
  bool ran_out = exit_code == 0 || exit_code == 1;  // the program ended by itself
  if (!ran_out || recorder_->Failed()) {
    if (gif_file_) gif_.Abort();
    else encoder_.Abort();
    if (terminal_) std::fputs("\r\x1b[K", stderr);
    std::fprintf(stderr, "mode13: recording stopped; nothing was written to '%s'\n", path_.c_str());
    return exit_code == 0 || exit_code == 1 ? 2 : exit_code;
  }
  if (terminal_) {
    ShowProgress(Progress::Ended);  // the whole show is in: the bar full, at the count written
    if (!gif_file_) std::fputs("\nmode13: adding the sound track...", stderr);
  }
  std::string error;
  // FinishSound runs only for the ffmpeg encoder, and before its Finish, which takes the completed
  // track.
  if (gif_file_ ? !gif_.Finish(error) : !encoder_.Finish(recorder_->FinishSound(), recorder_->Frames(), error)) {
    if (terminal_) std::fputs("\r\x1b[K", stderr);
    // A signal in this last step gives its own exit code instead of the 2 of an encoder error.
    if (int s = PendingSignal()) {  // ended while the sound track was added
      std::fprintf(stderr, "mode13: recording stopped; nothing was written to '%s'\n", path_.c_str());
      return SignalExitCode(s);
    }
    std::fprintf(stderr, "mode13: --record: %s; nothing was written to '%s'\n", error.c_str(), path_.c_str());
    return 2;
  }
  ShowProgress(Progress::Summary);
  return exit_code;
}

}  // namespace host
