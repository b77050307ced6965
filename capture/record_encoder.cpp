// SPDX-License-Identifier: MIT
#include "capture/record_encoder.h"

#include <bit>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <sstream>

#include "capture/output_file.h"
#include "process/signals.h"

extern char** environ;

namespace host {

namespace {

// A larger pipe means fewer wake-ups of the encoder per frame (Linux caps what we may ask for).
constexpr int PipeBytes = 1 << 20;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The absolute form of `path` (relative to the working directory).
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

// How a file is named to ffmpeg: the file protocol on an absolute path, so that a name with a
// colon ("file:x", "c:d/x") can only mean that file, never another protocol.
std::string Url(const std::string& path) { return "file:" + Absolute(path); }

// A fresh, empty temporary beside `target` (see TemporaryName), with the permissions of any new
// file; a failure names `path`, the file asked for.
bool MakeTemporary(const std::string& path, const std::string& target, const char* what, std::string& name,
                   std::string& error) {
  std::string temporary = TemporaryName(target, getpid(), what);
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = "cannot write '" + path + "': " + std::strerror(errno);
    return false;
  }
  close(fd);
  name = temporary;
  RegisterTemporary(name);
  return true;
}

void RemoveFile(std::string& name) {
  if (!name.empty()) {
    UnregisterTemporary(name);
    unlink(name.c_str());
  }
  name.clear();
}

// The last line with any text of what a child wrote into `file`.
std::string LastLine(std::FILE* file) {
  if (!file) return "";
  std::fflush(file);
  std::rewind(file);
  std::string last;
  char line[1024];
  while (std::fgets(line, sizeof line, file)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (!text.empty()) last = text;
  }
  return last;
}

// Starts `program` with `words` (its name first) in a process group of its own, so that Ctrl+C
// reaches only us and we end it; standard input from `in`, standard output into `out` (-1:
// ours), standard error into `err`; the signals we catch start at their defaults (see
// AddHandledSignals).
// Returns 0 or the error number.
int SpawnChild(const char* program, std::vector<std::string>& words, int in, int out, int err, pid_t& pid) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigemptyset(&none);
  AddHandledSignals(defaults);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  int result = posix_spawnp(&pid, program, &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

// Waits for `pid`, ending its process group when a signal asks the program to end meanwhile.
int WaitFor(pid_t pid) {
  int status = 0;
  if (PendingSignal()) kill(-pid, SIGKILL);  // it came before the wait
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
    if (PendingSignal()) kill(-pid, SIGKILL);
  }
  return status;
}

// A child's end from its wait status: "exit status N", or the signal that killed it by name.
std::string HowItEnded(int status) {
  if (status < 0) return "lost";
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  int signal_number = WTERMSIG(status);
  const char* name = sigabbrev_np(signal_number);
  return "killed by " + (name ? "SIG" + std::string(name) : "signal " + std::to_string(signal_number)) + ", " +
         strsignal(signal_number);
}

// What the prober read back from a finished file: each stream's packets and where they end.
struct Track {
  uint64_t Packets = 0;
  double EndSeconds = 0;  // the latest end of a packet (its time plus its duration)
  double LongestPacketSeconds = 0;
};
struct Probed {
  Track Video, Audio;
};

// The value of `key` in a line of the prober's compact output ("section|key=value|..."); empty
// when it has none.
std::string Field(const std::string& line, const std::string& key) {
  size_t at = line.find("|" + key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 2;
  return line.substr(at, line.find('|', at) - at);
}

Probed ReadProbe(const std::string& answer) {
  std::vector<std::string> kinds;  // each stream's codec type, by index
  std::vector<Track> tracks;
  std::istringstream lines(answer);
  for (std::string line; std::getline(lines, line);) {
    bool packet = line.rfind("packet|", 0) == 0;
    if (!packet && line.rfind("stream|", 0) != 0) continue;
    auto index = static_cast<size_t>(std::strtoul(Field(line, packet ? "stream_index" : "index").c_str(), nullptr, 10));
    if (index > 64) continue;  // not a file of ours
    if (index >= tracks.size()) {
      tracks.resize(index + 1);
      kinds.resize(index + 1);
    }
    if (!packet) {
      kinds[index] = Field(line, "codec_type");
      continue;
    }
    Track& t = tracks[index];
    ++t.Packets;
    double duration = std::strtod(Field(line, "duration_time").c_str(), nullptr);  // "N/A" reads as 0
    t.EndSeconds = std::max(t.EndSeconds, std::strtod(Field(line, "pts_time").c_str(), nullptr) + duration);
    t.LongestPacketSeconds = std::max(t.LongestPacketSeconds, duration);
  }
  Probed probed;
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (kinds[i] == "video" && probed.Video.Packets == 0) probed.Video = tracks[i];
    if (kinds[i] == "audio" && probed.Audio.Packets == 0) probed.Audio = tracks[i];
  }
  return probed;
}

// Empty when the file holds every frame sent and a sound track as long as the pictures: its end
// within a frame of theirs (and its last packet, which the sound's encoder pads out, may reach
// one packet further). Otherwise what is missing.
std::string Incomplete(const Probed& file, uint64_t frames, double frame_seconds) {
  if (file.Video.Packets != frames)
    return std::to_string(frames) + " frames sent; " + std::to_string(file.Video.Packets) + " in the file";
  if (file.Audio.Packets == 0) return "no sound track in the file";
  double early = file.Video.EndSeconds - frame_seconds;
  double late = file.Video.EndSeconds + frame_seconds + file.Audio.LongestPacketSeconds;
  if (file.Audio.EndSeconds >= early && file.Audio.EndSeconds <= late) return "";
  char text[128];
  std::snprintf(text, sizeof text, "the sound track ends at %.3f s, the pictures at %.3f s", file.Audio.EndSeconds,
                file.Video.EndSeconds);
  return text;
}

std::string Ratio(uint32_t a, uint32_t b) { return std::to_string(a) + "/" + std::to_string(b); }

// The colour tags a lossy stream is written with (BT.709 in the TV range, as the frames are
// converted), so that players do not guess them.
constexpr const char* Bt709StreamTags[] = {"-colorspace", "bt709", "-color_primaries", "bt709",
                                           "-color_trc",  "bt709", "-color_range",     "tv"};

}  // namespace

std::string ContainerFor(const std::string& path, bool lossless) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string extension = Lower(path.substr(dot + 1));
  if (extension == "nut") return "nut";
  if (extension == "mkv") return "matroska";
  if (lossless) return "";  // FFV1 and FLAC need NUT or Matroska
  if (extension == "mp4" || extension == "m4v") return "mp4";
  if (extension == "mov") return "mov";
  if (extension == "webm") return "webm";
  if (extension == "gif") return "gif";
  return "";
}

std::vector<std::string> FfmpegEncoder::FirstPassArguments(const EncodeSettings& s, const std::string& video) {
  // A lossless master gets the palette indices with their palette; a lossy recording gets the
  // frames already scaled and converted (Yuv420Converter), with the matrix stated so that
  // players do not guess it; a look's pixels are converted by the encoder.
  const std::string container = ContainerFor(s.Path, s.Lossless);
  std::vector<std::string> a = {"-hide_banner", "-nostats", "-loglevel",
                                "error",        "-y",       "-f",
                                "rawvideo",     "-pix_fmt", s.Lossless ? "pal8" : s.Pixels ? "bgr0" : "yuv420p"};
  if (!s.Lossless && !s.Pixels)
    a.insert(a.end(),
             {"-color_range", "tv", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"});
  a.insert(a.end(), {"-video_size", std::to_string(s.Width) + "x" + std::to_string(s.Height), "-framerate",
                     Ratio(s.FrameRateNum, s.FrameRateDen), "-i", "pipe:0"});
  std::string sar = "setsar=" + Ratio(static_cast<uint32_t>(s.AspectX), static_cast<uint32_t>(s.AspectY));
  if (s.Pixels) sar += ",scale=out_color_matrix=bt709:out_range=tv,format=yuv420p";
  if (container == "webm") {
    // VP9's real-time settings: several times faster than its "good" ones, at some more bytes.
    a.insert(a.end(), {"-vf", sar, "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1",
                       "-threads", "6", "-crf", "20", "-b:v", "0"});
    a.insert(a.end(), std::begin(Bt709StreamTags), std::end(Bt709StreamTags));
  } else if (s.Lossless) {
    a.insert(a.end(),
             {"-vf", sar, "-c:v", "ffv1", "-level", "3", "-slices", "12", "-threads", "0", "-pix_fmt", "bgr0"});
  } else {
    // Flat pixel art: x264's fast settings keep its edges, and a finer chroma quantiser keeps
    // its colours (the check against the master's SSIM says how well).
    a.insert(a.end(), {"-vf", sar, "-c:v", "libx264", "-preset", "superfast", "-tune", "animation", "-crf", "18",
                       "-x264-params", "chroma-qp-offset=-6"});
    a.insert(a.end(), std::begin(Bt709StreamTags), std::end(Bt709StreamTags));
  }
  a.insert(a.end(), {"-an", "-f", "nut", Url(video)});
  return a;
}

std::vector<std::string> FfmpegEncoder::SecondPassArguments(const EncodeSettings& s, const std::string& video,
                                                            const std::string& output) {
  std::string container = ContainerFor(s.Path, s.Lossless);
  std::vector<std::string> a = {"-hide_banner",
                                "-nostats",
                                "-loglevel",
                                "error",
                                "-y",
                                "-i",
                                Url(video),
                                "-f",
                                "s16le",
                                "-ar",
                                std::to_string(s.SoundRateHz),
                                "-ac",
                                "1",
                                "-i",
                                "pipe:0",
                                "-map",
                                "0:v:0",
                                "-map",
                                "1:a:0",
                                "-c:v",
                                "copy"};
  if (s.Lossless) a.insert(a.end(), {"-c:a", "flac"});
  else if (container == "webm") a.insert(a.end(), {"-c:a", "libopus", "-b:a", "160k"});
  else a.insert(a.end(), {"-c:a", "aac", "-b:a", "192k"});
  // MP4 and QuickTime keep the frame rate exact with a time scale of its numerator.
  if (container == "mp4" || container == "mov")
    a.insert(a.end(), {"-video_track_timescale", std::to_string(s.FrameRateNum), "-movflags", "+faststart"});
  a.insert(a.end(), {"-f", container, Url(output)});
  return a;
}

FfmpegEncoder::~FfmpegEncoder() { Abort(); }

bool FfmpegEncoder::Start(const EncodeSettings& settings, std::string& error) {
  settings_ = settings;
  struct stat st {};
  if (stat(settings.Path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error = "'" + settings.Path + "' exists and is not a regular file";
    return false;
  }
  target_ = ReplacedFile(settings.Path, error);
  if (target_.empty()) return false;
  target_ = Absolute(target_);
  RemoveStaleTemporaries(target_);
  if (!MakeTemporary(settings.Path, target_, "video", video_path_, error) ||
      !MakeTemporary(settings.Path, target_, "part", output_path_, error)) {
    Abort();
    return false;
  }
  if (!Spawn(FirstPassArguments(settings_, video_path_), error)) {
    Abort();
    return false;
  }
  return true;
}

bool FfmpegEncoder::Spawn(const std::vector<std::string>& arguments, std::string& error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  fcntl(fds[1], F_SETPIPE_SZ, PipeBytes);
  std::vector<std::string> words = arguments;
  words.insert(words.begin(), Program);

  // What the encoder says goes into a file of its own, whose last line explains a failure.
  if (messages_) std::fclose(messages_);
  messages_ = std::tmpfile();
  int result = SpawnChild(Program, words, fds[0], -1, messages_ ? fileno(messages_) : STDERR_FILENO, pid_);
  close(fds[0]);
  if (result != 0) {
    close(fds[1]);
    pid_ = -1;
    error = result == ENOENT ? std::string("the encoder '") + Program +
                                   "' is not installed (or not on PATH); scripts/install-deps installs it"
                             : std::string("cannot start the encoder '") + Program + "': " + std::strerror(result);
    return false;
  }
  pipe_ = fds[1];
  RegisterChildGroup(pid_);
  return true;
}

bool FfmpegEncoder::WritePieces(struct iovec* pieces, size_t count) {
  if (failed_ || pipe_ < 0) return false;
  while (count > 0) {
    ssize_t n = writev(pipe_, pieces, int(std::min<size_t>(count, IOV_MAX)));
    if (n < 0 && errno == EINTR && !PendingSignal()) continue;
    if (n <= 0) {
      failed_ = true;
      return false;
    }
    auto done = static_cast<size_t>(n);
    while (count > 0 && done >= pieces->iov_len) {
      done -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + done;
      pieces->iov_len -= done;
    }
  }
  return true;
}

void Yuv420Converter::Tables(const uint8_t* palette) {
  std::memcpy(palette_, palette, FramePaletteBytes);
  have_tables_ = true;
  for (int i = 0; i < 256; ++i) {
    const double b = palette[4 * i], g = palette[4 * i + 1], r = palette[4 * i + 2];
    const double l = 0.2126 * r + 0.7152 * g + 0.0722 * b;  // 0..255
    luma_[i] = static_cast<uint8_t>(std::lround(16 + l * 219 / 255));
    blue_[i] = static_cast<int32_t>(std::lround(64 * (128 + (b - l) / 1.8556 * 224 / 255)));
    red_[i] = static_cast<int32_t>(std::lround(64 * (128 + (r - l) / 1.5748 * 224 / 255)));
  }
}

const std::vector<uint8_t>& Yuv420Converter::Convert(const DeliveryFrame& frame) {
  if (!have_tables_ || std::memcmp(palette_, frame.Palette, FramePaletteBytes) != 0) Tables(frame.Palette);
  const size_t w = size_t(frame.Width), h = size_t(frame.Height), cw = w / 2;
  planes_.resize(w * h + 2 * cw * (h / 2));
  uint8_t* luma = planes_.data();
  for (size_t y = 0; y < h; ++y, luma += w) {
    if (y > 0 && frame.Rows[y] == frame.Rows[y - 1]) {
      std::memcpy(luma, luma - w, w);
      continue;
    }
    const uint8_t* row = frame.Rows[y];
    for (size_t x = 0; x < w; ++x) luma[x] = luma_[row[x]];
  }
  uint8_t* cb = planes_.data() + w * h;
  uint8_t* cr = cb + cw * (h / 2);
  for (size_t y = 0; y < h / 2; ++y, cb += cw, cr += cw) {
    const uint8_t* top = frame.Rows[2 * y];
    const uint8_t* bottom = frame.Rows[2 * y + 1];
    if (y > 0 && top == frame.Rows[2 * y - 2] && bottom == frame.Rows[2 * y - 1]) {
      std::memcpy(cb, cb - cw, cw);
      std::memcpy(cr, cr - cw, cw);
      continue;
    }
    for (size_t x = 0; x < cw; ++x) {
      const uint8_t a = top[2 * x], b = top[2 * x + 1], c = bottom[2 * x], d = bottom[2 * x + 1];
      // The mean of four values in 64ths, rounded: a sum of 256ths.
      cb[x] = static_cast<uint8_t>((blue_[a] + blue_[b] + blue_[c] + blue_[d] + 128) >> 8);
      cr[x] = static_cast<uint8_t>((red_[a] + red_[b] + red_[c] + red_[d] + 128) >> 8);
    }
  }
  return planes_;
}

bool FfmpegEncoder::WriteFrame(const DeliveryFrame& frame) {
  if (frame.Pixels) {
    struct iovec piece = {const_cast<uint32_t*>(frame.Pixels), size_t(frame.Width) * size_t(frame.Height) * 4};
    if (WritePieces(&piece, 1)) return true;
    if (pid_ > 0) Wait(failure_);
    return false;
  }
  if (!settings_.Lossless) {
    const std::vector<uint8_t>& planes = converter_.Convert(frame);
    struct iovec piece = {const_cast<uint8_t*>(planes.data()), planes.size()};
    if (WritePieces(&piece, 1)) return true;
    if (pid_ > 0) Wait(failure_);
    return false;
  }
  pieces_.resize(size_t(frame.Height) + 1);
  for (int y = 0; y < frame.Height; ++y)
    pieces_[size_t(y)] = {const_cast<uint8_t*>(frame.Rows[y]), size_t(frame.Width)};
  pieces_.back() = {const_cast<uint8_t*>(frame.Palette), FramePaletteBytes};
  if (WritePieces(pieces_.data(), pieces_.size())) return true;
  if (pid_ > 0) Wait(failure_);  // it stopped reading: its exit status and last words say why
  return false;
}

bool FfmpegEncoder::Wait(std::string& error) {
  if (pipe_ >= 0) close(pipe_);
  pipe_ = -1;
  if (pid_ < 0) return false;
  int status = WaitFor(pid_);
  RegisterChildGroup(0);
  pid_ = -1;
  if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  error = std::string("the encoder '") + Program + "' failed (" + HowItEnded(status) + ")";
  std::string said = LastLine(messages_);
  if (!said.empty()) error += ": " + said;
  return false;
}

std::string FfmpegEncoder::Probe(std::string& answer) const {
  std::vector<std::string> words = {Prober,
                                    "-v",
                                    "error",
                                    "-show_entries",
                                    "stream=index,codec_type:packet=stream_index,pts_time,duration_time",
                                    "-of",
                                    "compact",
                                    Url(output_path_)};
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::string("cannot make a pipe: ") + std::strerror(errno);
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = -1;
  int result = SpawnChild(Prober, words, null, out[1], out[1], pid);  // its answer, or its error
  close(out[1]);
  if (null >= 0) close(null);
  char buffer[64 * 1024];
  for (ssize_t n; result == 0 && (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) answer.append(buffer, size_t(n));
    else if (errno != EINTR || PendingSignal()) break;
  }
  close(out[0]);
  while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back()))) answer.pop_back();
  if (result == ENOENT) return std::string("'") + Prober + "', which checks the finished file, is not installed";
  if (result != 0) return std::string("cannot start '") + Prober + "': " + std::strerror(result);
  int status = WaitFor(pid);
  if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  size_t last = answer.rfind('\n');  // its own last line says why
  return "unreadable: " + (last == std::string::npos ? answer : answer.substr(last + 1));
}

bool FfmpegEncoder::CheckComplete(uint64_t frames, std::string& error) const {
  std::string answer;
  std::string problem = Probe(answer);
  double frame_seconds = double(settings_.FrameRateDen) / settings_.FrameRateNum;
  if (problem.empty()) problem = Incomplete(ReadProbe(answer), frames, frame_seconds);
  if (problem.empty()) return true;
  error = "the encoder's file is not complete (" + problem + ")";
  std::string said = LastLine(messages_);
  if (!said.empty()) error += "; '" + std::string(Program) + "' said: " + said;
  return false;
}

bool FfmpegEncoder::Finish(const std::vector<int16_t>& sound, uint64_t frames, std::string& error) {
  bool ok = !failed_ && Wait(error) && Spawn(SecondPassArguments(settings_, video_path_, output_path_), error);
  if (ok) {
    static_assert(std::endian::native == std::endian::little, "the sound track is piped as s16le");
    struct iovec whole = {const_cast<int16_t*>(sound.data()), sound.size() * sizeof(int16_t)};
    ok = WritePieces(&whole, sound.empty() ? 0 : 1);
    ok = Wait(error) && ok && !PendingSignal() && CheckComplete(frames, error);
    int failed = ok ? SyncFile(output_path_) : 0;
    if (ok && !failed) failed = RenameInPlace(output_path_, target_);
    if (failed) {
      error = "cannot write '" + settings_.Path + "': " + std::strerror(failed);
      ok = false;
    }
  }
  if (!ok) {
    if (error.empty()) error = failure_;
    if (error.empty()) error = std::string("the encoder '") + Program + "' stopped taking data";
    Abort();
    return false;
  }
  UnregisterTemporary(output_path_);
  output_path_.clear();  // it is the requested file now
  RemoveFile(video_path_);
  return true;
}

void FfmpegEncoder::Abort() {
  if (pipe_ >= 0) close(pipe_);
  pipe_ = -1;
  if (pid_ > 0) {
    kill(-pid_, SIGKILL);  // the whole group: whatever the encoder started goes too
    WaitFor(pid_);
    RegisterChildGroup(0);
  }
  pid_ = -1;
  RemoveFile(video_path_);
  RemoveFile(output_path_);
  if (messages_) std::fclose(messages_);
  messages_ = nullptr;
}

}  // namespace host
