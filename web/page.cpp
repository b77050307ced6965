// SPDX-License-Identifier: MIT
// mode13 in a web page: the intro and the simulated PC compiled to WebAssembly, with this host in
// place of the native window. The page's script (index.html) starts main() with the URL's
// parameters as a command line (?card=pro -> --card pro, ?key-at=20 -> --key-at 20, ?golden ->
// --headless --key-at 60), parsed by the native host's own option parser.
//
// The program runs on the page's thread. Where the machine waits (the frame tick, the console's
// delays, the key wait: Halt and busy waits, which call the host pump) and its virtual time has
// got ahead of the page's clock, the pump draws the latest screen and yields to the browser until
// the next display refresh (requestAnimationFrame), through Asyncify; see docs/web.md.
//
// ?golden runs the suite's golden run without pacing and without yielding, and writes its digest
// into <pre id="digest">.

#include <emscripten.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "demo/program.h"
#include "digest/digest.h"
#include "frontend/bios_keys.h"
#include "frontend/drift_follower.h"
#include "frontend/kept_screen.h"
#include "frontend/options.h"
#include "frontend/run_setup.h"
#include "frontend/text_screen.h"
#include "pc/machine.h"
#include "pc/sb_card.h"
#include "pc/vga.h"
#include "web/page_keys.h"
#include "web/resampler.h"

// The page's side (index.html): show a picture, queue sound, say how the run ended.
EM_JS(void, PageShow, (const uint8_t* rgba, int width, int height),
      { Module.mode13Show(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height); });
EM_JS(int, PageAudioRate, (), { return Module.mode13AudioRate ? Module.mode13AudioRate() : 0; });
EM_JS(double, PageAudioQueuedMs, (), { return Module.mode13AudioQueuedMs(); });
EM_JS(void, PageAudio, (const float* samples, int count),
      { Module.mode13Audio(HEAPF32.subarray(samples >> 2, (samples >> 2) + count)); });
EM_JS(void, PageEnded, (int code, const char* message), { Module.mode13Ended(code, UTF8ToString(message)); });
EM_JS(void, PageDigest, (const char* text, double run_ms), { Module.mode13Digest(UTF8ToString(text), run_ms); });
// The speaker level the page starts at (minus infinity: muted), the level an unmute returns to,
// and the range of the volume keys, as the native speakers have them.
EM_JS(void, PageSpeakerLevel, (double db, double unmuted_db, double min_db, double max_db),
      { Module.mode13SpeakerLevel(db, unmuted_db, min_db, max_db); });
// Where the show is: its virtual time, shown on the page's canvas as data-show-ms.
EM_JS(void, PageShowTime, (double virtual_ms), { Module.mode13ShowTime(virtual_ms); });
// Resumes at the display's next refresh (hidden or paused, once the show may go on); answers
// the time the show stood still meanwhile (ms).
EM_ASYNC_JS(double, WaitForRefresh, (), { return await Module.mode13WaitForRefresh(); });

namespace web {

namespace {

constexpr int Width = 320;
constexpr int Height = 200;
// How far virtual time may run ahead of the page's clock before the machine yields, how long it
// may run without yielding when it is behind, and how far behind it may fall before the lost time
// is written off (a stalled page). The time a hidden tab or a pause held it is written off
// exactly, however short: the show resumes where it was.
constexpr double MaxLeadMs = 2;
constexpr double MaxRunMs = 30;
constexpr double MaxLagMs = 250;
constexpr uint32_t AudioChunkSamples = 512;  // sound goes to the page in chunks of this many
// The worklet's queue is held near QueueTargetMs (its 60 ms prefill and a chunk) by trimming the
// resampler's ratio (frontend/drift_follower.h).
constexpr double QueueTargetMs = 70;

// The page host: the latest screen at each retrace, drawn at the display's refresh; pacing; sound.
class Page final : public pc::VideoSink, public pc::HostPump, public pc::AudioSink {
 public:
  explicit Page(const host::CursorTracker& cursor) : cursor_(cursor) {
    uint32_t rate = static_cast<uint32_t>(PageAudioRate());
    if (rate > 0) resampler_ = std::make_unique<Resampler>(rate);
    rate_hz_ = rate;
  }

  void ModeSet(uint8_t) override {}
  void FramePresented(int64_t, const pc::VideoState&) override {}
  void Retrace(uint64_t, int64_t, const pc::VideoState& vga) override { TakeScreen(vga); }
  void Pump(int64_t now_ns) override;
  void LineOut(uint64_t first, uint32_t rate_hz, const float* samples, uint32_t count) override;
  // The program has ended: the screen as it left it stays on the page (its last words came
  // after the last retrace, a fatal stop's message among them).
  void Finish() {
    TakeScreen(pc::vga::State());
    Draw();
  }

 private:
  void TakeScreen(const pc::VideoState& vga);
  void Draw();

  const host::CursorTracker& cursor_;
  double origin_ms_ = emscripten_get_now();  // the page's clock at virtual time 0
  double last_yield_ms_ = origin_ms_;
  bool changed_ = false;
  std::unique_ptr<host::KeptScreen> screen_ = std::make_unique<host::KeptScreen>();
  std::vector<uint8_t> text_indices_ = std::vector<uint8_t>(size_t{host::TextWidth} * host::TextHeight);
  std::vector<uint8_t> rgba_ = std::vector<uint8_t>(size_t{host::TextWidth} * host::TextHeight * 4);
  void FollowDrift(double batch_seconds);

  std::unique_ptr<Resampler> resampler_;
  uint32_t rate_hz_ = 0;  // the audio context's
  std::vector<float> sound_;
  host::DriftFollower drift_{QueueTargetMs, Resampler::MaxCorrection};
};

// Keeps the screen of this retrace when it differs from the one kept.
void Page::TakeScreen(const pc::VideoState& vga) {
  if (host::KeepScreen(vga, cursor_.Cursor(), *screen_)) changed_ = true;
}

// The kept screen through the DAC into RGBA, to the canvas: 320 x 200 in mode 13h, the 720 x 400
// text screen otherwise (the page scales either to 4:3).
void Page::Draw() {
  if (!changed_) return;
  changed_ = false;
  const host::KeptScreen& s = *screen_;
  uint8_t colours[256][4];
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) colours[i][c] = pc::vga::DacTo8Bit(s.Dac[i * 3 + c]);
    colours[i][3] = 0xFF;
  }
  const uint8_t* indices = s.Pixels;
  int width = Width, height = Height;
  if (!s.Graphics) {
    host::RenderTextScreen(s.Text, s.Cursor, text_indices_.data());
    for (int c = 15; c >= 0; --c) std::memcpy(colours[c], colours[host::AttributePalette[c]], 4);
    indices = text_indices_.data();
    width = host::TextWidth;
    height = host::TextHeight;
  }
  size_t n = size_t(width) * size_t(height);
  for (size_t i = 0; i < n; ++i) std::memcpy(&rgba_[i * 4], colours[indices[i]], 4);
  PageShow(rgba_.data(), width, height);
}

// Real-time pacing against the page's clock (performance.now()).
void Page::Pump(int64_t now_ns) {
  double now_ms = emscripten_get_now();
  double due_ms = origin_ms_ + double(now_ns) / 1e6;  // the page's time that matches virtual now
  if (now_ms - due_ms > MaxLagMs) origin_ms_ += now_ms - due_ms;
  if (due_ms - now_ms <= MaxLeadMs && now_ms - last_yield_ms_ < MaxRunMs) return;
  do {
    Draw();
    PageShowTime(double(now_ns) / 1e6);
    origin_ms_ += WaitForRefresh();  // the time the tab was hidden or the show paused
    now_ms = emscripten_get_now();
    last_yield_ms_ = now_ms;
    due_ms = origin_ms_ + double(now_ns) / 1e6;
    if (now_ms - due_ms > MaxLagMs) {  // the page stalled: no catching up
      origin_ms_ += now_ms - due_ms;
      due_ms = now_ms;
    }
  } while (due_ms - now_ms > MaxLeadMs);
}

// The card's line output (float mono at its analog stage's rate) goes to the page at the audio
// context's rate, in chunks.
void Page::LineOut(uint64_t, uint32_t rate_hz, const float* samples, uint32_t count) {
  if (!resampler_) return;
  resampler_->Push(rate_hz, samples, count, sound_);
  if (sound_.size() < AudioChunkSamples) return;
  PageAudio(sound_.data(), static_cast<int>(sound_.size()));
  const double batch_seconds = double(sound_.size()) / rate_hz_;
  sound_.clear();
  FollowDrift(batch_seconds);
}

// The worklet's queue after a chunk of `batch_seconds` sets the ratio's trim.
void Page::FollowDrift(double batch_seconds) {
  double queued_ms = PageAudioQueuedMs();
  if (queued_ms < 0) {  // not playing (yet, or held): start afresh
    drift_.Restart();
    return;
  }
  resampler_->SetCorrection(drift_.Follow(queued_ms, batch_seconds));
}

// The running show's key source, for the keys the page sends (mode13_key).
PageKeys* g_keys = nullptr;

// The golden run (or any --headless one): deterministic, unpaced, its digest into the page.
int RunDeterministic(const host::Options& options) {
  digest::Digests digests(host::PartOfShow);
  PageKeys page_keys(host::ScriptedKeyTimes(options), /*live=*/false);
  pc::MachineConfig config;
  config.ConventionalFreeKiB = options.MemoryKiB;
  config.Card = host::CardFromOptions(options);
  config.Video = &digests;
  config.Audio = &digests;
  config.Keys = &page_keys;
  double start_ms = emscripten_get_now();
  pc::Boot(config);
  pc::SetCommandTail(options.CommandTail.c_str());
  int code = pc::RunProgram(demo::Main);
  pc::sb::Flush();
  double run_ms = emscripten_get_now() - start_ms;
  PageDigest(digests.Text(host::FactsOfRun(options, /*real_time=*/false)).c_str(), run_ms);
  return code;
}

int RunPaced(const host::Options& options) {
  PageKeys page_keys(host::ScriptedKeyTimes(options), /*live=*/true);
  host::CursorTracker cursor;
  Page page(cursor);
  PageSpeakerLevel(host::SpeakerLevelDb(options), host::UnmutedSpeakerDb(options), host::MinVolumeDb,
                   host::MaxVolumeDb);
  g_keys = &page_keys;
  pc::MachineConfig config;
  config.ConventionalFreeKiB = options.MemoryKiB;
  config.Card = host::CardFromOptions(options);
  config.Video = &page;
  config.Audio = &page;
  config.Text = &cursor;
  config.Keys = &page_keys;
  config.Pump = &page;
  pc::Boot(config);
  pc::SetCommandTail(options.CommandTail.c_str());
  int code = pc::RunProgram(demo::Main);
  page.Finish();
  g_keys = nullptr;
  return code;
}

}  // namespace

}  // namespace web

// A key pressed in the page: its USB HID usage, its unshifted character and the modifiers (the
// bits of frontend/bios_keys.h). 1 when it went to the BIOS buffer.
extern "C" EMSCRIPTEN_KEEPALIVE int mode13_key(int usage, int character, int modifiers) {
  uint16_t word = 0;
  if (!web::g_keys || !host::BiosKeyWord(usage, character, static_cast<uint16_t>(modifiers), word)) return 0;
  web::g_keys->Push(word);
  return 1;
}

int main(int argc, char** argv) {
  host::Options options;
  std::string error;
  if (!host::ParseOptions(argc, argv, options, error)) {
    PageEnded(2, ("mode13: " + error).c_str());
    return 2;
  }
  int code = options.Headless ? web::RunDeterministic(options) : web::RunPaced(options);
  PageEnded(code, "");
  return code;
}
