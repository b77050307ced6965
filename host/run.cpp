#include "host/run.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include "demo/program.h"
#include "digest/digest.h"
#include "host/audio.h"
#include "host/failure.h"
#include "host/frame_dump.h"
#include "host/keyboard.h"
#include "host/record.h"
#include "host/run_setup.h"
#include "host/screenshot.h"
#include "host/signals.h"
#include "host/terminal.h"
#include "host/text_screen.h"
#include "host/trace_file.h"
#include "host/wav.h"
#include "host/window.h"
#include "pc/machine.h"
#include "pc/sb_card.h"

namespace host {

namespace {

// A step of the set-up that failed; after a signal (which may have cut it short) the signal's
// exit code, without a message.
int Refuse(const std::string& message) {
  if (int s = PendingSignal()) return SignalExitCode(s);
  std::fprintf(stderr, "mode13: %s\n", message.c_str());
  return 2;
}

std::string Seconds(int64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(ns) / 1e9);
  return text;
}

// The screenshots whose time never came, on one line.
void WarnOfMissedShots(const ShotSchedule& shots, int64_t end_ns) {
  std::vector<int64_t> missed = shots.MissedNs();
  if (missed.empty()) return;
  std::string times;
  for (int64_t at : missed) times += (times.empty() ? "" : ", ") + Seconds(at);
  std::fprintf(stderr, "mode13: warning: --png-at: the show ended at %s, before %s; no screenshot was taken then\n",
               Seconds(end_ns).c_str(), times.c_str());
}

// --digest FILE: the file is created before the run, so that a path that cannot be written is
// refused at once, and written when the run has ended; false when writing failed.
bool WriteDigest(std::FILE* file, const std::string& text) {
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int Run(const Options& options) {
  ClearFailure();
  // A signal during the set-up ends the run before the show starts; what was made so far goes
  // with the objects that made it.
  if (int s = PendingSignal()) return SignalExitCode(s);
  if (!options.DumpFramesDir.empty()) {
    struct stat st {};
    if (stat(options.DumpFramesDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return Refuse("--dump-frames: '" + options.DumpFramesDir + "' is not a directory");
  }

  // A recording runs deterministically: no window, no speakers, keys only from the script.
  bool recording = !options.RecordPath.empty();
  CursorTracker cursor;
  std::unique_ptr<RecordSession> record;
  if (recording) {
    record = std::make_unique<RecordSession>();
    std::string error;
    if (!record->Start(options, cursor, error)) return Refuse(error);
  }

  Keyboard keyboard(ScriptedKeyTimes(options), /*read_stdin=*/!recording, /*has_window=*/!options.Headless && !recording);

  std::unique_ptr<Window> window;
  if (!options.Headless && !recording) {
    WindowOptions window_options;
    window_options.Scale = static_cast<int>(options.Scale);
    window_options.Fullscreen = options.Fullscreen;
    window_options.IntegerScale = options.IntegerScale;
    window_options.Vsync = options.Vsync;
    if (options.Console == "window") window_options.TextScreen = &cursor;
    window = std::make_unique<Window>(keyboard, window_options);
    std::string error;
    if (!window->Init(error))
      return Refuse("cannot open a window (" + error +
                    "). Run with --headless to run without a window, or --record FILE to render to a video.");
  }
  std::unique_ptr<FrameDump> dump;
  if (!options.DumpFramesDir.empty()) dump = std::make_unique<FrameDump>(options.DumpFramesDir);

  VideoFanout video;
  video.Add(window.get());
  video.Add(dump.get());
  video.Add(record ? record->Video() : nullptr);
  std::unique_ptr<ShotSchedule> shots;
  if (!options.PngAt.empty()) {
    std::vector<ShotSchedule::Shot> at;
    for (const Options::Screenshot& shot : options.PngAt) {
      struct stat st {};
      if (stat(shot.Directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Refuse("--png-at: '" + shot.Directory + "' is not a directory");
      at.push_back({static_cast<int64_t>(std::llround(shot.Seconds * 1e9)), shot.Directory});
    }
    shots = std::make_unique<ShotSchedule>(std::move(at), cursor);
    video.Add(shots.get());
  }

  std::unique_ptr<WavWriter> wav;
  if (!options.WavPath.empty()) {
    wav = std::make_unique<WavWriter>();
    std::string error;
    if (!wav->Open(options.WavPath, error)) return Refuse("--wav: " + error);
  }
  std::unique_ptr<TraceFile> trace;
  if (!options.TracePath.empty()) {
    trace = std::make_unique<TraceFile>();
    std::string error;
    if (!trace->Open(options.TracePath, options.TraceDevices, error)) return Refuse("--trace: " + error);
  }
  std::unique_ptr<AudioOut> speakers;
  if (!options.Headless && !recording) {  // only a show paced to the wall clock is worth hearing
    speakers = std::make_unique<AudioOut>();
    std::string error;
    if (!speakers->Open(error)) {
      std::fprintf(stderr, "mode13: no audio device (%s); the show runs without sound\n", error.c_str());
      speakers.reset();
    }
  }
  AudioFanout audio;
  audio.Add(speakers.get());
  audio.Add(wav.get());
  audio.Add(record ? record->Audio() : nullptr);
  digest::Digests digests;
  std::FILE* digest_file = nullptr;
  if (!options.DigestPath.empty()) {
    digest_file = std::fopen(options.DigestPath.c_str(), "w");
    if (!digest_file)
      return Refuse("--digest: cannot create '" + options.DigestPath + "' (" + std::strerror(errno) + ")");
    video.Add(&digests);
    audio.Add(&digests);
  }

  if (int s = PendingSignal()) return SignalExitCode(s);
  std::atexit(RestoreTerminal);
  EnterRawMode();
  TerminalText text(STDOUT_FILENO);
  TextFanout text_sinks;  // the text screens go into a recording or the window instead
  if (!recording && options.Console != "window") text_sinks.Add(&text);
  text_sinks.Add(&cursor);

  pc::MachineConfig config;
  config.RealTime = !options.Headless && !recording;
  config.ConventionalFreeKiB = options.MemoryKiB;
  config.Card = CardFromOptions(options);
  config.Video = &video;
  config.Audio = &audio;
  config.Text = &text_sinks;
  config.Keys = record ? record->Keys(keyboard) : &keyboard;
  config.Pump = window.get();
  config.Trace = trace.get();
  pc::Boot(config);
  ForwardPendingSignal();
  pc::SetCommandTail(options.CommandTail.c_str());
  int code = pc::RunProgram(demo::Main);
  pc::sb::Flush();  // the card's last samples
  // The WAV is made when the program ended by itself (0, or 1 for its own fatal stop).
  bool ended_by_itself = (code == 0 || code == 1) && FailureMessage().empty();
  std::string wav_error;
  bool wav_ok = !wav || !ended_by_itself || wav->Finish(pc::NowNs(), wav_error);
  if (wav && !ended_by_itself) wav->Discard();
  std::string trace_error;
  bool trace_ok = !trace || trace->Finish(trace_error);
  // So is the digest: of a run cut short there is none.
  bool digest_ok = !digest_file || !ended_by_itself ||
                   WriteDigest(digest_file, digests.Text(FactsOfRun(options, config.RealTime)));
  if (digest_file && !ended_by_itself) {
    std::fclose(digest_file);
    std::remove(options.DigestPath.c_str());
  }
  speakers.reset();

  text.Finish();
  window.reset();
  RestoreTerminal();
  if (!FailureMessage().empty()) {
    std::fprintf(stderr, "%s\n", FailureMessage().c_str());
    if (code == 0) code = 2;  // a failure noticed after the program had ended (at the text's end)
  }
  if (!wav_ok) {
    std::fprintf(stderr, "mode13: --wav: %s\n", wav_error.c_str());
    if (code == 0) code = 2;  // a host failure; 1 is the intro's own fatal stop
  }
  if (!trace_ok) {
    std::fprintf(stderr, "mode13: --trace: %s\n", trace_error.c_str());
    if (code == 0) code = 2;
  }
  if (!digest_ok) {
    std::fprintf(stderr, "mode13: --digest: writing '%s' failed\n", options.DigestPath.c_str());
    if (code == 0) code = 2;
  }
  if (shots && ended_by_itself) WarnOfMissedShots(*shots, pc::NowNs());
  if (record) code = record->Finish(code);
  return code;
}

}  // namespace host
