// SPDX-License-Identifier: MIT
// Recording the show: frames at the VGA's refresh scaled to the delivery size, the text screens
// among them, the sound track on the same time line, the default end of the main scene, and
// the encoder as an outside program (ffmpeg, checked with ffprobe).

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "binary_harness.h"
#include "capture/frame_dump.h"
#include "capture/png.h"
#include "capture/record.h"
#include "demo/program.h"
#include "demo/show.h"
#include "devices/audio.h"
#include "frontend/text_screen.h"
#include "frontend/vga_font.h"
#include "pc/machine.h"
#include "pc/sb_card.h"
#include "pc/vga.h"
#include "test_sinks.h"

namespace {

constexpr double FramePeriodS = 1796.0 / 125875.0;

// Keeps the frames it is given (all of them, or only the latest).
class KeepingEncoder final : public host::VideoEncoder {
 public:
  explicit KeepingEncoder(bool keep_all) : keep_all_(keep_all) {}
  bool WriteFrame(const host::DeliveryFrame& frame) override {
    if (!keep_all_) frames.clear();
    std::vector<uint8_t> whole;
    for (int y = 0; y < frame.Height; ++y) whole.insert(whole.end(), frame.Rows[y], frame.Rows[y] + frame.Width);
    whole.insert(whole.end(), frame.Palette, frame.Palette + host::FramePaletteBytes);
    frames.push_back(std::move(whole));
    ++count;
    return true;
  }
  std::vector<std::vector<uint8_t>> frames;
  uint64_t count = 0;

 private:
  bool keep_all_;
};

// A mode 13h screen with a pattern and a palette of its own.
struct GraphicsScreen {
  uint8_t graphics[64000];
  uint8_t dac[768];
  uint8_t text[4000] = {};
  pc::VideoState vga;
  GraphicsScreen() {
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) graphics[y * 320 + x] = uint8_t(x * 7 + y * 13);
    for (int i = 0; i < 768; ++i) dac[i] = uint8_t((i * 5) & 0x3F);
    vga.Mode = 0x13;
    vga.Graphics = graphics;
    vga.Text = text;
    vga.Dac = dac;
  }
};

TEST(Recorder, SoundTrackLengthFollowsTheFramesExactly) {
  EXPECT_EQ(host::SoundSamplesForFrames(0), 0u);
  EXPECT_EQ(host::SoundSamplesForFrames(1), 684u);            // 685.87... rounded down
  EXPECT_EQ(host::SoundSamplesForFrames(125875), 86208000u);  // 1,796 s of video, to the sample
  // An hour of frames, no drift: the count is within one sample of rate x time.
  uint64_t hour = 3600ull * 125875 / 1796;
  EXPECT_NEAR(double(host::SoundSamplesForFrames(hour)), double(hour) * FramePeriodS * 48000, 1.0);
}

// A 320 x 200 frame becomes 1600 x 1200 palette indices, 5 x 6 per pixel, with the DAC's
// colours expanded to 8 bits (v << 2 | v >> 4) as blue, green, red, 255.
TEST(Recorder, GraphicsFramesAreScaledFiveBySixWithTheirPalette) {
  GraphicsScreen screen;
  host::CursorTracker cursor;
  KeepingEncoder encoder(false);
  host::Recorder recorder(encoder, 1600, 1200, cursor);
  recorder.Retrace(0, 0, screen.vga);
  ASSERT_EQ(encoder.frames.size(), 1u);
  const std::vector<uint8_t>& f = encoder.frames[0];
  ASSERT_EQ(f.size(), 1600u * 1200u + 1024u);
  for (int y = 0; y < 1200; y += 7)
    for (int x = 0; x < 1600; x += 3) ASSERT_EQ(f[size_t(y) * 1600 + x], screen.graphics[(y / 6) * 320 + x / 5]);
  const uint8_t* palette = f.data() + 1600 * 1200;
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(palette[i * 4 + 0], pc::vga::DacTo8Bit(screen.dac[i * 3 + 2]));
    EXPECT_EQ(palette[i * 4 + 1], pc::vga::DacTo8Bit(screen.dac[i * 3 + 1]));
    EXPECT_EQ(palette[i * 4 + 2], pc::vga::DacTo8Bit(screen.dac[i * 3 + 0]));
    EXPECT_EQ(palette[i * 4 + 3], 0xFF);
  }
  // Every retrace is a frame, also when nothing changed; a palette change shows at once.
  recorder.Retrace(1, 0, screen.vga);
  screen.dac[3 * 7] = 63;
  recorder.Retrace(2, 0, screen.vga);
  EXPECT_EQ(encoder.count, 3u);
  EXPECT_EQ(recorder.Frames(), 3u);
  EXPECT_EQ(encoder.frames[0][1600 * 1200 + 7 * 4 + 2], 0xFF);
}

// The card's line output lands on the video's time line (time 0 = retrace 0), resampled to the
// track's rate, at the speaker level: a 45 ms burst of a full-scale level at 0.5 s, recorded
// 6 dB down, starts and ends where it did and has half the level; the track is as long as the
// frames and silent where the line was.
TEST(Recorder, TheLineOutputIsResampledOntoTheVideosTimeLine) {
  host::CursorTracker cursor;
  host::NullEncoder encoder;
  const double speaker_db = -20 * std::log10(2.0);
  host::Recorder recorder(encoder, 16, 12, cursor, speaker_db);
  GraphicsScreen screen;
  constexpr uint32_t LineHz = 96'000;
  const int64_t origin = pc::vga::RetraceStartNs(0);
  auto line_index = [&](int64_t video_ns) { return uint64_t((origin + video_ns) * LineHz / 1'000'000'000); };
  std::vector<float> line(line_index(1'100'000'000), 0.0f);
  for (uint64_t n = line_index(500'000'000); n < line_index(545'000'000); ++n) line[n] = 1.0f;
  for (size_t at = 0; at < line.size(); at += 960)  // in the card's 10 ms batches
    recorder.LineOut(at, LineHz, line.data() + at, uint32_t(std::min<size_t>(960, line.size() - at)));
  for (uint64_t i = 0; i < 71; ++i) recorder.Retrace(i, 0, screen.vga);  // 1.013 s
  const std::vector<int16_t>& sound = recorder.FinishSound();
  ASSERT_EQ(sound.size(), host::SoundSamplesForFrames(71));
  auto level = [&](size_t from, size_t to) {
    int peak = 0;
    for (size_t i = from; i < to; ++i) peak = std::max(peak, std::abs(int{sound[i]}));
    return peak;
  };
  // Where the track first crosses half the burst's level upwards (downwards) from `from`.
  auto crossing = [&](size_t from, bool up) {
    size_t k = from;
    while (k < sound.size() && (up ? sound[k] < 8192 : sound[k] > 8192)) ++k;
    return double(k);
  };
  EXPECT_LT(level(0, 23900), 40);                   // silence up to just before 0.5 s
  EXPECT_NEAR(crossing(23900, true), 24000, 1.5);   // the burst's start at 0.5 s
  EXPECT_NEAR(sound[25000], 16384, 300);            // half of full scale: -6 dB
  EXPECT_NEAR(crossing(25000, false), 26160, 1.5);  // its end at 0.545 s
  EXPECT_LT(level(26300, sound.size()), 40);
}

// One run of the whole program into a recorder at 720 x 400 (the text screen's own size):
// the frames of the detection report and of the end screen, and what the card played.
class WholeRecording : public ::testing::Test {
 protected:
  // Keeps the last text frame before the show, and watches the card's output.
  class Watch final : public pc::VideoSink, public pc::AudioSink {
   public:
    explicit Watch(const KeepingEncoder& encoder) : encoder_(encoder) {}
    void ModeSet(uint8_t mode) override {
      if (mode != 0x13 || !report.empty() || encoder_.frames.empty()) return;
      report = encoder_.frames.back();
      report_cells.assign(pc::vga::State().Text, pc::vga::State().Text + 4000);
    }
    void Retrace(uint64_t, int64_t, const pc::VideoState&) override {}
    void FramePresented(int64_t, const pc::VideoState&) override {}
    void LineOut(uint64_t first, uint32_t rate_hz, const float* samples, uint32_t count) override {
      for (uint32_t i = 0; i < count && first_sound_ns < 0; ++i)
        if (std::abs(samples[i]) > AudibleLevel) first_sound_ns = int64_t((first + i) * 1'000'000'000ull / rate_hz);
    }
    static constexpr float AudibleLevel = 0.02f;
    std::vector<uint8_t> report, report_cells;
    int64_t first_sound_ns = -1;

   private:
    const KeepingEncoder& encoder_;
  };

  static void SetUpTestSuite() {
    run_ = new Result;
    KeepingEncoder encoder(false);
    host::CursorTracker cursor;
    host::Recorder recorder(encoder, 720, 400, cursor);
    Watch watch(encoder);
    host::VideoFanout video;
    video.Add(&recorder);
    video.Add(&watch);
    host::AudioFanout audio;
    audio.Add(&recorder);
    audio.Add(&watch);
    testing_sinks::ScriptedKeys keys({1});  // waiting from the start: the main scene shows one frame
    pc::MachineConfig config;
    config.Video = &video;
    config.Audio = &audio;
    config.Text = &cursor;
    config.Keys = &keys;
    pc::Boot(config);
    run_->exit_code = pc::RunProgram(demo::Main);
    pc::sb::Flush();
    run_->frames = recorder.Frames();
    run_->retraces = pc::vga::RetraceCount();
    run_->report = watch.report;
    run_->report_cells = watch.report_cells;
    run_->end_screen = encoder.frames.back();
    run_->end_cells.assign(pc::vga::State().Text, pc::vga::State().Text + 4000);
    run_->end_cursor = cursor.Cursor();
    run_->first_sound_ns = watch.first_sound_ns;
    run_->sound = recorder.FinishSound();
  }
  static void TearDownTestSuite() { delete run_; }

  struct Result {
    int exit_code = -1;
    uint64_t frames = 0, retraces = 0;
    std::vector<uint8_t> report, report_cells, end_screen, end_cells;
    std::vector<int16_t> sound;
    host::TextCursor end_cursor;
    int64_t first_sound_ns = -1;
  };
  static Result* run_;

  // The 8-bit RGB of a frame pixel, through the frame's palette.
  static std::array<uint8_t, 3> Rgb(const std::vector<uint8_t>& frame, int x, int y) {
    uint8_t index = frame[size_t(y) * 720 + size_t(x)];
    const uint8_t* p = frame.data() + 720 * 400 + index * 4;
    return {p[2], p[1], p[0]};
  }
  // The text colours of the VGA after a mode set (hardware facts, section 9).
  static std::array<uint8_t, 3> TextRgb(int colour) {
    static const uint8_t rgb[16][3] = {{0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                                       {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
                                       {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                                       {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
    return {rgb[colour][0], rgb[colour][1], rgb[colour][2]};
  }
  // Every pixel of every cell: the glyph of its character in its colours (the cursor's lines,
  // when it is shown, aside).
  static void ExpectScreen(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& cells,
                           const host::TextCursor& cursor) {
    int first = 0, last = -1;
    host::CursorLines(cursor, first, last);
    ASSERT_EQ(frame.size(), 720u * 400u + 1024u);
    for (int row = 0; row < 25; ++row)
      for (int column = 0; column < 80; ++column) {
        uint8_t ch = cells[(row * 80 + column) * 2], attribute = cells[(row * 80 + column) * 2 + 1];
        bool cursor_cell = column == cursor.Column && row == cursor.Row;
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 8; ++x) {
            if (cursor_cell && y >= first && y <= last) continue;
            bool ink = host::VgaFont[ch][y] & (0x80 >> x);
            ASSERT_EQ(Rgb(frame, column * 9 + x, row * 16 + y), TextRgb(ink ? attribute & 15 : (attribute >> 4) & 7))
                << "cell " << column << "," << row << " '" << char(ch) << "' pixel " << x << "," << y;
          }
      }
  }
  // The row holding `text` from column `column` on, or -1.
  static int FindRow(const std::vector<uint8_t>& cells, const std::string& text, int column) {
    for (int row = 0; row < 25; ++row) {
      bool match = true;
      for (size_t i = 0; i < text.size() && match; ++i)
        match = cells[(row * 80 + column + int(i)) * 2] == uint8_t(text[i]);
      if (match) return row;
    }
    return -1;
  }
};
WholeRecording::Result* WholeRecording::run_ = nullptr;

TEST_F(WholeRecording, EveryRetraceIsAFrame) {
  EXPECT_EQ(run_->exit_code, 0);
  EXPECT_EQ(run_->frames, run_->retraces);
  EXPECT_EQ(run_->sound.size(), host::SoundSamplesForFrames(run_->frames));
}

TEST_F(WholeRecording, TheDetectionReportIsDrawnAsItsCharactersInTheirColours) {
  ASSERT_FALSE(run_->report.empty());
  ExpectScreen(run_->report, run_->report_cells, host::TextCursor{0, 0, 0x20, 0x20});  // hidden by the report
  // The first line, from column 11 (cell 10), ends in blue.
  int row = FindRow(run_->report_cells, "\xF0 Sound Blaster card detected.", 10);
  ASSERT_GE(row, 0);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(run_->report_cells[(row * 80 + 10 + i) * 2 + 1] & 15, 1) << i;
  // The bullet of the next line: glyph FEh in light blue (its final colour is 9).
  int base_row = FindRow(run_->report_cells, "  \xFE Base address is 220h", 10);
  ASSERT_EQ(base_row, row + 1);
  int x = 12 * 9, y = base_row * 16;
  for (int gy = 0; gy < 16; ++gy)
    for (int gx = 0; gx < 8; ++gx)
      EXPECT_EQ(Rgb(run_->report, x + gx, y + gy), TextRgb(host::VgaFont[0xFE][gy] & (0x80 >> gx) ? 9 : 0));
}

TEST_F(WholeRecording, TheEndScreenShowsTheCreditsAndTheCursor) {
  ExpectScreen(run_->end_screen, run_->end_cells, run_->end_cursor);
  EXPECT_GE(FindRow(run_->end_cells, "\xFE TeXT By Plesk", 26), 0);
  // After the mode set the cursor is the BIOS's underline, lines 13-14 of its cell, grey on the
  // blank cell behind the last credit line.
  const host::TextCursor& c = run_->end_cursor;
  EXPECT_EQ(c.StartLine, 6);
  for (int y = 0; y < 16; ++y)
    EXPECT_EQ(Rgb(run_->end_screen, c.Column * 9 + 3, c.Row * 16 + y), TextRgb(y == 13 || y == 14 ? 7 : 0)) << y;
}

// The sound track is in step with the pictures: the line output's first audible sample is at the
// same place of the track as on the machine's clock, measured from retrace 0.
TEST_F(WholeRecording, TheSoundIsOnTheVideosTimeLine) {
  ASSERT_GE(run_->first_sound_ns, 0);
  size_t first = 0;
  const int audible = int(Watch::AudibleLevel * 32767);
  while (first < run_->sound.size() && std::abs(int{run_->sound[first]}) <= audible) ++first;
  double expected = double(run_->first_sound_ns - pc::vga::RetraceStartNs(0)) * 48000 / 1e9;
  EXPECT_NEAR(double(first), expected, 2.0);
}

// The default end of the main scene comes once the four texts have been fed and the last
// character has crossed the screen: the switch from text 3 back to text 0 happens in the frame
// that takes text 3's last fed character, which is fed for 6 more frames and then needs
// 320 / 2 = 160 frames to cross.
TEST(SceneEndKey, ComesAfterTheFourScrollTextsHaveRunOnce) {
  class Observer final : public pc::VideoSink {
   public:
    void ModeSet(uint8_t mode) override { show = show || mode == 0x13; }
    void Retrace(uint64_t, int64_t, const pc::VideoState&) override {}
    void FramePresented(int64_t, const pc::VideoState&) override {
      if (!show) return;
      ++presented;
      uint8_t index = demo::Show().TextIndex;
      if (index != last_index) {
        ++switches;
        switch_frame = presented;
        last_index = index;
      }
    }
    bool show = false;
    uint64_t presented = 0, switch_frame = 0;
    int switches = 0;
    uint8_t last_index = 0;
  };
  host::SceneEndKey key(demo::ScrollTextsOnceFrames());
  Observer observer;
  host::VideoFanout video;
  video.Add(&key);
  video.Add(&observer);
  pc::MachineConfig config;
  config.Card.Model = pc::CardModel::None;
  config.Video = &video;
  config.Keys = &key;
  pc::Boot(config);
  ASSERT_EQ(pc::RunProgram(demo::Main), 0);
  EXPECT_EQ(observer.switches, 4);
  uint64_t key_frame = demo::WaveInFrames + demo::ScrollTextsOnceFrames();
  EXPECT_EQ(demo::Show().TextIndex, 0);
  EXPECT_EQ(key_frame - observer.switch_frame, 6u + 160u);
  EXPECT_EQ(observer.presented, key_frame + demo::WaveOutFrames);
}

TEST(Recorder, ContainerFromTheFileName) {
  struct Case {
    const char* path;
    bool lossless;
    const char* container;
  };
  const Case cases[] = {{"show.mp4", false, "mp4"},  {"a/b.MP4", false, "mp4"},    {"x.mov", false, "mov"},
                        {"x.nut", false, "nut"},     {"x.mkv", false, "matroska"}, {"x.nut", true, "nut"},
                        {"x.mkv", true, "matroska"}, {"x.mp4", true, ""},          {"x.avi", false, ""},
                        {"dir.mp4/show", false, ""}, {"show", false, ""},          {"x.webm", false, "webm"},
                        {"x.GIF", false, "gif"},     {"x.gif", true, ""}};
  for (const Case& c : cases) EXPECT_EQ(host::ContainerFor(c.path, c.lossless), c.container) << c.path;
}

// The binary with the encoder: runs with a chosen PATH, collecting its output.
struct Outcome {
  int exit_code = -1;
  std::string output;
};

Outcome RunProgramWith(const std::vector<std::string>& args, const std::string& path_variable,
                       const std::string& program = MODE13_BINARY) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    std::vector<std::string> words = args;
    words.insert(words.begin(), program);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    setenv("PATH", path_variable.c_str(), 1);
    execvp(program.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  Outcome outcome;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) outcome.output.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

// A fresh empty directory for one test.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/mode13-record-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~ScratchDir() {
    for (const std::string& f : Files()) unlink((path_ + "/" + f).c_str());
    rmdir(path_.c_str());
  }
  const std::string& Path() const { return path_; }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(path_.c_str())) {
      while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }
  // Writes an executable shell script named `name` here (a stand-in for the encoder).
  void Script(const std::string& name, const std::string& body) const {
    std::string file = path_ + "/" + name;
    FILE* f = std::fopen(file.c_str(), "w");
    std::fprintf(f, "#!/bin/sh\n%s\n", body.c_str());
    std::fclose(f);
    chmod(file.c_str(), 0755);
  }

 private:
  std::string path_;
};

bool HaveFfmpeg() {
  return RunProgramWith({"-version"}, getenv("PATH") ? getenv("PATH") : "", "ffmpeg").exit_code == 0 &&
         RunProgramWith({"-version"}, getenv("PATH") ? getenv("PATH") : "", "ffprobe").exit_code == 0;
}

// key=value lines of ffprobe for one stream.
std::map<std::string, std::string> Probe(const std::string& file, const char* stream) {
  Outcome o = RunProgramWith({"-v", "error", "-select_streams", stream, "-count_frames", "-show_entries",
                              "stream=codec_name,width,height,sample_aspect_ratio,r_frame_rate,nb_read_frames,"
                              "duration,sample_rate",
                              "-of", "default=noprint_wrappers=1", file},
                             getenv("PATH"), "ffprobe");
  std::map<std::string, std::string> values;
  std::istringstream in(o.output);
  std::string line;
  while (std::getline(in, line))
    if (size_t eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  return values;
}

// The wave-in, about a second of the main scene and the wave-out, into a file whose name holds
// spaces, quotes and a semicolon: it is one argument to the encoder, never a shell's words.
TEST(RecordBinary, ShortRecordingHasTheRightFramesRateAndDurations) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
  ScratchDir dir;
  const std::string name = "my \"show\" 'one'; rm -rf x.mp4";
  Outcome o = RunProgramWith({"--record", dir.Path() + "/" + name, "--card", "none", "--key-at", "2"}, getenv("PATH"));
  ASSERT_EQ(o.exit_code, 0) << o.output;
  ASSERT_EQ(dir.Files(), std::vector<std::string>{name});
  // The recorder's own count of frames, from its last line.
  size_t at = o.output.find("': ");
  ASSERT_NE(at, std::string::npos) << o.output;
  long frames = std::stol(o.output.substr(at + 3));
  EXPECT_GT(frames, int(2 / FramePeriodS) + demo::WaveOutFrames);

  auto video = Probe(dir.Path() + "/" + name, "v:0");
  auto sound = Probe(dir.Path() + "/" + name, "a:0");
  EXPECT_EQ(video["r_frame_rate"], "125875/1796");
  EXPECT_EQ(video["width"], "1600");
  EXPECT_EQ(video["height"], "1200");
  EXPECT_EQ(video["sample_aspect_ratio"], "1:1");
  EXPECT_EQ(std::stol(video["nb_read_frames"]), frames);
  double video_s = std::stod(video["duration"]);
  EXPECT_NEAR(video_s, frames * FramePeriodS, 1e-3);
  EXPECT_EQ(sound["sample_rate"], "48000");
  EXPECT_NEAR(std::stod(sound["duration"]), video_s, FramePeriodS);
}

// The master keeps every pixel: 2880 x 400 with pixels of 5:27, a 4:3 picture.
TEST(RecordBinary, LosslessMasterIsNutWithItsPixelAspect) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
  ScratchDir dir;
  std::string file = dir.Path() + "/master.nut";
  Outcome o =
      RunProgramWith({"--record", file, "--record-lossless", "--card", "none", "--key-at", "0.5"}, getenv("PATH"));
  ASSERT_EQ(o.exit_code, 0) << o.output;
  auto video = Probe(file, "v:0");
  EXPECT_EQ(video["codec_name"], "ffv1");
  EXPECT_EQ(video["width"], "2880");
  EXPECT_EQ(video["height"], "400");
  EXPECT_EQ(video["sample_aspect_ratio"], "5:27");
  EXPECT_EQ(video["r_frame_rate"], "125875/1796");
  EXPECT_EQ(Probe(file, "a:0")["codec_name"], "flac");
}

// The main scene of a default recording against the lossless master of the same run, scaled
// to the same size by repeating pixels: SSIM over four seconds of it, the colour planes
// compared at full size. Luma keeps the pixel edges (a smoothing scaler or a wrong matrix drops
// it well below); all planes together stay at 0.98 or more, the colours losing little beyond
// what 4:2:0 itself loses (0.985 unencoded).
TEST(RecordBinary, MainSceneKeepsThePixelsOfTheLosslessMaster) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
  ScratchDir dir;
  const std::string lossy = dir.Path() + "/show.mp4", master = dir.Path() + "/master.nut";
  ASSERT_EQ(RunProgramWith({"--record", lossy, "--card", "none", "--key-at", "8"}, getenv("PATH")).exit_code, 0);
  ASSERT_EQ(RunProgramWith({"--record", master, "--record-lossless", "--card", "none", "--key-at", "8"}, getenv("PATH"))
                .exit_code,
            0);
  // Frames 210 to 490: the main scene, from the third second to the seventh (the 281st
  // compared ends it: the frames after it are not decoded).
  const std::string frames = "select=between(n\\,210\\,490)";
  Outcome o = RunProgramWith(
      {"-hide_banner", "-nostats", "-i", lossy, "-i", master, "-lavfi",
       "[0:v]" + frames + ",format=yuv444p[a];[1:v]" + frames +
           ",scale=1600:1200:flags=neighbor:out_color_matrix=bt709:out_range=tv,format=yuv444p[b];[a][b]ssim",
       "-frames:v", "281", "-f", "null", "-"},
      getenv("PATH"), "ffmpeg");
  ASSERT_EQ(o.exit_code, 0) << o.output;
  size_t y = o.output.find("SSIM Y:"), all = o.output.find("All:");
  ASSERT_NE(y, std::string::npos) << o.output;
  ASSERT_NE(all, std::string::npos) << o.output;
  EXPECT_GE(std::stod(o.output.substr(y + 7)), 0.99) << o.output.substr(y);
  EXPECT_GE(std::stod(o.output.substr(all + 4)), 0.98) << o.output.substr(y);
}

TEST(RecordBinary, MissingEncoderIsAClearErrorAndLeavesNoFile) {
  ScratchDir dir;
  Outcome o = RunProgramWith({"--record", dir.Path() + "/show.mp4", "--card", "none"}, dir.Path());
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_NE(o.output.find("the encoder 'ffmpeg' is not installed"), std::string::npos) << o.output;
  EXPECT_TRUE(dir.Files().empty());
}

// An encoder that takes everything and then fails: a clear error, nothing left behind.
TEST(RecordBinary, FailingEncoderLeavesNothing) {
  ScratchDir bin, out;
  bin.Script("ffmpeg", "cat > /dev/null\nexit 3");
  Outcome o = RunProgramWith({"--record", out.Path() + "/show.mp4", "--card", "none", "--key-at", "0.2"},
                             bin.Path() + ":/usr/bin:/bin");
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_NE(o.output.find("the encoder 'ffmpeg' failed (exit status 3)"), std::string::npos) << o.output;
  EXPECT_TRUE(out.Files().empty());
}

struct BadRecordLine {
  std::vector<std::string> args;
  const char* message;
};

class BadRecordCommandLine : public ::testing::TestWithParam<BadRecordLine> {};

TEST_P(BadRecordCommandLine, IsOneClearLineAndExitCodeTwo) {
  auto r = run_binary::UnderPty(GetParam().args);
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Output.find(GetParam().message), std::string::npos) << r.Output;
}

INSTANTIATE_TEST_SUITE_P(
    Options, BadRecordCommandLine,
    ::testing::Values(
        BadRecordLine{{"--record", "x.mp4", "--record-size", "1601x1200"}, "--record-size wants WIDTHxHEIGHT"},
        BadRecordLine{{"--record", "x.mp4", "--record-size", "big"}, "--record-size wants WIDTHxHEIGHT"},
        BadRecordLine{{"--record-lossless"}, "--record-lossless needs --record FILE"},
        BadRecordLine{{"--record-size", "640x480"}, "--record-size needs --record FILE"},
        BadRecordLine{{"--record", "/tmp/x.avi"}, "--record: name the file .mp4, .mov, .webm, .gif, .nut or .mkv"},
        BadRecordLine{{"--record", "/tmp/x.mp4", "--record-lossless"}, "--record-lossless writes NUT or Matroska"},
        BadRecordLine{{"--record", "/tmp/x.webm", "--record-lossless"}, "--record-lossless writes NUT or Matroska"},
        BadRecordLine{{"--record", "x.mp4", "--record-fps", "50"}, "--record-fps wants 60, 30 or 70.086"},
        BadRecordLine{{"--record-fps", "60"}, "--record-fps needs --record FILE"},
        BadRecordLine{{"--record", "/tmp/x.nut", "--record-lossless", "--look", "crt"},
                      "--look does not go with --record-lossless"},
        BadRecordLine{{"--record", "/tmp/x.nut", "--record-lossless", "--record-fps", "30"},
                      "--record-fps does not go with --record-lossless"},
        BadRecordLine{{"--record", "/tmp/x.gif", "--record-fps", "60"}, "a GIF plays at most 30 frames a second"},
        BadRecordLine{{"--record", "/tmp/x.gif", "--look", "crt"}, "a GIF has the intro's own palette"},
        BadRecordLine{{"--look", "soft"}, "--look wants sharp, scanlines or crt"},
        BadRecordLine{{"--record", "/dev/null.mp4/x.mp4"}, "cannot write '/dev/null.mp4/x.mp4'"},
        BadRecordLine{{"--console", "tty"}, "--console wants terminal or window"},
        BadRecordLine{{"--console", "window", "--headless"}, "--console window needs the window"},
        BadRecordLine{{"--png-at", "3"}, "--png-at needs a time in seconds and a directory"},
        BadRecordLine{{"--png-at", "soon", "/tmp"}, "--png-at wants a time in seconds"},
        BadRecordLine{{"--headless", "--png-at", "1", "/nonexistent/dir"},
                      "--png-at: '/nonexistent/dir' does not exist"},
        BadRecordLine{{"--headless", "--png-at", "1", "/dev/null"}, "--png-at: '/dev/null' is not a directory"}));

}  // namespace
