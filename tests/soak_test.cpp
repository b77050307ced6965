// SPDX-License-Identifier: MIT
// The show left running in its main scene for hours of show time, deterministically, with the
// sound card playing, watched at every presented frame: the counters keep their widths and
// wrap where they should, the timer keeps the clock's time, memory stays where it was after the
// first minute, and the scroll texts, the panel pages and the song keep their course.
//
// The suite runs one hour of show time. The full soak is twelve hours, `make soak` (about a
// minute in an optimised build), or any length:
//   MODE13_SOAK_HOURS=12 ./build/release/tests/mode13_tests --gtest_filter='Soak.*'

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "demo/content.h"
#include "demo/panel.h"
#include "demo/program.h"
#include "demo/show.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/pit.h"
#include "pc/sb_card.h"
#include "player/state.h"
#include "test_sinks.h"

namespace {

constexpr int64_t Second = 1'000'000'000;
constexpr uint32_t FrameDivisor = 16699;
constexpr uint32_t BiosEvery = 58;                    // timer ticks per run of the BIOS handler while music plays
constexpr uint16_t PagePeriodFrames = 53 + 209 + 53;  // fade-in passes, frames held, fade-out passes
constexpr uint8_t LinesPerPage = 3;

double SoakHours() {
  const char* text = std::getenv("MODE13_SOAK_HOURS");
  double hours = text ? std::strtod(text, nullptr) : 1.0;
  return hours > 0 ? hours : 1.0;
}

// Resident memory of this process in bytes, read without allocating.
int64_t ResidentBytes() {
  char text[128] = {};
  int fd = open("/proc/self/statm", O_RDONLY);
  if (fd < 0) return -1;
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  long pages_total = 0, pages_resident = 0;
  if (n <= 0 || std::sscanf(text, "%ld %ld", &pages_total, &pages_resident) != 2) return -1;
  return int64_t{pages_resident} * sysconf(_SC_PAGESIZE);
}

// Timer clocks in `ns` of virtual time, without overflowing for days of it.
int64_t PitClocks(int64_t ns) {
  return ns / Second * pc::pit::InputClockHz + ns % Second * pc::pit::InputClockHz / Second;
}

// Counts what must hold at every frame; the test checks the counts at the end, so that a fault
// is reported once with the frame where it first appeared.
class Soak final : public pc::VideoSink, public pc::AudioSink {
 public:
  void ModeSet(uint8_t) override {}
  void Retrace(uint64_t, int64_t, const pc::VideoState&) override {}

  void FramePresented(int64_t now_ns, const pc::VideoState&) override {
    const demo::ShowState& show = demo::Show();
    if (show.WaveOutCount != 0) {  // the show is over
      scene_over = true;
      return;
    }
    ++frames;
    Expect(show.FrameCounter == static_cast<uint16_t>(frames), first_counter_fault);
    if (show.FrameCounter == 0) ++counter_wraps;
    if (frames <= demo::WaveInFrames) return;
    if (frames == demo::WaveInFrames + 1) Start(now_ns);
    ++scene_frames;
    CheckClock(now_ns);
    CheckMemory(now_ns);
    CheckTextWalk(show);
    CheckPanel();
    CheckSong();
    last_frame_ns = now_ns;
    samples_by_last_frame = sample_count;
  }

  // The card's output while the main scene runs: no gap between batches, and the level range
  // of each minute (the last whole one is kept).
  void LineOut(uint64_t, uint32_t, const float*, uint32_t) override {}
  void DacBytes(int64_t start_ns, uint32_t rate_hz, const uint8_t* samples, uint32_t count) override {
    if (scene_frames == 0 || scene_over) return;
    if (rate_hz == sample_rate_hz && start_ns > next_batch_ns + Second / 1000) ++audio_gaps;
    sample_rate_hz = rate_hz;
    next_batch_ns = start_ns + static_cast<int64_t>(uint64_t{count} * Second / rate_hz);
    sample_count += count;
    if (start_ns / (60 * Second) != minute) {
      minute = start_ns / (60 * Second);
      window ^= 1;
      lowest[window] = 255;
      highest[window] = 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
      lowest[window] = samples[i] < lowest[window] ? samples[i] : lowest[window];
      highest[window] = samples[i] > highest[window] ? samples[i] : highest[window];
    }
  }

  // Frames (counted from the first of the wave-in) at which a rule first broke; 0 while none.
  int64_t first_counter_fault = 0, first_clock_fault = 0, first_bios_fault = 0, first_memory_fault = 0,
          first_text_fault = 0, first_panel_fault = 0;

  int64_t frames = 0, scene_frames = 0, counter_wraps = 0;
  int64_t scene_start_ns = 0, last_frame_ns = 0;
  uint64_t start_ticks = 0;
  uint32_t start_bios = 0;
  uint32_t free_after_minute = 0;
  int64_t resident_after_minute = -1, resident_highest = -1, resident_minute = 0;
  int64_t text_cycles = 0, round_frames = 0, text_cycle_mismatches = 0;
  int64_t pages = 0, page_period_mismatches = 0;
  int64_t song_loops = 0, first_loop_frames = 0, loop_mismatches = 0;
  bool scene_over = false;
  uint64_t sample_count = 0, samples_by_last_frame = 0;
  int64_t audio_gaps = 0, next_batch_ns = 0;
  uint32_t sample_rate_hz = 0;
  uint8_t lowest[2] = {255, 255}, highest[2] = {0, 0};
  int window = 0;
  int64_t minute = -1;

 private:
  void Expect(bool holds, int64_t& first_fault) const {
    if (!holds && first_fault == 0) first_fault = frames;
  }

  void Start(int64_t now_ns) {
    scene_start_ns = now_ns;
    start_ticks = pc::pit::TickCount();
    start_bios = pc::bios::TimeOfDayTicks();
    text_index = demo::Show().TextIndex;
    panel_index = demo::Panel().PanelIndex;
    order_position = player::Current().OrderPosition;
  }

  // The timer's ticks follow from virtual time alone; the BIOS sees every 58th of them; each
  // tick lets one frame through.
  void CheckClock(int64_t now_ns) {
    const int64_t ticks = static_cast<int64_t>(pc::pit::TickCount() - start_ticks);
    const int64_t expected = PitClocks(now_ns - scene_start_ns) / FrameDivisor;
    Expect(pc::pit::Divisor() == FrameDivisor && ticks - expected <= 1 && expected - ticks <= 1, first_clock_fault);
    const int64_t bios = pc::bios::TimeOfDayTicks() - start_bios;
    Expect(bios * BiosEvery - ticks < BiosEvery && ticks - bios * BiosEvery < BiosEvery, first_bios_fault);
    Expect(scene_frames - 1 - ticks <= 1 && ticks - (scene_frames - 1) <= 1, first_clock_fault);
  }

  // The memory manager's free memory at every frame, the process's resident memory once a
  // minute of show time, both against the first minute.
  void CheckMemory(int64_t now_ns) {
    const int64_t minutes = (now_ns - scene_start_ns) / (60 * Second);
    if (minutes < 1) return;
    if (free_after_minute == 0) free_after_minute = pc::dos::FreeParagraphs();
    Expect(pc::dos::FreeParagraphs() == free_after_minute, first_memory_fault);
    if (minutes == resident_minute) return;
    resident_minute = minutes;
    const int64_t resident = ResidentBytes();
    if (resident_after_minute < 0) resident_after_minute = resident;
    resident_highest = resident > resident_highest ? resident : resident_highest;
  }

  // Texts 0, 1, 2, 3, 0, ...: each entered at its start, read forward, left before its last
  // character; every round of the four takes the same number of frames as the first.
  void CheckTextWalk(const demo::ShowState& show) {
    const uint8_t length = show.ScrollTexts[show.TextIndex].Length;
    if (show.TextIndex != text_index) {
      Expect(show.TextIndex == (text_index + 1) % demo::ScrollTextCount && show.TextPos <= 1, first_text_fault);
      text_index = show.TextIndex;
      if (text_index == 0) {
        // The first round starts from the empty strip; the second is the measure of the rest.
        const int64_t round = scene_frames - round_start;
        if (text_cycles == 1) round_frames = round;
        if (text_cycles > 1 && round != round_frames) ++text_cycle_mismatches;
        round_start = scene_frames;
        ++text_cycles;
      }
    } else {
      Expect(show.TextPos >= text_pos, first_text_fault);
    }
    Expect(length >= 2 && show.TextPos <= length - 2, first_text_fault);
    text_pos = show.TextPos;
  }

  // Pages of the panel table in order, each the three lines of its entries, one every 315
  // frames once the first has come.
  void CheckPanel() {
    const demo::PanelCycleState& panel = demo::Panel();
    if (panel.PanelIndex == panel_index) return;
    const uint8_t expected = panel_index >= demo::PanelEntries ? LinesPerPage : panel_index + LinesPerPage;
    bool lines = panel.PanelIndex == expected;
    for (uint8_t i = 0; i < LinesPerPage && lines; ++i)
      lines = panel.PanelLines[i] == demo::PanelTable[expected - LinesPerPage + 1 + i];
    Expect(lines, first_panel_fault);
    if (pages > 0 && scene_frames - page_frame != PagePeriodFrames) ++page_period_mismatches;
    page_frame = scene_frames;
    panel_index = panel.PanelIndex;
    ++pages;
  }

  // A loop of the song is its order position going back; every loop after the first lasts as
  // long as the first complete one, to the frame.
  void CheckSong() {
    const uint16_t position = player::Current().OrderPosition;
    if (position < order_position) {
      if (song_loops >= 2) {
        const int64_t d = scene_frames - loop_frame - first_loop_frames;
        if (d > 1 || d < -1) ++loop_mismatches;
      }
      if (song_loops == 1) first_loop_frames = scene_frames - loop_frame;
      loop_frame = scene_frames;
      ++song_loops;
    }
    order_position = position;
  }

  uint8_t text_index = 0;
  uint16_t text_pos = 0;
  int64_t round_start = 0;
  uint8_t panel_index = 0;
  int64_t page_frame = 0;
  uint16_t order_position = 0;
  int64_t loop_frame = 0;
};

TEST(Soak, HoursOfTheMainSceneKeepTheirCountersClockMemoryAndCourse) {
  const double hours = SoakHours();
  const int64_t scene_ns = static_cast<int64_t>(hours * 3600) * Second;
  // The report before the show takes a few seconds; the key comes after `hours` of main scene.
  const int64_t key_ns = scene_ns + 10 * Second;
  Soak soak;
  testing_sinks::ScriptedKeys keys({key_ns});
  pc::MachineConfig config;
  config.Video = &soak;
  config.Audio = &soak;
  config.Keys = &keys;
  pc::Boot(config);
  pc::SetCommandTail("");
  ASSERT_EQ(pc::RunProgram(demo::Main), 0);
  pc::sb::Flush();

  const int64_t shown_ns = soak.last_frame_ns - soak.scene_start_ns;
  ASSERT_GE(shown_ns, scene_ns - Second) << "the main scene ended early";
  const double frame_rate = 1193182.0 / FrameDivisor;

  // FrameCounter: one per frame from the first of the wave-in, 16 bits wide.
  EXPECT_EQ(soak.first_counter_fault, 0);
  EXPECT_EQ(soak.counter_wraps, soak.frames / 65536);
  EXPECT_GE(soak.counter_wraps, static_cast<int64_t>(hours * 3600 * frame_rate / 65536));
  // The timer, the BIOS time of day and the frames against virtual time.
  EXPECT_EQ(soak.first_clock_fault, 0);
  EXPECT_EQ(soak.first_bios_fault, 0);
  // Memory: the memory manager's and the host process's, against the first minute.
  EXPECT_GT(soak.free_after_minute, 0u);
  EXPECT_EQ(soak.first_memory_fault, 0);
  ASSERT_GT(soak.resident_after_minute, 0);
  EXPECT_LT(soak.resident_highest - soak.resident_after_minute, 1 << 20)
      << "resident memory grew from " << soak.resident_after_minute << " to " << soak.resident_highest;
  // The scroll texts, round after round.
  EXPECT_EQ(soak.first_text_fault, 0);
  EXPECT_GT(soak.text_cycles, 2);
  EXPECT_EQ(soak.text_cycle_mismatches, 0);
  // The panel pages, one every 315 frames.
  EXPECT_EQ(soak.first_panel_fault, 0);
  EXPECT_EQ(soak.page_period_mismatches, 0);
  EXPECT_GE(soak.pages, static_cast<int64_t>(soak.scene_frames / PagePeriodFrames));
  // The song: loop after loop of the same length, still playing at the end.
  ASSERT_GT(soak.first_loop_frames, 0);
  EXPECT_NEAR(soak.song_loops, soak.scene_frames / soak.first_loop_frames, 1);
  EXPECT_EQ(soak.loop_mismatches, 0);
  const int last = soak.window ^ 1;  // the last whole minute
  EXPECT_GT(soak.highest[last] - soak.lowest[last], 16) << "the music has gone quiet";
  // The card played at its rate without a gap.
  EXPECT_EQ(soak.audio_gaps, 0);
  ASSERT_GT(soak.sample_rate_hz, 0u);
  EXPECT_NEAR(static_cast<double>(soak.samples_by_last_frame) / soak.sample_rate_hz,
              static_cast<double>(shown_ns) / Second, 0.5);

  std::printf(
      "soak: %.1f h of main scene, %lld frames, FrameCounter wrapped %lld times, %lld text rounds, "
      "%lld panel pages, %lld song loops (%lld frames each), round of the texts %lld frames\n",
      static_cast<double>(shown_ns) / 3600 / Second, static_cast<long long>(soak.scene_frames),
      static_cast<long long>(soak.counter_wraps), static_cast<long long>(soak.text_cycles),
      static_cast<long long>(soak.pages), static_cast<long long>(soak.song_loops),
      static_cast<long long>(soak.first_loop_frames), static_cast<long long>(soak.round_frames));
}

}  // namespace
