// SPDX-License-Identifier: MIT
#include "pc/sb_dsp.h"

#include "pc/sb_mixer_registers.h"
#include "pc/sb_models.h"
#include "pc/sb_playback.h"
#include "pc/timeline.h"
#include "pc/trace.h"

namespace pc::sb {

namespace {

// Runs the DSP's side of the port protocol. A written byte either starts a command or fills a
// parameter slot, and Execute runs the command once its last parameter is in. Commands drive
// playback, set the block size or queue answer bytes, which port reads take out when their time
// has come. DspBoot has to run first, since the model's facts are read through a pointer that it
// sets.
constexpr uint8_t StatusBit = 0x80;
constexpr uint8_t ResetAnswer = 0xAA;
// Kept as a length, one more than the 48h parameter value: 7FFh means 2048 bytes.
constexpr uint32_t ColdBlockBytes = 0x7FF + 1;
constexpr int QueueCapacity = 4;

enum Command : uint8_t {
  DirectOutput = 0x10,
  SingleCycleOutput = 0x14,
  AutoInitOutput = 0x1C,
  TimeConstantCmd = 0x40,
  OutputRate = 0x41,
  ContinueAutoInit = 0x45,
  BlockSize = 0x48,
  HighSpeedAutoInit = 0x90,
  HighSpeedSingleCycle = 0x91,
  HaltDmaCmd = 0xD0,
  SpeakerOnCmd = 0xD1,
  SpeakerOffCmd = 0xD3,
  ContinueDmaCmd = 0xD4,
  SpeakerStatus = 0xD8,
  ExitAutoInit = 0xDA,
  Version = 0xE1,
};

struct State {
  const CardModelRow* Row = nullptr;
  uint8_t Major = 0;

  bool ResetHeld = false;
  int64_t BusyUntilNs = 0;

  // Output latch and the rest of the answer behind it.
  uint8_t Queue[QueueCapacity] = {};
  int QueueCount = 0;
  // Only the byte at the front has a ready time. Those behind it get theirs when DspReadData moves
  // them up.
  int64_t FrontReadyNs = 0;
  // A reset leaves this alone, so a read before AAh is ready repeats the last byte taken, or gives
  // FFh if none was taken since boot.
  uint8_t LastByte = 0xFF;

  // Command being collected.
  uint8_t Command = 0;
  uint8_t Params[3] = {};
  int ParamsWanted = 0;
  int ParamsHave = 0;

  uint32_t BlockBytes = ColdBlockBytes;
};
State g;

// Drops the byte when the queue is full, and uses ready_ns only when the queue was empty. For E1h
// at time 0 the major version is ready at 1500 ns; if it is read at 2000 ns, the minor version is
// ready at 3500 ns.
void Answer(uint8_t value, int64_t ready_ns) {
  if (g.QueueCount == QueueCapacity) return;
  if (g.QueueCount == 0) g.FrontReadyNs = ready_ns;
  g.Queue[g.QueueCount++] = value;
}

bool FrontReady() { return g.QueueCount > 0 && NowNs() >= g.FrontReadyNs; }

// How many parameter bytes the command takes on this DSP; -1 for a command it does not know.
int ParameterCount(uint8_t cmd) {
  const uint8_t v = g.Major;
  switch (cmd) {
    case DirectOutput: return 1;
    case SingleCycleOutput: return 2;
    case TimeConstantCmd: return 1;
    case HaltDmaCmd:
    case SpeakerOnCmd:
    case SpeakerOffCmd:
    case ContinueDmaCmd:
    case Version: return 0;
    case AutoInitOutput:
    case SpeakerStatus:
    case ExitAutoInit: return v >= 2 ? 0 : -1;
    case BlockSize: return v >= 2 ? 2 : -1;
    case HighSpeedAutoInit:
    case HighSpeedSingleCycle: return g.Row->HighSpeed ? 0 : -1;
    case OutputRate: return v >= 4 ? 2 : -1;
    case ContinueAutoInit: return v >= 4 ? 0 : 1;  // before 4.xx it decodes as 40h
    default: break;
  }
  // The input commands C8h-CFh are counted too, so that their three bytes are not taken for new
  // commands.
  if (v >= 4 && (cmd & 0xF0) == 0xC0) return 3;
  return -1;
}

// The period is passed as a fraction of nanoseconds: 131 gives 125 * 1000 / 1, or 8000 samples a
// second. A tc of 0 gives 256 microseconds and 255 gives 1, so the period is never zero.
void SetTimeConstant(uint8_t tc) { SetSamplePeriod(uint64_t{256u - tc} * 1000, 1); }

void Execute() {
  const uint8_t* p = g.Params;
  timeline::DspCommand(g.Command, p, ParameterCount(g.Command));
  switch (g.Command) {
    case DirectOutput: SetDac(p[0]); break;
    case SingleCycleOutput: {
      uint32_t bytes = (uint32_t{p[1]} << 8 | p[0]) + 1;
      // A block accepted into the running auto-initialised transfer must not also start a transfer
      // of its own.
      if (!QueueSingleCycle(bytes)) StartTransfer(bytes, false, MixerStereo(), false);
      break;
    }
    case AutoInitOutput: StartTransfer(g.BlockBytes, true, MixerStereo(), false); break;
    case TimeConstantCmd: SetTimeConstant(p[0]); break;
    case ContinueAutoInit:
      if (g.Major >= 4) EndAutoInitAfterBlock(false);
      else SetTimeConstant(p[0]);
      break;
    case OutputRate: {
      // The high byte comes first here, unlike the lengths: ACh 44h is 44100 Hz. Zero would be a
      // zero divisor, so it leaves the old rate in place.
      uint32_t hz = uint32_t{p[0]} << 8 | p[1];
      if (hz != 0) SetSamplePeriod(1'000'000'000, hz);
      break;
    }
    case BlockSize: g.BlockBytes = (uint32_t{p[1]} << 8 | p[0]) + 1; break;
    case HighSpeedAutoInit:
    case HighSpeedSingleCycle:
      StartTransfer(g.BlockBytes, g.Command == HighSpeedAutoInit, MixerStereo(), g.Major < 4);
      break;
    case HaltDmaCmd: HaltDma(); break;
    case ContinueDmaCmd: ContinueDma(); break;
    case SpeakerOnCmd: SetSpeaker(true); break;
    case SpeakerOffCmd: SetSpeaker(false); break;
    case SpeakerStatus: Answer(SpeakerOn() ? 0xFF : 0x00, NowNs() + AnswerByteNs); break;
    case ExitAutoInit: EndAutoInitAfterBlock(true); break;
    case Version:
      Answer(g.Major, NowNs() + AnswerByteNs);
      Answer(g.Row->DspMinor, NowNs() + AnswerByteNs);
      break;
    default:
      if ((g.Command & 0xF8) == 0xC0) {  // 8-bit output; C8h-CFh are input and do nothing here
        uint32_t samples = (uint32_t{p[2]} << 8 | p[1]) + 1;
        // C6h 20h FFh 07h starts 2048 samples, auto-initialised (bit 2 of C6h) and stereo (bit 5
        // of the mode).
        StartTransfer(samples, g.Command & 0x04, p[0] & 0x20, false);
      }
      break;
  }
}

}  // namespace

void DspBoot(CardModel model) {
  g = State{};
  g.Row = &ModelRow(model);
  g.Major = g.Row->DspMajor;
}

void DspWriteReset(uint8_t value) {
  bool high = value & 1;
  // Acts on changes of bit 0 only: a repeated 1 does not reset again, and a 0 without a 1 before
  // it gives no answer.
  if (high && !g.ResetHeld) {
    // Has to be read before ResetPlayback, which stops the transfer it asks about.
    bool warm = InHighSpeed();  // a reset out of high-speed mode keeps the settings
    ResetPlayback(!warm);
    g.QueueCount = 0;
    g.ParamsWanted = g.ParamsHave = 0;
    g.Command = 0;
    if (!warm) g.BlockBytes = ColdBlockBytes;
  } else if (!high && g.ResetHeld) {
    // The queue is empty here, since command writes are ignored while reset is held, so AAh goes
    // to the front with this ready time.
    Answer(ResetAnswer, NowNs() + ResetAnswerNs);
  }
  g.ResetHeld = high;
}

uint8_t DspReadData() {
  if (FrontReady()) {
    g.LastByte = g.Queue[0];
    for (int i = 1; i < g.QueueCount; ++i) g.Queue[i - 1] = g.Queue[i];
    --g.QueueCount;
    // Counted from the moment of the read, not from when the answer was queued. If the queue is
    // now empty the value has no effect, as Answer sets it anew.
    g.FrontReadyNs = NowNs() + AnswerByteNs;
  }
  return g.LastByte;
}

uint8_t DspWriteBufferStatus() {
  bool busy = g.ResetHeld || NowNs() < g.BusyUntilNs || (InHighSpeed() && g.Major < 4);
  return static_cast<uint8_t>((busy ? StatusBit : 0) | g.Row->StatusLowBits);
}

uint8_t DspReadBufferStatus() {
  AcknowledgeIrq();
  return static_cast<uint8_t>((FrontReady() ? StatusBit : 0) | g.Row->StatusLowBits);
}

void DspWriteCommand(uint8_t value) {
  if (g.ResetHeld || (InHighSpeed() && g.Major < 4)) return;  // the DSP does not listen
  g.BusyUntilNs = NowNs() + WriteBusyNs;
  if (g.ParamsWanted > g.ParamsHave) {
    g.Params[g.ParamsHave++] = value;
    if (g.ParamsHave == g.ParamsWanted) {
      // Clearing the counts makes the next byte a new command. The values stay in Params, where
      // Execute reads them.
      g.ParamsWanted = g.ParamsHave = 0;
      Execute();
    }
    return;
  }
  int count = ParameterCount(value);
  if (count < 0) {  // unknown: dropped, the next byte is a new command
    trace::Remark("unknown-command");
    return;
  }
  g.Command = value;
  g.ParamsHave = 0;
  g.ParamsWanted = count;
  if (count == 0) Execute();
}

}  // namespace pc::sb
