// SPDX-License-Identifier: MIT
#include "pc/sb_card.h"

#include "pc/ports.h"
#include "pc/sb_dsp.h"
#include "pc/sb_mixer_registers.h"
#include "pc/sb_models.h"
#include "pc/sb_playback.h"

namespace pc::sb {

namespace {

// Connects the card's I/O ports to the DSP and mixer code. Boot stores the base port and alias
// flag, boots the parts for the chosen model and then claims the ports. The four handlers turn a
// port into an offset from the stored base, so that state has to be set before a claimed port is
// used.
constexpr uint16_t MixerIndexOffset = 0x4;
constexpr uint16_t MixerDataOffset = 0x5;
constexpr uint16_t DspResetOffset = 0x6;
constexpr uint16_t DspReadDataOffset = 0xA;
constexpr uint16_t DspWriteOffset = 0xC;
constexpr uint16_t DspReadStatusOffset = 0xE;

struct State {
  uint16_t BasePort = 0x220;
  bool AliasBit0 = true;
};
State g;

// With base 220h and aliasing on, port 22Bh gives offset Bh, then Ah, so it reads DSP data.
// Without aliasing it stays Bh and matches no case.
uint16_t Offset(uint16_t port) {
  uint16_t offset = static_cast<uint16_t>(port - g.BasePort);
  return g.AliasBit0 ? static_cast<uint16_t>(offset & ~1u) : offset;
}

uint8_t ReadDsp(uint16_t port) {
  switch (Offset(port)) {
    case DspReadDataOffset: return DspReadData();
    case DspWriteOffset: return DspWriteBufferStatus();
    case DspReadStatusOffset: return DspReadBufferStatus();
    default: return 0xFF;  // the reset port has nothing to read
  }
}

void WriteDsp(uint16_t port, uint8_t value) {
  switch (Offset(port)) {
    case DspResetOffset: DspWriteReset(value); break;
    case DspWriteOffset: DspWriteCommand(value); break;
    default: break;  // the data and status ports take no writes
  }
}

// Compares the exact offset instead of calling Offset(): +4 and +5 differ only in bit 0, so
// clearing it would merge the index and data ports.
uint8_t ReadMixer(uint16_t port) {
  return static_cast<uint16_t>(port - g.BasePort) == MixerDataOffset ? MixerReadData() : 0xFF;
}

void WriteMixer(uint16_t port, uint8_t value) {
  if (static_cast<uint16_t>(port - g.BasePort) == MixerIndexOffset) {
    MixerWriteIndex(value);
    return;
  }
  Sync(NowNs());  // what played so far was heard at the old levels
  MixerWriteData(value);
  OutputChanged();
}

uint16_t At(uint16_t base, int offset) { return static_cast<uint16_t>(base + offset); }

uint8_t IrqLineOf(uint8_t irq) { return irq == 2 ? 9 : irq; }

}  // namespace

void Boot(const CardConfig& config) {
  g = State{};
  g.BasePort = config.BasePort;
  const CardModelRow& row = ModelRow(config.Model);
  g.AliasBit0 = row.AliasBit0;
  // Flush makes the same test, so playback that was not booted here is not synced there.
  if (config.Model == CardModel::None) return;
  DspBoot(config.Model);
  // The mixer gets the number as configured, because its IRQ select register reports IRQ 2 as
  // such; only playback gets the translated line.
  MixerBoot(config.Model, config.Irq, config.Dma);
  PlaybackBoot(config.Model, IrqLineOf(config.Irq), config.Dma, Config().Audio);
  uint16_t base = config.BasePort;
  if (row.Mixer != MixerKind::None)
    ClaimPorts(At(base, MixerIndexOffset), At(base, MixerDataOffset), ReadMixer, WriteMixer);
  if (g.AliasBit0) {
    // +8 and +9 (the FM chip, not fitted) fall in this range and answer as nothing does.
    ClaimPorts(At(base, DspResetOffset), At(base, DspReadStatusOffset + 1), ReadDsp, WriteDsp);
  } else {
    // Each port is claimed singly, which leaves the odd ports between them unclaimed.
    for (uint16_t offset : {DspResetOffset, DspReadDataOffset, DspWriteOffset, DspReadStatusOffset})
      ClaimPorts(At(base, offset), At(base, offset), ReadDsp, WriteDsp);
  }
}

void Flush() {
  if (Config().Card.Model == CardModel::None) return;
  Sync(NowNs());
  Deliver();
}

}  // namespace pc::sb
