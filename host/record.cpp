/*
 * Turns a run of the simulated PC into a video, with one encoder frame for each retrace and a
 * sound track cut to the same length. RecordSession starts the encoder first and then makes the
 * Recorder, which turns each screen into palette indexes and gathers the card's samples until the
 * end. When no key times are given, SceneEndKey counts presented frames and supplies the key
 * itself, once the scroller has had time to show its texts. Finish comes last, because the length
 * of the sound follows from the final frame count.
 */
#include "host/record.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "clock/frame_clock.h"
#include "demo/content.h"
#include "demo/show.h"
#include "gfx/blit.h"
#include "gfx/font.h"
#include "host/failure.h"
#include "host/png.h"
#include "pc/pit.h"
#include "pc/wide.h"

namespace host {

namespace {

constexpr uint8_t GraphicsMode = 0x13;
constexpr int GraphicsWidth = 320;
constexpr int GraphicsHeight = 200;
constexpr int64_t NsPerSecond = 1'000'000'000;

// The card's samples are placed on the video's time line: video time 0 is the start of retrace 0.
const int64_t VideoOriginNs = pc::vga::RetraceStartNs(0);

// Retraces per main-scene frame: the frame clock ticks every 16,699 / 1,193,182 s.
double RetracesPerSceneFrame() {
  // Seconds per scene frame times video frames per second. The result is usually not whole, so
  // callers scale a whole count of frames first and round once.
  return double{frameclock::FrameDivisor} * FrameRateNum / (double{pc::pit::InputClockHz} * FrameRateDen);
}

// Rounds to the nearest second and treats negative time as zero: 75.4 gives 1:15. Minutes are not
// split into hours, so 3600 gives 60:00.
std::string Clock(double seconds) {
  auto s = static_cast<long long>(std::llround(std::max(seconds, 0.0)));
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

}  // namespace

// Works from the total frame count and multiplies before dividing, so the rounding down happens
// once and loses less than one sample however long the video is.
uint64_t SoundSamplesForFrames(uint64_t frames) {
  return frames * (uint64_t{FrameRateDen} * SoundRateHz) / FrameRateNum;
}

uint32_t ScrollTextsOnceFrames() {
  constexpr uint32_t FramesPerCharacter = (gfx::LargeCellWidth - 1) / demo::ScrollerSpeed;
  constexpr uint32_t FramesPerPause = demo::PauseFrames - 1;  // the frame the count reaches 80 moves on
  constexpr uint32_t CrossingFrames = gfx::ScreenWidth / demo::ScrollerSpeed;
  uint32_t characters = 0, pauses = 0;
  // Kept from one text to the next, so a marker that ends one text and another that opens the next
  // still count as one pause. Any other character, even one without a glyph, ends the pause.
  bool in_pause = false;
  for (const PString& text : demo::ScrollTexts) {
    for (unsigned n = 1; n + 1 <= text.Length; ++n) {  // the last character is never fed
      uint8_t ch = gfx::UpperCase(text.At(n));
      if (ch == demo::PauseMarker) {
        if (!in_pause) ++pauses;  // markers in a row give one pause
        in_pause = true;
        continue;
      }
      in_pause = false;
      if (ch >= gfx::FirstGlyph && ch <= gfx::LastGlyph) ++characters;  // others are stepped over
    }
  }
  return FramesPerCharacter * characters + FramesPerPause * pauses + CrossingFrames;
}

// Recorder.

Recorder::Recorder(VideoEncoder& encoder, int width, int height, const CursorTracker& cursor)
    : encoder_(encoder),
      width_(width),
      height_(height),
      cursor_(cursor),
      graphics_columns_(NearestMap(GraphicsWidth, width)),
      graphics_rows_(NearestMap(GraphicsHeight, height)),
      text_columns_(NearestMap(TextWidth, width)),
      text_rows_(NearestMap(TextHeight, height)),
      frame_(size_t(width) * size_t(height) + FramePaletteBytes) {}

// Gathers all that decides the picture into one byte string and compares it with that of the last
// change, so an unchanged screen skips capture and conversion. The mode comes first, so the two
// layouts cannot be taken for each other. The text branch compares the sixteen text colours rather
// than the whole DAC, so a change to an entry they do not use costs nothing.
bool Recorder::ScreenChanged(const pc::VideoState& vga) {
  looking_.clear();
  looking_.push_back(vga.Mode);
  if (vga.Mode == GraphicsMode) {
    looking_.insert(looking_.end(), vga.Graphics, vga.Graphics + GraphicsWidth * GraphicsHeight);
    looking_.insert(looking_.end(), vga.Dac, vga.Dac + 256 * 3);
  } else {
    const TextCursor& c = cursor_.Cursor();
    uint8_t colours[16 * 3];
    TextColours(vga.Dac, colours);
    looking_.insert(looking_.end(), vga.Text, vga.Text + TextColumns * TextRows * 2);
    looking_.insert(looking_.end(), {c.Column, c.Row, c.StartLine, c.EndLine});
    looking_.insert(looking_.end(), colours, colours + sizeof colours);
  }
  if (looking_ == seen_) return false;
  // The swap keeps both buffers' memory for the next retrace; the old contents are cleared there.
  seen_.swap(looking_);
  return true;
}

// Fills the frame as width x height palette indexes followed by 256 four-byte colours. The width
// of the captured image selects the graphics or text maps, so CaptureScreen must have filled the
// image first.
void Recorder::Convert() {
  bool graphics = image_.Width == GraphicsWidth;
  const std::vector<uint16_t>& columns = graphics ? graphics_columns_ : text_columns_;
  const std::vector<uint16_t>& rows = graphics ? graphics_rows_ : text_rows_;
  const auto row_bytes = size_t(width_);
  for (int y = 0; y < height_; ++y) {
    uint8_t* out = frame_.data() + row_bytes * size_t(y);
    // The test for y > 0 keeps the look back inside the map. When the output is twice the source
    // height, every second row is such a copy.
    if (y > 0 && rows[size_t(y)] == rows[size_t(y) - 1]) {  // a repeated source row
      std::memcpy(out, out - row_bytes, row_bytes);
      continue;
    }
    const uint8_t* source = image_.Pixels.data() + size_t(rows[size_t(y)]) * size_t(image_.Width);
    for (int x = 0; x < width_; ++x) out[x] = source[columns[size_t(x)]];
  }
  uint8_t* palette = frame_.data() + row_bytes * size_t(height_);
  for (int i = 0; i < 256; ++i) {
    // The first and third colour components change places and a full fourth byte is added: DAC
    // bytes 15, 16 and 17 of entry 5 land at palette bytes 22, 21 and 20.
    palette[i * 4 + 0] = DacTo8Bit(image_.Palette[i * 3 + 2]);
    palette[i * 4 + 1] = DacTo8Bit(image_.Palette[i * 3 + 1]);
    palette[i * 4 + 2] = DacTo8Bit(image_.Palette[i * 3 + 0]);
    palette[i * 4 + 3] = 0xFF;
  }
}

void Recorder::Retrace(uint64_t, int64_t, const pc::VideoState& vga) {
  if (failed_) return;
  if (ScreenChanged(vga)) {
    CaptureScreen(vga, cursor_.Cursor(), image_);
    Convert();
  }
  // Written even when the screen is unchanged, since the video needs a frame per retrace; the
  // buffer still holds the last picture. Only accepted frames are counted, and the sound is cut to
  // that count.
  if (!encoder_.WriteFrame(frame_.data(), frame_.size())) {
    failed_ = true;
    Fail(std::string("mode13: --record: the encoder '") + FfmpegEncoder::Program + "' stopped taking frames");
    return;
  }
  ++frames_;
}

void Recorder::Samples(int64_t start_ns, uint32_t rate_hz, const uint8_t* samples, uint32_t count) {
  timeline_.AddBatch(start_ns - VideoOriginNs, rate_hz, samples, count, sound_);
}

// Rounds the video's length up to a whole nanosecond, in 128 bits because the product grows with
// the frame count. The resize then sets the exact sample count, cutting any excess or holding the
// last level; with no sound at all it fills with 0x80, the midpoint of unsigned 8-bit samples.
const std::vector<uint8_t>& Recorder::FinishSound() {
  auto duration_ns = static_cast<int64_t>(
      (pc::Uint128{frames_} * FrameRateDen * NsPerSecond + FrameRateNum - 1) / FrameRateNum);
  timeline_.Finish(duration_ns, sound_);
  uint8_t hold = sound_.empty() ? uint8_t{0x80} : sound_.back();
  sound_.resize(SoundSamplesForFrames(frames_), hold);
  return sound_;
}

// SceneEndKey.

bool SceneEndKey::Next(int64_t, uint16_t& key) {
  // Counts presented frames rather than time, so the key comes at the same point of the show on
  // every run. It is given once.
  if (sent_ || !show_ || presented_ < uint64_t{demo::WaveInFrames} + main_frames_) return false;
  sent_ = true;
  key = ScriptedKey;
  return true;
}

// The first switch to mode 13h marks the start of the show; later ones leave the start as it was.
void SceneEndKey::ModeSet(uint8_t mode) {
  if (mode != GraphicsMode || show_) return;
  show_ = true;
  show_start_ = retraces_;
}

void SceneEndKey::FramePresented(int64_t, const pc::VideoState&) {
  if (show_) ++presented_;
}

// An estimate for the progress bar; Next does not use it. Until the show starts, the current
// retrace stands in for its start, so the estimate moves forward with the run. Wave-in frames
// count as one retrace each, main-scene frames by their longer or shorter clock period.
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
  // Width and height fall back separately: a size left at 0 takes the default for a lossless or
  // ordinary file.
  settings.Width = options.RecordWidth ? int(options.RecordWidth) : options.RecordLossless ? MasterWidth : DefaultRecordWidth;
  settings.Height =
      options.RecordHeight ? int(options.RecordHeight) : options.RecordLossless ? MasterHeight : DefaultRecordHeight;
  settings.FrameRateNum = FrameRateNum;
  settings.FrameRateDen = FrameRateDen;
  std::tie(settings.AspectX, settings.AspectY) = PixelAspect(settings.Width, settings.Height);
  settings.SoundRateHz = SoundRateHz;
  // Checked before the encoder starts, so a file name it cannot serve is refused without starting
  // anything.
  if (ContainerFor(path_, settings.Lossless).empty()) {
    error = settings.Lossless ? "--record-lossless writes NUT or Matroska: name the file .nut or .mkv, not '" + path_ + "'"
                              : "--record: name the file .mp4, .mov, .nut or .mkv, not '" + path_ + "'";
    return false;
  }
  if (!encoder_.Start(settings, error)) {
    error = "--record: " + error;
    return false;
  }
  recorder_ = std::make_unique<Recorder>(encoder_, settings.Width, settings.Height, cursor);
  // Without key times the session makes its own key. Otherwise the earliest time is kept for the
  // progress estimate: 2.5 and 1.25 give 1,250,000,000 ns. The list is not empty in that branch,
  // so the minimum exists.
  if (options.KeyAtSeconds.empty())
    scene_key_ = std::make_unique<SceneEndKey>(ScrollTextsOnceFrames());
  else
    first_key_ns_ = std::llround(*std::min_element(options.KeyAtSeconds.begin(), options.KeyAtSeconds.end()) * 1e9);
  terminal_ = isatty(STDERR_FILENO);
  started_ = shown_ = std::chrono::steady_clock::now();
  return true;
}

// Call after Start, which decides the source. The scene key remains owned by the session, so the
// session must outlive the machine's use of it.
pc::KeySource* RecordSession::Keys(Keyboard& scripted) {
  if (scene_key_) return scene_key_.get();
  return &scripted;
}

void RecordSession::ModeSet(uint8_t mode) {
  if (scene_key_) scene_key_->ModeSet(mode);
}

// The progress line is redrawn at most every 100 ms, and not at all when stderr is not a terminal.
void RecordSession::Retrace(uint64_t index, int64_t now_ns, const pc::VideoState& vga) {
  if (scene_key_) scene_key_->Retrace(index, now_ns, vga);
  recorder_->Retrace(index, now_ns, vga);
  if (terminal_ && std::chrono::steady_clock::now() - shown_ >= std::chrono::milliseconds(100)) ShowProgress(false);
}

void RecordSession::FramePresented(int64_t now_ns, const pc::VideoState& vga) {
  if (scene_key_) scene_key_->FramePresented(now_ns, vga);
}

// The larger of the plan and the frames already done, so that planned minus done cannot wrap below
// zero and the bar cannot overfill when the show runs past its estimate.
uint64_t RecordSession::PlannedFrames() const {
  uint64_t key_frame = scene_key_ ? scene_key_->ExpectedKeyFrame()
                                  : static_cast<uint64_t>((pc::Uint128(std::max<int64_t>(first_key_ns_, 0)) *
                                                           FrameRateNum) / (uint64_t{FrameRateDen} * NsPerSecond));
  return std::max(key_frame + FramesAfterKey, recorder_->Frames());
}

void RecordSession::ShowProgress(bool final_line) {
  shown_ = std::chrono::steady_clock::now();
  double elapsed = std::chrono::duration<double>(shown_ - started_).count();
  uint64_t done = recorder_->Frames();
  if (final_line) {
    double show_seconds = double(done) * FrameRateDen / FrameRateNum;
    std::fprintf(stderr, "%smode13: recorded '%s': %llu frames, %.2f s of show, in %.1f s (%.1f x real time)\n",
                 terminal_ ? "\r\x1b[K" : "", path_.c_str(), static_cast<unsigned long long>(done), show_seconds,
                 elapsed, elapsed > 0 ? show_seconds / elapsed : 0.0);
    return;
  }
  uint64_t planned = PlannedFrames();
  constexpr int BarWidth = 30;
  // With 1,500 of 6,000 frames done, 7.5 is cut to 7 marks and 23 dashes follow. If that took 10
  // s, the time left is 10 x 4,500 / 1,500 = 30 s.
  int filled = int(double(done) / double(planned) * BarWidth);
  std::string bar = std::string(size_t(filled), '#') + std::string(size_t(BarWidth - filled), '-');
  double left = done > 0 ? elapsed * double(planned - done) / double(done) : 0.0;
  std::fprintf(stderr, "\rmode13: recording [%s] %llu / %llu frames, %s left\x1b[K", bar.c_str(),
               static_cast<unsigned long long>(done), static_cast<unsigned long long>(planned), Clock(left).c_str());
  std::fflush(stderr);
}

// Exit codes 0 and 1 both keep the recording, and 1 is passed on unchanged. A failed encoder turns
// either into 2, while a code from a run cut short is returned as it is.
int RecordSession::Finish(int exit_code) {
  bool ran_out = exit_code == 0 || exit_code == 1;  // the program ended by itself
  if (!ran_out || recorder_->Failed()) {
    encoder_.Abort();
    if (terminal_) std::fputs("\r\x1b[K", stderr);
    std::fprintf(stderr, "mode13: recording stopped; nothing was written to '%s'\n", path_.c_str());
    return exit_code == 0 || exit_code == 1 ? 2 : exit_code;
  }
  if (terminal_) std::fputs("\r\x1b[Kmode13: adding the sound track...", stderr);
  std::string error;
  // FinishSound runs before the encoder's Finish, and no more frames may follow it, as it fixes
  // the sound's length from the count so far.
  if (!encoder_.Finish(recorder_->FinishSound(), error)) {
    if (terminal_) std::fputs("\r\x1b[K", stderr);
    std::fprintf(stderr, "mode13: --record: %s; nothing was written to '%s'\n", error.c_str(), path_.c_str());
    return 2;
  }
  ShowProgress(true);
  return exit_code;
}

}  // namespace host
