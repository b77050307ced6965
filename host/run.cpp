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
#include "host/devices.h"
#include "host/failure.h"
#include "host/fanout.h"
#include "host/frame_dump.h"
#include "host/keyboard.h"
#include "host/output_file.h"
#include "host/record.h"
#include "host/run_setup.h"
#include "host/screenshot.h"
#include "host/signals.h"
#include "host/terminal.h"
#include "host/terminal_pause.h"
#include "host/text_screen.h"
#include "host/trace_file.h"
#include "host/wav.h"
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

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// --digest FILE: the file is opened before the run, so that a path that cannot be written is
// refused at once, and put in place when the run has ended; false with a message when that failed.
bool WriteDigest(OutputFile& file, const std::string& text, std::string& error) {
  file.Write(text.data(), text.size());
  return file.Commit(error);
}

// Where the show is seen: a window, the terminal, or nowhere (headless, a recording).
enum class Stage { Window, Terminal, Nowhere };

// Everything one run wires into the simulated PC. Members are torn down in reverse order.
struct Backends {
  Stage Where = Stage::Nowhere;
  bool Recording = false;
  CursorTracker Cursor;
  std::unique_ptr<RecordSession> Record;
  std::unique_ptr<Keyboard> Keys;
  std::unique_ptr<host::Screen> Screen;
  std::unique_ptr<pc::VideoSink> TerminalPicture;
  std::unique_ptr<TerminalPause> TerminalKeys;  // F7 in the terminal pauses its show
  std::unique_ptr<FrameDump> Dump;
  std::unique_ptr<ShotSchedule> Shots;
  std::unique_ptr<WavWriter> Wav;
  std::unique_ptr<TraceFile> Trace;
  digest::Digests Digests{PartOfShow};
  std::unique_ptr<OutputFile> DigestFile;  // --digest: written when the run has ended by itself
  std::unique_ptr<host::Speakers> Speakers;
  VideoFanout Video;
  AudioFanout Audio;
  std::unique_ptr<TerminalText> Text;
  TextFanout TextSinks;
};

// The directories the options name exist; an empty message when they do.
std::string CheckDirectories(const Options& options) {
  if (!options.DumpFramesDir.empty() && !IsDirectory(options.DumpFramesDir))
    return "--dump-frames: '" + options.DumpFramesDir + "' is not a directory";
  for (const Options::Screenshot& shot : options.PngAt)
    if (!IsDirectory(shot.Directory)) return "--png-at: '" + shot.Directory + "' is not a directory";
  return "";
}

// The window, or the terminal when asked for or when there is no display but a terminal; the
// text screens in the window unless they are asked for in the terminal.
std::string OpenStage(const Options& options, Backends& b) {
  if (b.Recording || options.Headless) return "";
  std::string error;
  const DeviceTable* devices = LoadDevices(error);
  if (!devices) return error + ". Run with --headless to run without a window, or --record FILE to render to a video.";
  if (options.Display == "window") {
    WindowOptions window_options;
    window_options.Scale = static_cast<int>(options.Scale);
    window_options.Fullscreen = options.Fullscreen;
    window_options.IntegerScale = options.IntegerScale;
    window_options.Vsync = options.Vsync;
    if (options.Console != "terminal") window_options.TextScreen = &b.Cursor;
    b.Screen = devices->OpenWindow(*b.Keys, window_options, error);
    if (b.Screen) {
      b.Where = Stage::Window;
      return "";
    }
    if (!CapsOf(STDOUT_FILENO).Escapes || options.Console == "window")
      return "cannot open a window (" + error +
             "). Run with --headless to run without a window, or --record FILE to render to a video.";
    std::fprintf(stderr, "mode13: no window (%s): the show plays in this terminal (--display terminal)\n",
                 error.c_str());
  }
  b.TerminalPicture = devices->OpenTerminal(STDOUT_FILENO, error);
  if (!b.TerminalPicture) return "--display terminal: " + error;
  b.Where = Stage::Terminal;
  return "";
}

// Frame dumps, screenshots at set times, the WAV file, the trace and the digest.
std::string OpenFiles(const Options& options, Backends& b) {
  if (!options.DumpFramesDir.empty()) b.Dump = std::make_unique<FrameDump>(options.DumpFramesDir);
  if (!options.PngAt.empty()) {
    std::vector<ShotSchedule::Shot> at;
    for (const Options::Screenshot& shot : options.PngAt) at.push_back({SecondsToNs(shot.Seconds), shot.Directory});
    b.Shots = std::make_unique<ShotSchedule>(std::move(at), b.Cursor);
  }
  if (!options.WavPath.empty()) {
    b.Wav = std::make_unique<WavWriter>();
    std::string error;
    if (!b.Wav->Open(options.WavPath, error)) return "--wav: " + error;
  }
  if (!options.TracePath.empty()) {
    b.Trace = std::make_unique<TraceFile>();
    std::string error;
    if (!b.Trace->Open(options.TracePath, options.TraceDevices, error)) return "--trace: " + error;
  }
  if (!options.DigestPath.empty()) {
    b.DigestFile = std::make_unique<OutputFile>();
    std::string error;
    if (!b.DigestFile->Open(options.DigestPath, error)) return "--digest: " + error;
  }
  return "";
}

// Only a show paced to the wall clock is worth hearing; the pause holds the speakers too.
void OpenSpeakers(const Options& options, Backends& b) {
  if (b.Where == Stage::Nowhere) return;
  std::string error;
  // Opened at the level an unmute returns to, then muted if --volume says so.
  b.Speakers = LoadDevices(error)->OpenSpeakers(UnmutedSpeakerDb(options), error);
  if (b.Speakers && std::isinf(SpeakerLevelDb(options))) b.Speakers->ToggleMute();
  if (!b.Speakers) std::fprintf(stderr, "mode13: no audio device (%s); the show runs without sound\n", error.c_str());
  if (b.Screen) b.Screen->SetSpeakers(b.Speakers.get());
  if (b.TerminalPicture) b.TerminalKeys = std::make_unique<TerminalPause>(*b.Keys, b.Speakers.get());
}

void Connect(Backends& b) {
  b.Video.Add(b.Screen.get());
  b.Video.Add(b.TerminalPicture.get());
  b.Video.Add(b.Dump.get());
  b.Video.Add(b.Record ? b.Record->Video() : nullptr);
  b.Video.Add(b.Shots.get());
  b.Audio.Add(b.Speakers.get());
  b.Audio.Add(b.Wav.get());
  b.Audio.Add(b.Record ? b.Record->Audio() : nullptr);
  if (b.DigestFile) {
    b.Video.Add(&b.Digests);
    b.Audio.Add(&b.Digests);
  }
  // The text screens go into a recording or the window instead of the terminal.
  bool text_in_window = b.Screen && b.Screen->ShowsText();
  b.Text = std::make_unique<TerminalText>(STDOUT_FILENO);
  if (!b.Recording && !text_in_window) b.TextSinks.Add(b.Text.get());
  b.TextSinks.Add(&b.Cursor);
}

int RunMachine(const Options& options, Backends& b) {
  pc::MachineConfig config;
  config.RealTime = b.Where != Stage::Nowhere;
  config.ConventionalFreeKiB = options.MemoryKiB;
  config.Card = CardFromOptions(options);
  config.Video = &b.Video;
  config.Audio = &b.Audio;
  config.Text = &b.TextSinks;
  config.Keys = b.Record ? b.Record->Keys(*b.Keys) : b.Keys.get();
  config.Pump = b.Screen ? static_cast<pc::HostPump*>(b.Screen.get()) : b.TerminalKeys.get();
  config.Trace = b.Trace.get();
  pc::Boot(config);
  ForwardPendingSignal();
  pc::SetCommandTail(options.CommandTail.c_str());
  int code = pc::RunProgram(demo::Main);
  pc::sb::Flush();  // the card's last samples
  return code;
}

// Files finished, devices closed and the terminal as it was; the exit code with what went wrong
// on the way.
int Finish(const Options& options, Backends& b, int code) {
  // The WAV is made when the program ended by itself (0, or 1 for its own fatal stop).
  bool ended_by_itself = (code == 0 || code == 1) && FailureMessage().empty();
  std::string wav_error;
  bool wav_ok = !b.Wav || !ended_by_itself || b.Wav->Finish(pc::NowNs(), wav_error);
  if (b.Wav && !ended_by_itself) b.Wav->Discard();
  std::string trace_error;
  bool trace_ok = !b.Trace || b.Trace->Finish(trace_error);
  // So is the digest: of a run cut short there is none.
  std::string digest_error;
  bool digest_ok = !b.DigestFile || !ended_by_itself ||
                   WriteDigest(*b.DigestFile, b.Digests.Text(FactsOfRun(options, b.Where != Stage::Nowhere)), digest_error);
  b.DigestFile.reset();  // of a run cut short nothing is put in place
  b.Speakers.reset();
  b.TerminalPicture.reset();  // the terminal's own screen back before the last text
  b.Text->Finish();
  b.Screen.reset();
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
    std::fprintf(stderr, "mode13: --digest: %s\n", digest_error.c_str());
    if (code == 0) code = 2;
  }
  if (b.Shots && ended_by_itself) WarnOfMissedShots(*b.Shots, pc::NowNs());
  if (b.Record) code = b.Record->Finish(code);
  return code;
}

}  // namespace

int Run(const Options& options) {
  ClearFailure();
  // A signal during the set-up ends the run before the show starts; what was made so far goes
  // with the objects that made it.
  if (int s = PendingSignal()) return SignalExitCode(s);
  if (std::string problem = CheckDirectories(options); !problem.empty()) return Refuse(problem);
  Backends b;
  // A recording runs deterministically: no window, no speakers, keys only from the script.
  b.Recording = !options.RecordPath.empty();
  if (b.Recording) {
    b.Record = std::make_unique<RecordSession>();
    std::string error;
    if (!b.Record->Start(options, b.Cursor, error)) return Refuse(error);
  }
  std::vector<int64_t> scripted = ScriptedKeyTimes(options);
  bool may_have_window = !options.Headless && !b.Recording && options.Display == "window";
  b.Keys = std::make_unique<Keyboard>(scripted, /*read_stdin=*/!b.Recording, may_have_window);
  if (std::string problem = OpenStage(options, b); !problem.empty()) return Refuse(problem);
  if (may_have_window && b.Where != Stage::Window)  // no window came: no key will come from one
    b.Keys = std::make_unique<Keyboard>(scripted, /*read_stdin=*/true, /*has_window=*/false);
  if (std::string problem = OpenFiles(options, b); !problem.empty()) return Refuse(problem);
  OpenSpeakers(options, b);
  Connect(b);

  if (int s = PendingSignal()) return SignalExitCode(s);
  std::atexit(RestoreTerminal);
  EnterRawMode();
  int code = RunMachine(options, b);
  return Finish(options, b, code);
}

}  // namespace host
