#include "pc/sb_playback.h"

#include "pc/dma8237.h"
#include "pc/pic.h"
#include "pc/sb_mixer.h"
#include "pc/wide.h"

namespace pc::sb {

namespace {

constexpr int64_t Never = INT64_MAX;
constexpr uint32_t RunCapacity = 4096;
// Cold state of the DSP: time constant 9Ch, 100 us a sample (10 kHz).
constexpr uint64_t ColdPeriodNs = (256 - 0x9C) * 1000;
constexpr uint8_t ColdDac = 0x80;

struct State {
  CardModel Model = CardModel::None;
  uint8_t IrqLine = 5;
  uint8_t Dma = 1;
  AudioSink* Sink = nullptr;

  // Sample clock: base period (what the DSP was told) and the grid now in use.
  uint64_t BaseNum = ColdPeriodNs, BaseDen = 1;
  uint64_t GridNum = ColdPeriodNs, GridDen = 1;
  int64_t OriginNs = 0;
  uint64_t NextIndex = 1;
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
  uint8_t Heard[256] = {};

  // The output run not yet handed to the sink: samples on one grid from RunStartNs.
  uint8_t Run[RunCapacity] = {};
  uint32_t RunCount = 0;
  int64_t RunStartNs = 0;
  uint32_t RunRateHz = 0;
  int64_t NextFlushNs = FlushPeriodNs;
};
State g;

int64_t SampleTime(uint64_t k) {
  return g.OriginNs + static_cast<int64_t>(Uint128{k} * g.GridNum / g.GridDen);
}

// Index of the last grid sample at or before `ns` (0 when none after the origin).
uint64_t LastIndexBy(int64_t ns) {
  if (ns < g.OriginNs) return 0;
  Uint128 d = static_cast<uint64_t>(ns - g.OriginNs);
  return static_cast<uint64_t>(((d + 1) * g.GridDen - 1) / g.GridNum);
}

uint32_t GridRateHz() {
  return static_cast<uint32_t>((Uint128{g.GridDen} * 1'000'000'000 + g.GridNum / 2) / g.GridNum);
}

void Emit(int64_t at_ns, uint8_t value) {
  if (g.RunCount == RunCapacity) Deliver();
  if (g.RunCount == 0) {
    g.RunStartNs = at_ns;
    g.RunRateHz = GridRateHz();
  }
  g.Run[g.RunCount++] = value;
  g.LastSampleNs = at_ns;
}

// Starts a new grid whose sample `first_index` plays at origin + first_index periods; samples
// never go back in time, so the grid skips what would fall on or before the last one.
void Regrid(int64_t origin_ns, uint64_t first_index) {
  Deliver();
  g.GridNum = g.BaseNum;
  g.GridDen = g.DoubledRate && g.Active ? g.BaseDen * 2 : g.BaseDen;
  g.OriginNs = origin_ns;
  g.NextIndex = first_index;
  while (SampleTime(g.NextIndex) <= g.LastSampleNs) ++g.NextIndex;
}

void RaiseIrq() {
  g.IrqRaised = true;
  pic::SetLine(g.IrqLine, true);
}

// The DSP's count ran out with the sample played at `at_ns`.
void BlockEnd(int64_t at_ns) {
  RaiseIrq();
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
    int64_t end = SampleTime(g.NextIndex + g.Remaining - 1);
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

void RebuildHeard() {
  bool silent = !g.Speaker && g.Model != CardModel::Sb16;  // the 16's speaker switch is a flag only
  int64_t gain = MixerGainQ16();
  for (int v = 0; v < 256; ++v) {
    int64_t level = silent ? 0 : ((v - 128) * gain) / 65536;
    g.Heard[v] = static_cast<uint8_t>(128 + level);
  }
}

}  // namespace

void PlaybackBoot(CardModel model, uint8_t irq_line, uint8_t dma_channel, AudioSink* sink) {
  g = State{};
  g.Model = model;
  g.IrqLine = irq_line;
  g.Dma = dma_channel;
  g.Sink = sink;
  RebuildHeard();
  dma::Attach(dma_channel, BeforeChannelChange, AfterChannelChange);
  ScheduleNext();
}

void Sync(int64_t ns) {
  for (;;) {
    if (SampleTime(g.NextIndex) > ns) break;
    uint64_t last = LastIndexBy(ns);
    uint64_t due = last - g.NextIndex + 1;
    if (Running()) {
      uint32_t want = static_cast<uint32_t>(due < g.Remaining ? due : g.Remaining);
      if (want > RunCapacity) want = RunCapacity;
      uint8_t bytes[RunCapacity];
      uint32_t got = dma::Read(g.Dma, bytes, want);
      for (uint32_t i = 0; i < got; ++i) {
        g.Dac = bytes[i];
        Emit(SampleTime(g.NextIndex + i), g.Heard[g.Dac]);
      }
      g.NextIndex += got;
      g.Remaining -= got;
      if (got < want) g.Stalled = true;  // the request at NextIndex waits for the channel
      else if (g.Remaining == 0) BlockEnd(g.LastSampleNs);
      continue;
    }
    // Nothing plays (or the DSP waits): the DAC holds its level.
    uint8_t held = g.Heard[g.Dac];
    for (uint64_t i = 0; i < due; ++i) Emit(SampleTime(g.NextIndex + i), held);
    g.NextIndex += due;
  }
}

void Deliver() {
  if (g.RunCount == 0) return;
  if (g.Sink) g.Sink->Samples(g.RunStartNs, g.RunRateHz, g.Run, g.RunCount);
  g.RunCount = 0;
}

void SetSamplePeriod(uint64_t num_ns, uint64_t den) {
  Sync(NowNs());
  if (Uint128{num_ns} * g.BaseDen == Uint128{g.BaseNum} * den) return;  // the same rate again
  g.BaseNum = num_ns;
  g.BaseDen = den;
  Regrid(NowNs(), 1);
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
  g.DoubledRate = stereo && g.Model == CardModel::Sb16;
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
  RebuildHeard();
}

bool SpeakerOn() { return g.Speaker; }

void ResetPlayback(bool cold) {
  Sync(NowNs());
  g.Active = g.Halted = g.Stalled = false;
  g.AutoInit = g.HighSpeed = g.ExitAfterBlock = g.NextSingle = false;
  g.Remaining = 0;
  AcknowledgeIrq();
  if (cold) {
    g.Speaker = false;
    g.Dac = ColdDac;
    g.BaseNum = ColdPeriodNs;
    g.BaseDen = 1;
    RebuildHeard();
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

void OutputChanged() { RebuildHeard(); }

uint8_t DacLevel() { return g.Dac; }
bool Playing() { return g.Active; }
uint32_t RemainingBytes() { return g.Remaining; }

}  // namespace pc::sb
