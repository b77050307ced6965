// SPDX-License-Identifier: MIT
#pragma once
// The digital sound processor of a Sound Blaster card: the reset handshake, the two one-byte
// latches with their status bits, and the commands.
//
// Ports (relative to the base; cards before the 16 ignore address bit 0, so 7/B/D/F act as
// 6/A/C/E):
//   +6 write: reset. 1 resets the DSP (DMA stops, a pending interrupt drops, the output latch
//             empties; the power-on state returns unless a high-speed transfer was running);
//             the following 0 lets it start again: AAh is in the output latch 20 us later
//   +A read:  output latch: the next byte of an answer; with nothing new, the last byte again
//   +C read:  write status: bit 7 set while the DSP has not taken the last byte (about 1 us,
//             and for the whole of a high-speed transfer)
//   +C write: command or parameter byte
//   +E read:  read status: bit 7 set when a byte waits in the output latch. The read also
//             acknowledges the 8-bit interrupt, which drops the card's line.
// The low seven bits of both status bytes read 2Ah before the 16 and 7Fh on the 16.
//
// Commands (parameters follow; the version that first has each command in brackets):
//   10h v        direct output of one sample to the DAC [1]
//   14h lo hi    8-bit single-cycle DMA output of (hi:lo) + 1 bytes; interrupt at the end [1].
//                During an auto-initialised transfer it becomes the next block and ends auto-init
//   1Ch          8-bit auto-initialised DMA output of the block size; interrupt every block [2]
//   40h tc       time constant: one sample every 256 - tc microseconds [1]
//   41h hi lo    output rate in Hz [4]
//   45h          continue auto-initialised output (cancels a DAh) [4]; earlier DSPs decode it
//                as 40h, so its next byte becomes the time constant
//   48h lo hi    block size (hi:lo) + 1 bytes for 1Ch, 90h, 91h [2]
//   90h / 91h    high-speed auto-initialised / single-cycle output of the block size [2.01]; the
//                DSP takes no byte until a reset (90h) or the end of the block (91h). On the 16
//                they are ordinary transfers
//   C0h-C7h m lo hi  8-bit DMA output of (hi:lo) + 1 samples, each channel's byte counting as
//                one: command bit 2 auto-init, mode bit 5 stereo [4]. C8h-CFh (input) take their three bytes and record nothing here
//   D0h / D4h    stop / go on with DMA requests [1]
//   D1h / D3h    speaker on / off [1] (on the 16 only a flag: its output is never muted)
//   D8h          speaker status: FFh on, 00h off [2]
//   DAh          leave auto-init at the end of the block [2]
//   E1h          version: major, then minor (the card-model table's: 1.05, 2.01, 3.02, 4.05) [1]
// Any other byte is dropped without parameters; the next byte is a new command.

#include <cstdint>

#include "pc/machine.h"

namespace pc::sb {

// AAh appears this long after the reset line falls.
constexpr int64_t ResetAnswerNs = 20'000;
// The write-status bit stays set this long after a byte is written.
constexpr int64_t WriteBusyNs = 1'000;
// The firmware's output loop sees that the host took a byte and loads the next byte of an
// answer about 1.5 us later.
constexpr int64_t AnswerByteNs = 1'500;

void DspBoot(CardModel model);

void DspWriteReset(uint8_t value);
uint8_t DspReadData();
// +C read: bit 7 set while the DSP has not taken the last byte written.
uint8_t DspWriteBufferStatus();
// +E read: bit 7 set while a byte waits in the output latch; acknowledges the 8-bit interrupt.
uint8_t DspReadBufferStatus();
void DspWriteCommand(uint8_t value);

}  // namespace pc::sb
