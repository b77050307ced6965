// SPDX-License-Identifier: MIT
#include "pc/sb_playback.h"

#include <algorithm>
#include <cstring>

#include "pc/dma8237.h"
#include "pc/pic.h"
#include "pc/sb_analog.h"
#include "pc/sb_mixer_registers.h"
#include "pc/sb_models.h"
#include "pc/timeline.h"

namespace pc::sb {

namespace {

constexpr uint32_t DacRunCapacity = 4096;
// Cold state of the DSP: time constant 9Ch, 100 us a sample (10 kHz).
constexpr uint64_t ColdPeriodNs = (256 - 0x9C) * 1000;
constexpr uint8_t ColdDac = 0x80;
// A Sync looks this far ahead at once at most (it goes round again for the rest).
constexpr int64_t SyncStepNs = 1'000'000'000;

// The sample clock as a running quotient: sample k of the grid plays at origin + floor(k N / D);
// the cursor holds the next sample's time and the remainder of k N over D, so stepping it takes
// no division.
struct Grid {
  uint64_t Num = ColdPeriodNs, Den = 1;
  uint64_t StepNs = ColdPeriodNs, StepRemainder = 0;  // N / D and N % D
  int64_t NextNs = 0;                                 // time of the next sample
  uint64_t Remainder = 0;                             // (k N) mod D of the next sample k
};

struct State {
  const CardModelRow* Row = nullptr;
  uint8_t IrqLine = 5;
  uint8_t Dma = 1;
  AudioSink* Sink = nullptr;

  // Sample clock: base period (what the DSP was told) and the grid now in use.
  uint64_t BaseNum = ColdPeriodNs, BaseDen = 1;
  Grid Clock;
  int64_t LastSampleNs = -1;  // time of the last sample put out

  // The transfer.
  bool Active = false;
  bool Halted = false;
  bool Stalled = false;
  bool AutoInit = false;
  bool HighSpeed = false;
  bool DoubledRate = false;  // a stereo transfer on the 16: two bytes per sample period
  bool ExitAfterBlock = false;
  bool NextSingle = false;
  uint32_t NextSingleBytes = 0;
  uint32_t BlockBytes = 0;
  uint32_t Remaining = 0;

  uint8_t Dac = ColdDac;
  bool Speaker = false;
  bool IrqRaised = false;

  // The DAC bytes not yet handed to the sink: samples on one grid from DacRunStartNs.
  uint8_t DacRun[DacRunCapacity] = {};
  uint32_t DacRunCount = 0;
  int64_t DacRunStartNs = 0;
  uint32_t DacRunRateHz = 0;
  int64_t NextFlushNs = FlushPeriodNs;
};
State g;

// The time of the sample `m` samples after the next one.
int64_t TimeAfter(uint64_t m) {
  const Grid& c = g.Clock;
  return c.NextNs + static_cast<int64_t>((c.Remainder + m * c.Num) / c.Den);
}

void Step() {
  Grid& c = g.Clock;
  c.NextNs += static_cast<int64_t>(c.StepNs);
  c.Remainder += c.StepRemainder;
  if (c.Remainder >= c.Den) {
    c.Remainder -= c.Den;
    ++c.NextNs;
  }
}

// Steps the grid `m` samples on at once.
void Skip(uint64_t m) {
  Grid& c = g.Clock;
  const uint64_t total = c.Remainder + m * c.Num;
  c.NextNs += static_cast<int64_t>(total / c.Den);
  c.Remainder = total % c.Den;
}

// How many samples from the next one play at or before `ns` (0 when the next is later).
uint64_t DueBy(int64_t ns) {
  const Grid& c = g.Clock;
  if (ns < c.NextNs) return 0;
  uint64_t e = static_cast<uint64_t>(std::min(ns - c.NextNs, SyncStepNs));
  return ((e + 1) * c.Den - c.Remainder + c.Num - 1) / c.Num;
}

uint32_t GridRateHz() { return static_cast<uint32_t>((g.Clock.Den * 1'000'000'000 + g.Clock.Num / 2) / g.Clock.Num); }

double BaseRateHz() { return static_cast<double>(g.BaseDen) * 1e9 / static_cast<double>(g.BaseNum); }

// The DAC's level at the line: 0 while the speaker switch cuts it off.
double LevelOf(uint8_t dac) {
  bool muted = g.Row->SpeakerMutes && !g.Speaker;
  return muted ? 0.0 : (int{dac} - 128) / 128.0;
}

// Puts out `count` samples from the next tick of the grid on: bytes[i] at sample i (or, with
// no bytes, the DAC's held level at each), and steps the grid past them.
void Emit(const uint8_t* bytes, uint32_t count) {
  const bool line = LineWanted();
  while (count > 0) {
    if (g.DacRunCount == DacRunCapacity) Deliver();
    if (g.DacRunCount == 0) {
      g.DacRunStartNs = g.Clock.NextNs;
      g.DacRunRateHz = GridRateHz();
    }
    const uint32_t n = std::min(count, DacRunCapacity - g.DacRunCount);
    uint8_t* run = g.DacRun + g.DacRunCount;
    if (bytes) std::memcpy(run, bytes, n);
    else std::memset(run, g.Dac, n);
    g.DacRunCount += n;
    if (line) {
      for (uint32_t i = 0; i < n; ++i) {
        LineLevel(g.Clock.NextNs, LevelOf(run[i]));
        g.LastSampleNs = g.Clock.NextNs;
        Step();
      }
    } else {
      g.LastSampleNs = TimeAfter(n - 1);
      Skip(n);
    }
    if (bytes) bytes += n;
    count -= n;
  }
}

// Starts a new grid whose sample `first_index` plays at origin + first_index periods; samples
// never go back in time, so the grid skips what would fall on or before the last one.
void Regrid(int64_t origin_ns, uint64_t first_index) {
  Deliver();
  Grid& c = g.Clock;
  c.Num = g.BaseNum;
  c.Den = g.DoubledRate && g.Active ? g.BaseDen * 2 : g.BaseDen;
  c.StepNs = c.Num / c.Den;
  c.StepRemainder = c.Num % c.Den;
  c.NextNs = origin_ns + static_cast<int64_t>(first_index * c.Num / c.Den);
  c.Remainder = first_index * c.Num % c.Den;
  while (c.NextNs <= g.LastSampleNs) Step();
}

// The line's filters follow the programmed rate and the mixer.
void Reconfigure() { LineConfigure(BaseRateHz(), MixerOutputLevels()); }

void RaiseIrq() {
  g.IrqRaised = true;
  pic::SetLine(g.IrqLine, true);
}

// Where the DMA channel reads next (page and address), for the timeline.
uint32_t ChannelAddress() {
  const dma::ChannelView channel = dma::Channel(g.Dma);
  return uint32_t{channel.Page} << 16 | channel.CurrentAddress;
}

// The DSP's count ran out with the sample played at `at_ns`.
void BlockEnd(int64_t at_ns) {
  RaiseIrq();
  timeline::BlockEnded(at_ns);
  if (g.HighSpeed && !g.AutoInit) g.HighSpeed = false;  // single-cycle high speed ends here
  if (g.NextSingle) {
    g.NextSingle = false;
    g.AutoInit = false;
    g.BlockBytes = g.Remaining = g.NextSingleBytes;
    return;
  }
  if (g.AutoInit && !g.ExitAfterBlock) {
    g.Remaining = g.BlockBytes;
    return;
  }
  g.Active = false;
  g.AutoInit = false;
  g.ExitAfterBlock = false;
  if (g.DoubledRate) {
    g.DoubledRate = false;
    Regrid(at_ns, 1);
  }
}

bool Running() { return g.Active && !g.Halted && !g.Stalled; }

void OnEvent(int64_t due_ns);

void ScheduleNext() {
  int64_t next = g.NextFlushNs;
  if (Running() && g.Remaining > 0) {
    int64_t end = TimeAfter(g.Remaining - 1);
    if (end < next) next = end;
  }
  Schedule(EventSource::SoundCard, next, OnEvent);
}

void OnEvent(int64_t due_ns) {
  Sync(due_ns);
  if (due_ns >= g.NextFlushNs) {
    Deliver();
    while (g.NextFlushNs <= due_ns) g.NextFlushNs += FlushPeriodNs;
  }
  ScheduleNext();
}

// The 8237 is about to change the channel: everything up to now happened with the old settings.
void BeforeChannelChange() { Sync(NowNs()); }

// After the change: a DSP stalled on the channel is served as soon as the channel is open.
void AfterChannelChange() {
  if (g.Stalled && dma::Ready(g.Dma)) {
    g.Stalled = false;
    Regrid(NowNs(), 0);
  }
  ScheduleNext();
}

}  // namespace

void PlaybackBoot(CardModel model, uint8_t irq_line, uint8_t dma_channel, AudioSink* sink) {
  g = State{};
  g.Row = &ModelRow(model);
  g.IrqLine = irq_line;
  g.Dma = dma_channel;
  g.Sink = sink;
  LineBoot(*g.Row, sink);
  Regrid(0, 1);
  Reconfigure();
  dma::Attach(dma_channel, BeforeChannelChange, AfterChannelChange);
  ScheduleNext();
}

void Sync(int64_t ns) {
  while (uint64_t due = DueBy(ns)) {
    if (Running()) {
      uint32_t want = static_cast<uint32_t>(std::min<uint64_t>({due, g.Remaining, DacRunCapacity}));
      uint8_t bytes[DacRunCapacity];
      // A block on the timeline from its first byte: when it plays, and where it was read.
      const int64_t block_ns = g.Remaining == g.BlockBytes && timeline::On(TimelineLane::Dma) ? g.Clock.NextNs : -1;
      const uint32_t block_at = block_ns >= 0 ? ChannelAddress() : 0;
      uint32_t got = dma::Read(g.Dma, bytes, want);
      if (block_ns >= 0 && got > 0) timeline::BlockStarted(block_ns, g.BlockBytes, block_at, g.AutoInit);
      if (got > 0) {
        g.Dac = bytes[got - 1];
        Emit(bytes, got);
      }
      g.Remaining -= got;
      if (got < want) g.Stalled = true;  // the request at the next sample waits for the channel
      else if (g.Remaining == 0) BlockEnd(g.LastSampleNs);
      continue;
    }
    // Nothing plays (or the DSP waits): the DAC holds its level.
    Emit(nullptr, static_cast<uint32_t>(due));
  }
  LineAdvance(ns);
}

void Deliver() {
  if (g.DacRunCount > 0 && g.Sink) g.Sink->DacBytes(g.DacRunStartNs, g.DacRunRateHz, g.DacRun, g.DacRunCount);
  g.DacRunCount = 0;
  LineDeliver();
}

void SetSamplePeriod(uint64_t num_ns, uint64_t den) {
  Sync(NowNs());
  if (num_ns * g.BaseDen == g.BaseNum * den) return;  // the same rate again
  g.BaseNum = num_ns;
  g.BaseDen = den;
  Regrid(NowNs(), 1);
  Reconfigure();
  ScheduleNext();
}

void StartTransfer(uint32_t bytes, bool auto_init, bool stereo, bool high_speed) {
  Sync(NowNs());
  g.Active = true;
  g.Halted = false;
  g.Stalled = false;
  g.AutoInit = auto_init;
  g.HighSpeed = high_speed;
  g.ExitAfterBlock = false;
  g.NextSingle = false;
  g.DoubledRate = stereo && g.Row->Stereo == StereoMethod::CommandMode;
  g.BlockBytes = g.Remaining = bytes;
  Regrid(NowNs(), 1);
  ScheduleNext();
}

bool QueueSingleCycle(uint32_t bytes) {
  if (!g.Active || !g.AutoInit) return false;
  Sync(NowNs());
  g.NextSingle = true;
  g.NextSingleBytes = bytes;
  return true;
}

void HaltDma() {
  Sync(NowNs());
  g.Halted = true;
  ScheduleNext();
}

void ContinueDma() {
  Sync(NowNs());
  g.Halted = false;
  ScheduleNext();
}

void EndAutoInitAfterBlock(bool end) {
  Sync(NowNs());
  g.ExitAfterBlock = end;
}

bool InHighSpeed() { return g.Active && g.HighSpeed; }

void SetDac(uint8_t level) {
  Sync(NowNs());
  g.Dac = level;
}

void SetSpeaker(bool on) {
  Sync(NowNs());
  g.Speaker = on;
  LineLevel(NowNs(), LevelOf(g.Dac));
}

bool SpeakerOn() { return g.Speaker; }

void ResetPlayback(bool cold) {
  Sync(NowNs());
  timeline::BlockEnded(NowNs());
  g.Active = g.Halted = g.Stalled = false;
  g.AutoInit = g.HighSpeed = g.ExitAfterBlock = g.NextSingle = false;
  g.Remaining = 0;
  AcknowledgeIrq();
  if (cold) {
    g.Speaker = false;
    g.Dac = ColdDac;
    g.BaseNum = ColdPeriodNs;
    g.BaseDen = 1;
    LineLevel(NowNs(), LevelOf(g.Dac));
    Reconfigure();
  }
  g.DoubledRate = false;
  Regrid(NowNs(), 1);
  ScheduleNext();
}

void AcknowledgeIrq() {
  if (!g.IrqRaised) return;
  g.IrqRaised = false;
  pic::SetLine(g.IrqLine, false);
}

bool IrqPending() { return g.IrqRaised; }

void OutputChanged() { Reconfigure(); }

}  // namespace pc::sb
