// SPDX-License-Identifier: MIT
// Whole silent runs of the program with scripted keys, watched through what it presents: the
// frames (with the palette and the program's state at the moment of presenting) and the
// text screen with its colours.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "assets/images/images.h"
#include "demo/content.h"
#include "demo/panel.h"
#include "demo/program.h"
#include "demo/show.h"
#include "gfx/font.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/pit.h"
#include "pc/ports.h"
#include "pc/trace.h"
#include "pc/vga.h"
#include "test_sinks.h"

namespace {

constexpr int Width = 320, Height = 200, FrameSize = Width * Height;
constexpr int64_t Second = 1'000'000'000;
constexpr int64_t TickNs = Second * 16699 / 1193182;          // frame clock period, 13.995 ms
constexpr int64_t RetraceNs = Second * 800 * 449 / 25175000;  // 70.086 Hz, 14.268 ms

// One presented frame, reduced to what the checks need.
struct FrameRecord {
  int64_t TimeNs;
  uint8_t WaveStep;
  uint16_t WaveOutCount, FrameCounter, ScrollSpeed;
  uint8_t TextIndex;
  int16_t LogoX, LogoY;
  uint32_t Divisor;
  bool Column319Black;  // x = 319 is colour 0 in every row
  bool PanelColours;    // some pixel of colours 1 to 11 anywhere
  bool PanelLit;        // some DAC entry of 1 to 11 is not black
  uint16_t TextPos;
  uint64_t Picture;  // hash of the pixels and the DAC
  uint64_t Strip;    // hash of the scroll strip
};

uint64_t Hash(const uint8_t* p, size_t n, uint64_t h = 1469598103934665603ull) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// The frame sink as a test hook: every presented frame, plus whole copies of the first ones.
class ShowRecorder final : public pc::VideoSink {
 public:
  static constexpr size_t KeptFrames = 64 + 60;

  void ModeSet(uint8_t mode) override {
    modes.push_back(mode);
    if (mode == 0x13) pc::RecordPorts(nullptr);  // the start-up's port log ends here
    if (mode == 0x03 && !frames.empty()) {
      // The mode set has just loaded the text palette: replay the DAC writes made since the
      // last frame onto the DAC as that frame had it.
      pc::RecordPorts(nullptr);
      uint8_t index = 0, component = 0;
      for (const pc::PortAccess& a : tear_down_ports) {
        if (!a.IsWrite) continue;
        if (a.Port == 0x3C8) {
          index = a.Value;
          component = 0;
        } else if (a.Port == 0x3C9) {
          dac_before_text_mode[index * 3 + component] = a.Value;
          if (++component == 3) {
            component = 0;
            ++index;
          }
        }
      }
    }
  }
  void Retrace(uint64_t, int64_t now_ns, const pc::VideoState&) override { retraces.push_back(now_ns); }
  void FramePresented(int64_t now_ns, const pc::VideoState& vga) override {
    const demo::ShowState& show = demo::Show();
    const uint8_t* px = vga.Graphics;
    const uint8_t* strip = pc::Ptr(demo::Current().ScrollStrip);
    FrameRecord r{now_ns,
                  show.WaveStep,
                  show.WaveOutCount,
                  show.FrameCounter,
                  show.ScrollSpeed,
                  show.TextIndex,
                  show.LogoX,
                  show.LogoY,
                  pc::pit::Divisor(),
                  true,
                  false,
                  false,
                  show.TextPos,
                  Hash(vga.Dac, 768, Hash(px, FrameSize)),
                  Hash(strip, demo::ScrollStripBytes)};
    for (int y = 0; y < Height; ++y) r.Column319Black = r.Column319Black && px[y * Width + 319] == 0;
    r.PanelColours = std::any_of(px, px + FrameSize, [](uint8_t c) { return c >= 1 && c <= 11; });
    r.PanelLit = std::any_of(vga.Dac + 3, vga.Dac + 36, [](uint8_t c) { return c != 0; });
    if (frames.size() < KeptFrames) {
      kept.emplace_back(px, px + FrameSize);
      strips.emplace_back(strip, strip + demo::ScrollStripBytes);
    }
    // The first pause of the scroller, whole.
    if (!first_pause_done && show.ScrollSpeed == 0 && show.WaveOutCount == 0) {
      if (first_pause.empty()) first_pause_strip.assign(strip, strip + demo::ScrollStripBytes);
      first_pause.push_back({frames.size(), std::vector<uint8_t>(px, px + FrameSize)});
    } else if (!first_pause.empty()) {
      first_pause_done = true;
    }
    if (keep_at.count(frames.size())) kept_at[frames.size()].assign(px, px + FrameSize);
    if (show.WaveOutCount == demo::WaveOutFrames) {
      std::memcpy(dac_before_text_mode.data(), vga.Dac, 768);
      pc::RecordPorts(&tear_down_ports);
    }
    if (show.WaveOutCount == 1) first_wave_out.assign(px, px + FrameSize);
    else if (show.WaveOutCount == 0) last_main.assign(px, px + FrameSize);
    frames.push_back(r);
  }

  std::vector<uint8_t> modes;
  std::vector<int64_t> retraces;
  std::vector<FrameRecord> frames;
  std::vector<std::vector<uint8_t>> kept, strips;
  std::vector<uint8_t> last_main, first_wave_out;
  // The frames of the scroller's first pause (by their index in `frames`) and its strip.
  std::vector<std::pair<size_t, std::vector<uint8_t>>> first_pause;
  std::vector<uint8_t> first_pause_strip;
  bool first_pause_done = false;
  std::set<size_t> keep_at;  // indices in `frames` to keep whole
  std::map<size_t, std::vector<uint8_t>> kept_at;
  std::vector<pc::PortAccess> tear_down_ports;  // from the last frame to text mode
  std::array<uint8_t, 768> dac_before_text_mode{};
};

// The text screen as the program leaves it, with colours; a mode set clears it.
class ConsoleRecorder final : public pc::TextSink {
 public:
  ConsoleRecorder() { Clear(); }
  void ModeSet(uint8_t mode) override {
    if (mode == 0x13) start_screen = Rows();
    Clear();
  }
  void CellWritten(uint8_t column, uint8_t row, uint8_t ch, uint8_t attribute) override {
    screen[row][column] = ch;
    colours[row][column] = attribute;
  }
  void CursorMoved(uint8_t column, uint8_t row) override { cursor = {column, row}; }
  void CursorShape(uint8_t, uint8_t) override {}
  void ScrolledUp(uint8_t) override { ++scrolls; }

  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (const auto& row : screen) {
      std::string s(reinterpret_cast<const char*>(row), 80);
      s.erase(s.find_last_not_of(' ') + 1);
      rows.push_back(s);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }
  // Foreground colours of the characters of `word` where it first stands in `row`, as hex digits.
  std::string Colours(int row, const std::string& word) const {
    size_t column = Rows()[row].find(word);
    if (column == std::string::npos) return "not in row";
    std::string s;
    for (size_t i = 0; i < word.size(); ++i) s += "0123456789ABCDEF"[colours[row][column + i] & 0x0F];
    return s;
  }

  std::vector<std::string> start_screen;
  std::array<uint8_t, 2> cursor{};
  int scrolls = 0;

 private:
  void Clear() {
    for (auto& row : screen) std::fill(std::begin(row), std::end(row), ' ');
    for (auto& row : colours) std::fill(std::begin(row), std::end(row), 0x07);
  }
  uint8_t screen[25][80] = {};
  uint8_t colours[25][80] = {};
};

struct ShowRun {
  ShowRecorder video;
  ConsoleRecorder text;
  testing_sinks::ServiceCalls services;
  std::vector<pc::PortAccess> start_ports;
  int exit_code = -1;
  int64_t end_ns = 0;
  pc::Handler vector8_after = nullptr;
  uint32_t divisor_after = 0;

  // Main-scene frames, numbered from 1 as the scene counts them.
  size_t MainFrames() const { return video.frames.size() - demo::WaveInFrames - demo::WaveOutFrames; }
  const FrameRecord& Main(size_t n) const { return video.frames[demo::WaveInFrames + n - 1]; }
  static size_t MainIndex(size_t n) { return demo::WaveInFrames + n - 1; }
};

// Boots a fresh machine and runs the whole program; keys at the given virtual times. The
// main-scene frames numbered in `keep_main` are kept whole.
std::unique_ptr<ShowRun> RunShow(std::vector<int64_t> key_times, pc::CardModel card = pc::CardModel::None,
                                 std::set<size_t> keep_main = {}) {
  auto run = std::make_unique<ShowRun>();
  for (size_t n : keep_main) run->video.keep_at.insert(ShowRun::MainIndex(n));
  testing_sinks::ScriptedKeys keys(std::move(key_times));
  pc::MachineConfig config;
  config.Card.Model = card;
  config.Video = &run->video;
  config.Text = &run->text;
  config.Keys = &keys;
  config.Trace = &run->services;
  pc::Boot(config);
  pc::RecordPorts(&run->start_ports);
  run->exit_code = pc::RunProgram(demo::Main);
  run->end_ns = pc::NowNs();
  run->vector8_after = pc::dos::GetVector(0x08);
  run->divisor_after = pc::pit::Divisor();
  return run;
}

// The background picture with the logo drawn over it at (x, y), colour 0 transparent.
std::vector<uint8_t> PictureWithLogo(int logo_x, int logo_y) {
  std::vector<uint8_t> frame(assets::BackgroundPicture, assets::BackgroundPicture + FrameSize);
  for (int y = 0; y < assets::LogoHeight; ++y)
    for (int x = 0; x < assets::LogoWidth; ++x)
      if (uint8_t c = assets::LogoSprite[y * assets::LogoWidth + x]) frame[(logo_y + y) * Width + logo_x + x] = c;
  return frame;
}

// One long run: the key comes once all four texts have been fed and the first is back; a
// second key is scripted far later, so a read that missed the first would wait for it.
class SilentShow : public ::testing::Test {
 protected:
  static constexpr int64_t KeyNs = 85 * Second;
  static constexpr int64_t LateKeyNs = 1000 * Second;
  static void SetUpTestSuite() { run = RunShow({KeyNs, LateKeyNs}, pc::CardModel::None, {368, 369}).release(); }
  static void TearDownTestSuite() {
    delete run;
    run = nullptr;
  }
  static ShowRun* run;
};
ShowRun* SilentShow::run = nullptr;

TEST_F(SilentShow, PhasesInOrderAtTheirPace) {
  const auto& frames = run->video.frames;
  ASSERT_GT(run->MainFrames(), 5000u);
  // After the machine's own mode set at boot: mode 13h for the show, text mode after it.
  ASSERT_GE(run->video.modes.size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(run->video.modes.end() - 2, run->video.modes.end()),
            (std::vector<uint8_t>{0x13, 0x03}));
  for (size_t i = 0; i < demo::WaveInFrames; ++i) EXPECT_EQ(frames[i].WaveStep, 63 - i);
  for (size_t n = 1; n <= run->MainFrames(); ++n) {
    ASSERT_EQ(run->Main(n).WaveStep, 0);
    ASSERT_EQ(run->Main(n).WaveOutCount, 0);
    ASSERT_EQ(run->Main(n).FrameCounter, 64 + n);
    ASSERT_EQ(run->Main(n).Divisor, 16699u);
  }
  for (size_t j = 1; j <= demo::WaveOutFrames; ++j)
    EXPECT_EQ(frames[frames.size() - demo::WaveOutFrames + j - 1].WaveOutCount, j);

  // The wave phases present right at the start of a retrace; the main scene once per tick of
  // the frame clock, 71.45 frames per second (from its second frame on: the first may find a
  // tick that came while the wave-in's last frame waited for the retrace).
  auto at_retrace = [&](const FrameRecord& f) {
    auto it = std::upper_bound(run->video.retraces.begin(), run->video.retraces.end(), f.TimeNs);
    return it != run->video.retraces.begin() && f.TimeNs - *(it - 1) < 5 * pc::PortAccessNs;
  };
  for (size_t i = 0; i < demo::WaveInFrames; ++i) EXPECT_TRUE(at_retrace(frames[i])) << i;
  for (size_t n = 3; n <= run->MainFrames(); ++n)
    ASSERT_NEAR(static_cast<double>(run->Main(n).TimeNs - run->Main(n - 1).TimeNs), TickNs, 2.0) << n;
  for (size_t i = frames.size() - demo::WaveOutFrames; i < frames.size(); ++i) {
    EXPECT_TRUE(at_retrace(frames[i])) << i;
    if (i > frames.size() - demo::WaveOutFrames) {
      EXPECT_NEAR(static_cast<double>(frames[i].TimeNs - frames[i - 1].TimeNs), RetraceNs, 3000.0) << i;
    }
  }
}

TEST_F(SilentShow, WaveInEndsShiftedByFourAndTheSceneStartsUnshifted) {
  const auto& kept = run->video.kept;
  const auto& frames = run->video.frames;
  const uint16_t* wave = demo::Show().PictureWave;

  // First frame, k = 63: each row shifted by its own amount, with black behind it.
  auto first = PictureWithLogo(frames[0].LogoX, frames[0].LogoY);
  for (int y = 0; y < Height; ++y) {
    int s = wave[(63 * y) % 128];
    for (int x = 0; x < Width; ++x)
      ASSERT_EQ(kept[0][y * Width + x], x < Width - s ? first[y * Width + x + s] : 0) << x << "," << y;
  }

  // Last frame, k = 0: every row shifted by 4; its last 4 pixels are the previous frame's.
  auto last = PictureWithLogo(frames[63].LogoX, frames[63].LogoY);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x)
      ASSERT_EQ(kept[63][y * Width + x], x < Width - 4 ? last[y * Width + x + 4] : kept[62][y * Width + x])
          << x << "," << y;

  // The logo bounced once per frame from (50, 70).
  EXPECT_EQ(frames[0].LogoX, 51);
  EXPECT_EQ(frames[0].LogoY, 71);
  EXPECT_EQ(frames[4].LogoX, 55);
  EXPECT_EQ(frames[5].LogoX, 54);
}

// A main-scene frame without its panel lines: the clean picture, the logo, and column x of the
// strip at 140 + ScrollerWave[(4 FrameCounter + x) mod 128] (the wave's phase moves by 4 a frame
// whether the scroller runs or pauses).
std::vector<uint8_t> SceneWithoutPanel(const FrameRecord& f, const std::vector<uint8_t>& strip) {
  const uint16_t* wave = demo::Show().ScrollerWave;
  auto expected = PictureWithLogo(f.LogoX, f.LogoY);
  for (int x = 0; x < Width; ++x) {
    int top = 140 + wave[(4 * f.FrameCounter + x) % 128];
    for (int row = 0; row < 35; ++row)
      if (uint8_t c = strip[row * Width + x]) expected[(top + row) * Width + x] = c;
  }
  return expected;
}

TEST_F(SilentShow, MainSceneFramesArePictureLogoAndTheWavedStrip) {
  // Frames 1 to 53: the panel lines are still empty.
  EXPECT_EQ(run->Main(1).FrameCounter, 65);
  bool strip_shown = false;
  for (size_t n = 1; n <= 53; ++n) {
    const auto& strip = run->video.strips[ShowRun::MainIndex(n)];
    strip_shown = strip_shown || std::any_of(strip.begin(), strip.end(), [](uint8_t c) { return c != 0; });
    ASSERT_EQ(run->video.kept[ShowRun::MainIndex(n)], SceneWithoutPanel(run->Main(n), strip))
        << "main-scene frame " << n;
  }
  EXPECT_TRUE(strip_shown);
}

TEST_F(SilentShow, ScrollerStripFreezesFor79FramesWhileTheWaveMoves) {
  const auto& pause = run->video.first_pause;
  const auto& frames = run->video.frames;
  ASSERT_EQ(pause.size(), 79u);
  const size_t first = pause.front().first;
  // The frame that finds the marker feeds nothing: the strip stays as the frame before left it
  // through the whole pause, and moves again in the frame that ends it.
  for (size_t i = first - 1; i < first + 79; ++i) ASSERT_EQ(frames[i].Strip, frames[first].Strip) << i - first;
  EXPECT_NE(frames[first + 79].Strip, frames[first].Strip);
  EXPECT_EQ(frames[first + 79].ScrollSpeed, 2);
  // Below the panel every paused frame is the frozen strip on the moving wave.
  for (const auto& [index, pixels] : pause) {
    std::vector<uint8_t> expected = SceneWithoutPanel(frames[index], run->video.first_pause_strip);
    ASSERT_TRUE(std::equal(pixels.begin() + 100 * Width, pixels.end(), expected.begin() + 100 * Width))
        << "paused frame " << index - first;
  }
  EXPECT_NE(pause[0].second, pause[1].second);
}

// The switch to the next text falls in the frame in which its second-to-last character is taken:
// the frame before has consumed all but the last two, the switch frame none of the next text.
TEST_F(SilentShow, EachTextSwitchFallsInTheFrameItsSecondToLastCharacterIsTaken) {
  int switches = 0;
  for (size_t n = 2; n <= run->MainFrames(); ++n) {
    const FrameRecord& before = run->Main(n - 1);
    const FrameRecord& f = run->Main(n);
    if (f.TextIndex == before.TextIndex) {
      ASSERT_LT(f.TextPos, demo::ScrollTexts[f.TextIndex].Length - 1) << n;
      continue;
    }
    ++switches;
    EXPECT_EQ(f.TextIndex, (before.TextIndex + 1) % demo::ScrollTextCount) << n;
    EXPECT_EQ(before.TextPos, demo::ScrollTexts[before.TextIndex].Length - 2) << "frame " << n;
    EXPECT_EQ(f.TextPos, 0) << "frame " << n;
  }
  EXPECT_GE(switches, 4);
}

TEST_F(SilentShow, PanelPagesFadeInEvery315Frames) {
  // The first 53 frames darken a blank panel; the first page comes up in frame 54.
  for (size_t n = 1; n <= 53; ++n) EXPECT_FALSE(run->Main(n).PanelColours) << n;
  // The largest component, 52, is black after the 52nd pass; the 53rd finds nothing to do.
  EXPECT_TRUE(run->Main(51).PanelLit);
  EXPECT_FALSE(run->Main(52).PanelLit);
  EXPECT_FALSE(run->Main(53).PanelLit);
  EXPECT_TRUE(run->Main(54).PanelColours);

  // A page starts when entries 1 to 11 leave black: frames 54, 369, 684, ...
  std::vector<size_t> starts, expected;
  for (size_t n = 2; n <= run->MainFrames(); ++n)
    if (run->Main(n).PanelLit && !run->Main(n - 1).PanelLit) starts.push_back(n);
  for (size_t n = 54; n <= run->MainFrames(); n += 315) expected.push_back(n);
  EXPECT_EQ(starts, expected);
  EXPECT_GE(starts.size(), 17u);
}

TEST_F(SilentShow, ScrollerPausesAndFeedsTheTextsInTurn) {
  // Each run of markers in a text gives one pause: 79 frozen frames.
  std::vector<int> expected_pauses, pauses(demo::ScrollTextCount, 0);
  for (const PString& text : demo::ScrollTexts) {
    int runs = 0;
    for (unsigned n = 1; n <= text.Length; ++n)
      runs += text.At(n) == demo::PauseMarker && (n == 1 || text.At(n - 1) != demo::PauseMarker);
    expected_pauses.push_back(runs);
  }
  std::vector<int> texts;
  size_t frozen = 0;
  for (size_t n = 1; n <= run->MainFrames(); ++n) {
    const FrameRecord& f = run->Main(n);
    if (texts.empty() || texts.back() != f.TextIndex) texts.push_back(f.TextIndex);
    if (f.ScrollSpeed == 0) {
      ++frozen;
    } else if (frozen > 0) {
      EXPECT_EQ(frozen, 79u) << "pause ending in frame " << n;
      frozen = 0;
      if (texts.size() <= demo::ScrollTextCount) ++pauses[f.TextIndex];  // the first round only
    } else {
      EXPECT_EQ(f.ScrollSpeed, 2);
    }
  }
  ASSERT_GE(texts.size(), 5u);
  EXPECT_EQ(std::vector<int>(texts.begin(), texts.begin() + 5), (std::vector<int>{0, 1, 2, 3, 0}));
  EXPECT_EQ(pauses, expected_pauses);
}

TEST_F(SilentShow, WaveOutKeepsColumn319BlackThenThePaletteFades) {
  const auto& frames = run->video.frames;
  EXPECT_FALSE(run->Main(run->MainFrames()).Column319Black);  // the picture reaches the edge
  for (size_t i = frames.size() - demo::WaveOutFrames; i < frames.size(); ++i)
    EXPECT_TRUE(frames[i].Column319Black) << i;

  // The first wave-out frame: the last scene frame, x = 319 cleared, each row shifted in place
  // by PictureWave[(1 + r) mod 128] with its last pixels repeated.
  const auto& before = run->video.last_main;
  const auto& after = run->video.first_wave_out;
  for (int y = 0; y < Height; ++y) {
    int s = demo::Show().PictureWave[(1 + y) % 128];
    for (int x = 0; x < Width; ++x) {
      uint8_t source =
          x < Width - s ? (x + s == 319 ? 0 : before[y * Width + x + s]) : (x == 319 ? 0 : before[y * Width + x]);
      ASSERT_EQ(after[y * Width + x], source) << x << "," << y;
    }
  }

  // Before text mode: entries 1 to 255 black, entry 0 as the palette had it.
  const auto& dac = run->video.dac_before_text_mode;
  EXPECT_TRUE(std::all_of(dac.begin() + 3, dac.end(), [](uint8_t c) { return c == 0; }));
  EXPECT_TRUE(std::equal(dac.begin(), dac.begin() + 3, assets::DemoPalette));
}

TEST_F(SilentShow, NoticeBeforeAndEndScreenAfter) {
  EXPECT_EQ(run->text.start_screen, (std::vector<std::string>{
                                        "Sound Blaster was not detected.",
                                        "You'll get no tunes hehe.",
                                        "You're missing out on the best part !!!",
                                        "",
                                        "Either my driver isn't detecting your SB the way it should,",
                                        "or you should get yourself a Sound Blaster and configure it properly.",
                                    }));
  EXPECT_EQ(run->text.Rows(), (std::vector<std::string>{
                                  "MOD error",
                                  "       iF YaR eXPeRieNCiNG SuM SouND TRouBLeS, PLeaSe RuN THiS",
                                  "                 DeMo WiTH THe PaRaM \"/SBtrouble\"",
                                  "",
                                  std::string(26, ' ') + "\xFE Background GFX By Quobal",
                                  std::string(26, ' ') + "\xFE CoDeD By Tarvok",
                                  std::string(26, ' ') + "\xFE TeXT By Plesk",
                              }));
  EXPECT_EQ(run->text.Colours(0, "MOD error"), "777777777");  // in the console's colour
  EXPECT_EQ(run->text.Colours(1, "TRouBLeS,"), "FC4444444");
  EXPECT_EQ(run->text.Colours(2, "DeMo "), "FC444");  // a space keeps the colour in use
  EXPECT_EQ(run->text.Colours(2, "\"/SBtrouble\""), "FC4444444444");
  EXPECT_EQ(run->text.Colours(4, "\xFE Background"), "FFFA22222222");  // the square is a word
  EXPECT_EQ(run->text.Colours(4, "GFX By"), "FA22FA");
  EXPECT_EQ(run->text.Colours(5, "\xFE CoDeD"), "FFFD555");
  EXPECT_EQ(run->text.Colours(6, "Plesk"), "FC444");
  // No line end after the last line.
  EXPECT_EQ(run->text.cursor, (std::array<uint8_t, 2>{41, 6}));
}

TEST_F(SilentShow, TheSceneKeyIsTheEndScreensKey) {
  EXPECT_EQ(run->exit_code, 0);
  int64_t last_frame = run->video.frames.back().TimeNs;
  EXPECT_GT(run->Main(run->MainFrames()).TimeNs, KeyNs - TickNs);
  EXPECT_LT(run->Main(run->MainFrames() - 1).TimeNs, KeyNs);
  // The fade, a second and a tenth of delays, and the end: long before the second key.
  EXPECT_GT(run->end_ns - last_frame, 1100 * 1'000'000LL);
  EXPECT_LT(run->end_ns - last_frame, 1500 * 1'000'000LL);
  EXPECT_EQ(pc::bios::BufferedKeys(), 0);
  // The timer back at its standard rate and the system's handler back on vector 8.
  EXPECT_EQ(run->divisor_after, 65536u);
  EXPECT_EQ(run->vector8_after, pc::bios::TimerHandler);
}

TEST_F(SilentShow, WithoutACardTheTimerIsProgrammedBeforeModeThirteen) {
  // Before mode 13h the timer gets its three writes back to back: nothing (no interrupt's
  // acknowledgement) comes between them.
  const auto& log = run->start_ports;
  std::vector<size_t> at;
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i].Port == 0x40 || log[i].Port == 0x43) at.push_back(i);
  ASSERT_EQ(at.size(), 3u);
  EXPECT_EQ(at[1], at[0] + 1);
  EXPECT_EQ(at[2], at[0] + 2);
  EXPECT_EQ(std::vector<pc::PortAccess>(log.begin() + at[0], log.begin() + at[0] + 3),
            (std::vector<pc::PortAccess>{{log[at[0]].TimeNs, 0x43, 0x36, true},
                                         {log[at[1]].TimeNs, 0x40, 0x3B, true},
                                         {log[at[2]].TimeNs, 0x40, 0x41, true}}));
  EXPECT_EQ(run->video.frames.front().Divisor, 16699u);
}

// Colours 1 to 11 of a frame (the panel's), everything else 0.
std::vector<uint8_t> PanelPixels(const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> panel(frame);
  for (uint8_t& c : panel) c = c >= 1 && c <= 11 ? c : 0;
  return panel;
}

// Entries `first` to `first` + 2 of the table, drawn where the scene draws its three lines.
std::vector<uint8_t> PanelPage(int first) {
  std::vector<uint8_t> frame(FrameSize, 0);
  for (int line = 0; line < 3; ++line)
    gfx::DrawText(demo::PanelTable[first + line], assets::FontSheet, frame.data(), 13,
                  static_cast<uint16_t>(20 + 20 * line));
  return frame;
}

TEST_F(SilentShow, ThePanelSwitchesToTheSecondPageAfterTheFrameItsFadeOutEnds) {
  // The first page fades out until frame 368, still showing its lines (in black); frame 369
  // draws the second page's lines.
  ASSERT_EQ(run->video.kept_at.size(), 2u);
  const auto& frame368 = run->video.kept_at.at(ShowRun::MainIndex(368));
  const auto& frame369 = run->video.kept_at.at(ShowRun::MainIndex(369));
  EXPECT_TRUE(PanelPixels(frame368) == PanelPage(1));
  EXPECT_TRUE(PanelPixels(frame369) == PanelPage(4));
  EXPECT_FALSE(run->Main(368).PanelLit);
}

// The hexadecimal field `name`=... of a trace line.
unsigned Field(const std::string& line, const std::string& name) {
  size_t at = line.find(" " + name + "=");
  return at == std::string::npos ? ~0u
                                 : static_cast<unsigned>(std::stoul(line.substr(at + name.size() + 2), nullptr, 16));
}

TEST_F(SilentShow, TheFourBuffersAreReleasedBeforeTextModeReturns) {
  const auto& lines = run->services.lines;
  auto find = [&](size_t from, const std::string& text) {
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i].find(text) != std::string::npos) return i;
    return lines.size();
  };
  // After mode 13h the program takes its four buffers: the strip, the glyph cell and two frames.
  size_t at = find(0, "set-mode mode=13");
  std::vector<unsigned> segments, paragraphs;
  for (int k = 0; k < 4; ++k) {
    at = find(at + 1, "allocate");
    ASSERT_LT(at, lines.size());
    segments.push_back(Field(lines[at], "segment"));
    paragraphs.push_back(Field(lines[at], "paragraphs"));
  }
  // (The memory manager asks DOS for a paragraph more than the size needs.)
  EXPECT_EQ(paragraphs, (std::vector<unsigned>{11200 / 16 + 1, 480 / 16 + 1, 64000 / 16 + 1, 64000 / 16 + 1}));
  // Released after the last frame, before text mode: strip, work frame, glyph cell, picture.
  const int64_t last_frame_ns = run->video.frames.back().TimeNs;
  size_t text_mode = find(at, "set-mode mode=03");
  ASSERT_LT(text_mode, lines.size());
  std::vector<unsigned> freed;
  for (size_t i = at; i < text_mode; ++i)
    if (lines[i].find("dos int21 49 free") != std::string::npos) {
      EXPECT_GT(std::stoll(lines[i].substr(0, 12)), last_frame_ns);
      freed.push_back(Field(lines[i], "segment"));
    }
  EXPECT_EQ(freed, (std::vector<unsigned>{segments[0], segments[2], segments[1], segments[3]}));
  EXPECT_EQ(find(text_mode, "free"), lines.size());  // nothing else is given back
}

// With a card the program shows the very same frames: the music changes nothing on the screen
// (its show starts later, so the same key ends its main scene sooner).
TEST_F(SilentShow, ARunWithACardShowsTheSameFrames) {
  auto card = RunShow({40 * Second}, pc::CardModel::Sb16);
  ASSERT_GT(card->MainFrames(), 2000u);
  ASSERT_LT(card->MainFrames(), run->MainFrames());
  for (size_t i = 0; i < ShowRun::MainIndex(card->MainFrames()); ++i)
    ASSERT_EQ(card->video.frames[i].Picture, run->video.frames[i].Picture) << "frame " << i;
}

TEST(ShortShow, AKeyDuringTheWaveInStillGetsOneSceneFrame) {
  auto run = RunShow({100'000'000});
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->MainFrames(), 1u);
  EXPECT_EQ(run->video.frames.size(), 64u + 1 + 170);
  EXPECT_EQ(run->Main(1).FrameCounter, 65);
}

}  // namespace
