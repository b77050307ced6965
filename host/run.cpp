// SPDX-License-Identifier: MIT
#include "host/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>

#include <sys/stat.h>
#include <time.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "capture/frame_dump.h"
#include "capture/output_file.h"
#include "capture/record.h"
#include "capture/record_encoder.h"
#include "capture/screenshot.h"
#include "capture/timeline_file.h"
#include "capture/trace_file.h"
#include "capture/wav.h"
#include "common/quoted.h"
#include "demo/program.h"
#include "digest/digest.h"
#include "frontend/fanout.h"
#include "frontend/run_setup.h"
#include "frontend/text_screen.h"
#include "host/devices.h"
#include "host/terminal_pause.h"
#include "pc/machine.h"
#include "pc/sb_card.h"
#include "process/failure.h"
#include "process/keyboard.h"
#include "process/signals.h"
#include "process/terminal.h"

namespace host {

namespace {

// A step of the set-up that failed; after a signal (which may have cut it short) the signal's
// exit code, without a message.
int Refuse(const std::string& message) {
  if (int s = PendingSignal()) return SignalExitCode(s);
  std::fprintf(stderr, "mode13: %s\n", Printable(message).c_str());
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

// Why `path` cannot take files: empty when it is a directory.
std::string NotADirectory(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? "does not exist" : std::strerror(errno);
  return S_ISDIR(st.st_mode) ? "" : "is not a directory";
}

bool IsDirectory(const std::string& path) { return NotADirectory(path).empty(); }

// --digest FILE: the file is opened before the run, so that a path that cannot be written is
// refused at once, and put in place when the run has ended; false with a message when that failed.
bool WriteDigest(OutputFile& file, const std::string& text, std::string& error) {
  file.Write(text.data(), text.size());
  return file.Commit(error);
}

// A headless run paced for a person at the terminal: the machine's sleeps look every 50 ms for
// the return to the front (`fg` after `bg` sends no continue), as the keyboard does when the
// program reads it, so that the terminal is taken back even while the program reads no key.
class FrontWatch final : public pc::HostPump {
 public:
  void Pump(int64_t) override {
    if (HostNowNs() < next_ns_) return;
    TakeTerminalBackInFront();
    next_ns_ = HostNowNs() + LookNs;
  }
  int64_t WakeHostNs() const override { return next_ns_; }

 private:
  static constexpr int64_t LookNs = 50'000'000;
  static int64_t HostNowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
  }
  int64_t next_ns_ = 0;
};

// Where the show is seen: a window, the terminal, or nowhere (headless, a recording).
enum class Stage { Window, Terminal, Nowhere };

// Everything one run wires into the simulated PC. Members are torn down in reverse order.
struct Backends {
  Stage Where = Stage::Nowhere;
  bool Recording = false;
  bool PacedForAPerson = false;  // headless, waiting for a key only a person at the terminal gives
  FrontWatch Front;              // its look for the return to the front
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
  std::unique_ptr<TimelineFile> Timeline;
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
  std::string why;
  if (!options.DumpFramesDir.empty() && !(why = NotADirectory(options.DumpFramesDir)).empty())
    return "--dump-frames: " + Quoted(options.DumpFramesDir) + " " + why;
  for (const Options::Screenshot& shot : options.PngAt)
    if (!(why = NotADirectory(shot.Directory)).empty()) return "--png-at: " + Quoted(shot.Directory) + " " + why;
  return "";
}

// An executable `program` on PATH, as the encoder's start looks for it.
bool OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t from = 0; from <= dirs.size();) {
    size_t colon = dirs.find(':', from);
    if (colon == std::string::npos) colon = dirs.size();
    std::string dir = dirs.substr(from, colon - from);
    std::string file = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (access(file.c_str(), X_OK) == 0 && !IsDirectory(file)) return true;
    from = colon + 1;
  }
  return false;
}

// A file an output will be written to can be made there: its directory exists, may be written,
// and takes a name that long. An empty message when it can.
std::string CheckTarget(const char* option, const std::string& path) {
  std::string error;
  std::string target = FollowLinks(path, error);
  if (target.empty()) return std::string(option) + ": " + error;
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (!IsDirectory(dir))
    return std::string(option) + ": cannot write " + Quoted(path) + ": " + Quoted(dir) + " is not a directory";
  long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = NAME_MAX;
  if (name.size() > static_cast<size_t>(name_max) || target.size() >= PATH_MAX)
    return std::string(option) + ": cannot write " + Quoted(path) + ": the name is too long (" +
           std::to_string(name.size()) + " characters; at most " + std::to_string(name_max) + " for a file here)";
  struct stat st {};
  if (stat(target.c_str(), &st) != 0 && faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return std::string(option) + ": cannot write " + Quoted(path) + ": " + std::strerror(errno);
  return "";
}

// Every output the options name can be made, before anything runs: so that a run is never
// refused only when its work is done. An empty message when all can.
std::string CheckOutputs(const Options& o) {
  struct Output {
    const char* Option;
    const std::string& Path;
  };
  const Output files[] = {{"--wav", o.WavPath},
                          {"--trace", o.TracePath},
                          {"--digest", o.DigestPath},
                          {"--record", o.RecordPath},
                          {"--timeline", o.TimelinePath}};
  for (const Output& file : files) {
    if (file.Path.empty()) continue;
    if (std::string problem = CheckTarget(file.Option, file.Path); !problem.empty()) return problem;
  }
  // Two outputs into one file (by any of its names) would write into each other.
  for (size_t i = 0; i < std::size(files); ++i)
    for (size_t j = i + 1; j < std::size(files); ++j)
      if (!files[i].Path.empty() && !files[j].Path.empty() &&
          OutputIdentity(files[i].Path) == OutputIdentity(files[j].Path))
        return std::string(files[i].Option) + " and " + files[j].Option + " name the same file (" +
               Quoted(files[i].Path) + ", " + Quoted(files[j].Path) + "): give each output a file of its own";
  if (!o.RecordPath.empty()) {
    struct stat st {};
    if (stat(o.RecordPath.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
      // A reader already waiting at the FIFO is let go with an end of file, not left blocked.
      int fd = open(o.RecordPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) close(fd);
      return "--record: " + Quoted(o.RecordPath) +
             " is a FIFO: a recording is finished by seeking back into its file, so it is written to a regular "
             "file only (record to a file, then send that)";
    }
    // (The encoder itself is looked for, and missed in its own words, when it is started, also
    // before the run.)
    if (OnPath(FfmpegEncoder::Program) && !OnPath(FfmpegEncoder::Prober))
      return std::string("--record: '") + FfmpegEncoder::Prober +
             "', which checks the finished file, is not installed (it comes with ffmpeg)";
  }
  if (!o.DumpFramesDir.empty() && faccessat(AT_FDCWD, o.DumpFramesDir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return "--dump-frames: cannot write into " + Quoted(o.DumpFramesDir) + ": " + std::strerror(errno);
  for (const Options::Screenshot& shot : o.PngAt)
    if (faccessat(AT_FDCWD, shot.Directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
      return "--png-at: cannot write into " + Quoted(shot.Directory) + ": " + std::strerror(errno);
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
    window_options.PictureLook = options.PictureLook;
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
  b.TerminalPicture = devices->OpenTerminal(STDOUT_FILENO, options.TerminalForm, error);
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
  if (!options.TimelinePath.empty()) {
    b.Timeline = std::make_unique<TimelineFile>();
    std::string error;
    if (!b.Timeline->Open(options.TimelinePath, options.TimelineLanes, error)) return "--timeline: " + error;
  }
  if (!options.DigestPath.empty()) {
    b.DigestFile = std::make_unique<OutputFile>();
    std::string error;
    if (!b.DigestFile->Open(options.DigestPath, error)) return "--digest: " + error;
  }
  return "";
}

// Only a show paced to the wall clock is worth hearing; the pause holds the speakers too. A
// device asked for by name that cannot be had is a refusal (its message), the default one a
// notice.
std::string OpenSpeakers(const Options& options, Backends& b) {
  if (b.Where == Stage::Nowhere) return "";
  std::string error;
  // Opened at the level an unmute returns to, then muted if --volume says so.
  b.Speakers = LoadDevices(error)->OpenSpeakers(options.AudioDevice, UnmutedSpeakerDb(options), error);
  if (b.Speakers && std::isinf(SpeakerLevelDb(options))) b.Speakers->ToggleMute();
  if (!b.Speakers && !options.AudioDevice.empty())
    return "--audio-device: " + error + ". --list-audio-devices shows the names.";
  if (!b.Speakers) std::fprintf(stderr, "mode13: no audio device (%s); the show runs without sound\n", error.c_str());
  if (b.Screen) b.Screen->SetSpeakers(b.Speakers.get());
  if (b.TerminalPicture) b.TerminalKeys = std::make_unique<TerminalPause>(*b.Keys, b.Speakers.get());
  return "";
}

void Connect(Backends& b) {
  b.Video.Add(b.Screen.get());
  b.Video.Add(b.TerminalPicture.get());
  b.Video.Add(b.Dump.get());
  b.Video.Add(b.Record ? b.Record->Video() : nullptr);
  b.Video.Add(b.Shots.get());
  b.Video.Add(b.Timeline.get());
  b.Audio.Add(b.Timeline.get());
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
  config.RealTime = b.Where != Stage::Nowhere || b.PacedForAPerson;
  config.ConventionalFreeKiB = options.MemoryKiB;
  config.Card = CardFromOptions(options);
  config.Video = &b.Video;
  config.Audio = &b.Audio;
  config.Text = &b.TextSinks;
  config.Keys = b.Record ? b.Record->Keys(*b.Keys) : b.Keys.get();
  config.Pump = b.Screen ? static_cast<pc::HostPump*>(b.Screen.get()) : b.TerminalKeys.get();
  if (b.PacedForAPerson) config.Pump = &b.Front;
  config.Trace = b.Trace.get();
  config.Timeline = b.Timeline.get();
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
  std::string timeline_error;
  bool timeline_ok = !b.Timeline || b.Timeline->Finish(pc::NowNs(), timeline_error);
  // So is the digest: of a run cut short there is none.
  std::string digest_error;
  bool digest_ok =
      !b.DigestFile || !ended_by_itself ||
      WriteDigest(*b.DigestFile, b.Digests.Text(FactsOfRun(options, b.Where != Stage::Nowhere || b.PacedForAPerson)),
                  digest_error);
  b.DigestFile.reset();  // of a run cut short nothing is put in place
  b.Speakers.reset();
  b.TerminalPicture.reset();  // the terminal's own screen back before the last text
  b.Text->Finish();
  b.Screen.reset();
  RestoreTerminal();
  if (!FailureMessage().empty()) {
    std::fprintf(stderr, "%s\n", Printable(FailureMessage()).c_str());
    if (code == 0) code = 2;  // a failure noticed after the program had ended (at the text's end)
  }
  if (!wav_ok) {
    std::fprintf(stderr, "mode13: --wav: %s\n", Printable(wav_error).c_str());
    if (code == 0) code = 2;  // a host failure; 1 is the intro's own fatal stop
  }
  if (!trace_ok) {
    std::fprintf(stderr, "mode13: --trace: %s\n", Printable(trace_error).c_str());
    if (code == 0) code = 2;
  }
  if (!timeline_ok) {
    std::fprintf(stderr, "mode13: --timeline: %s\n", Printable(timeline_error).c_str());
    if (code == 0) code = 2;
  }
  if (!digest_ok) {
    std::fprintf(stderr, "mode13: --digest: %s\n", Printable(digest_error).c_str());
    if (code == 0) code = 2;
  }
  if (b.Shots && ended_by_itself) WarnOfMissedShots(*b.Shots, pc::NowNs());
  if (b.Record) code = b.Record->Finish(code);
  return code;
}

}  // namespace

int ListAudioDevices(std::string& list, std::string& notice) {
  std::string error, driver;
  std::vector<std::string> names;
  const DeviceTable* devices = LoadDevices(error);
  if (!devices || !devices->ListSpeakers(names, driver, error)) {
    notice = "mode13: --list-audio-devices: " + error + "\n";
    return 2;
  }
  for (const std::string& name : names) list += name + "\n";
  if (names.empty()) notice = "mode13: no sound device to list (SDL's " + driver + " audio driver names none)\n";
  return 0;
}

int Run(const Options& options) {
  ClearFailure();
  // A signal during the set-up ends the run before the show starts; what was made so far goes
  // with the objects that made it.
  if (int s = PendingSignal()) return SignalExitCode(s);
  if (std::string problem = CheckDirectories(options); !problem.empty()) return Refuse(problem);
  if (std::string problem = CheckOutputs(options); !problem.empty()) return Refuse(problem);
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
  // Headless at a terminal with no key scripted, the key that ends the show can only be typed:
  // run at the show's own pace meanwhile rather than at a core's full speed (a scripted run stays
  // unpaced and deterministic).
  b.PacedForAPerson = options.Headless && !b.Recording && scripted.empty() && isatty(STDIN_FILENO);
  if (b.PacedForAPerson)
    std::fprintf(stderr,
                 "mode13: --headless at a terminal without --key-at: the show runs at its own pace until you "
                 "press a key here\n");
  if (std::string problem = OpenSpeakers(options, b); !problem.empty()) return Refuse(problem);
  Connect(b);

  if (int s = PendingSignal()) return SignalExitCode(s);
  std::atexit(RestoreTerminal);
  EnterRawMode();
  int code = RunMachine(options, b);
  return Finish(options, b, code);
}

}  // namespace host
