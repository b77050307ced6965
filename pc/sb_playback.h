// SPDX-License-Identifier: MIT
#pragma once
// DMA playback and the output of a Sound Blaster card: the DSP's sample clock, the bytes it
// takes from its 8237 channel as virtual time passes, the end of each block with its
// interrupt, and the stream of samples a listener hears, handed to the machine's audio sink.
//
// The sample clock: sample k of a grid plays at origin + floor(k x period), the period being
// an exact fraction of nanoseconds (time constant tc: (256 - tc) us; a rate in Hz: 10^9 / Hz).
// A transfer starts its grid at the command: its first byte plays one period later. On each
// tick of the grid the DSP asks its DMA channel for a byte; a masked channel stalls it (no
// interrupt, the DAC holds its level) until the channel is unmasked, when the waiting
// request is served at once and playback goes on from there. When the DSP's own count runs
// out, the card raises its interrupt line; it stays high until base+Eh is read.
//
// The DAC's bytes are one continuous timeline: while nothing plays, the held byte is sampled on
// the same clock, so a second of them is a second of virtual time; the sink gets them as they
// are (its DacBytes). Each byte sets the DAC's level for the line output (pc/sb_analog.h),
// silent while the speaker is off on cards whose speaker switch cuts the DAC off (before the
// 16). Stereo transfers are heard interleaved, byte after byte, as one mono stream. The output
// is computed in batches whenever the card is touched, at the end of a block and every
// FlushPeriodNs.

#include <cstdint>

#include "pc/machine.h"

namespace pc::sb {

// How often the output reaches the sink when nothing else touches the card.
constexpr int64_t FlushPeriodNs = 10'000'000;

void PlaybackBoot(CardModel model, uint8_t irq_line, uint8_t dma_channel, AudioSink* sink);

// Brings playback and the output up to virtual time `ns`.
void Sync(int64_t ns);
// Hands the output computed so far (the DAC bytes and the line output) to the sink.
void Deliver();

// The sample clock: one sample every num_ns / den nanoseconds.
void SetSamplePeriod(uint64_t num_ns, uint64_t den);

// A transfer of `bytes` bytes from the DMA channel starts now.
void StartTransfer(uint32_t bytes, bool auto_init, bool stereo, bool high_speed);
// A single-cycle command that arrives during an auto-initialised transfer: it becomes the next
// block and ends auto-init. False when no auto-initialised transfer runs.
bool QueueSingleCycle(uint32_t bytes);
void HaltDma();                    // D0h: no more requests
void ContinueDma();                // D4h
void EndAutoInitAfterBlock(bool);  // DAh (true), 45h (false)
bool InHighSpeed();                // a high-speed transfer is running: the DSP takes no bytes

void SetDac(uint8_t level);  // direct output
void SetSpeaker(bool on);
bool SpeakerOn();

// A DSP reset: DMA stops, the interrupt line drops; a cold reset also brings back the power-on
// state (speaker off, DAC 80h, time constant 9Ch).
void ResetPlayback(bool cold);

void AcknowledgeIrq();
bool IrqPending();

// The mixer's registers changed what is heard.
void OutputChanged();

}  // namespace pc::sb
