// SPDX-License-Identifier: MIT
#pragma once
// The mixer chips' registers: the Pro class (CT1345) and the 16 class (CT1745), reached through
// an index port and a data port: the volumes, the Pro's output filter switch, the 16's tone
// (treble and bass) and output gain registers. Cards before the Pro have no mixer: nothing
// answers there. What the registers do to the sound is pc/sb_analog.h.
//
// Register map, index at base+4 (write), data at base+5 (read/write):
// Pro class (index bit 0 ignored; 30h-3Fh mirror 20h-2Fh; bits 4 and 0 always read 1):
//   00h  write: reset every register to its power-on value
//   02h  no function here (reads 99h after reset)      06h  the same (19h)
//   04h  voice volume: left bits 7-5, right bits 3-1 (99h after reset)
//   0Ah  microphone level, bits 2-1                     0Ch  input: bits 2-1 source,
//   0Eh  output: bit 1 stereo, bit 5 output filter off        bit 3 high filter, bit 5 filter off
//   22h  master volume, 26h FM, 28h CD, 2Eh line: as 04h (99h, 99h, 11h, 11h after reset)
//   40h-FFh  nothing: read FFh
// 16 class (levels in the high bits; bits 2-0 of 30h-3Ah read 0):
//   00h  write: reset                30h/31h master L/R, 32h/33h voice L/R, 34h/35h MIDI L/R:
//   36h-39h CD/line L/R, 3Ah mic         5 bits in 7-3, 2 dB steps (C0h after reset); 36h-3Ah 00h
//   3Bh speaker, 3Fh-40h input gains   3Ch/3Dh/3Eh output/input switches (1Fh/15h/0Bh)
//   41h/42h output gain L/R, bits 7-6: 0, 6, 12, 18 dB (00h)   43h AGC (00h)
//   44h-47h treble L/R, bass L/R, bits 7-4: nibble 0-7 is -14..0 dB, 8-15 is 0..+14 dB, in
//        2 dB steps (80h after reset: flat)
//   04h/22h/26h/28h/2Eh  the Pro registers as 4-bit nibbles over the 5-bit pairs (voice,
//        master, MIDI, CD, line): a nibble n is stored as (n << 1) | 1; reads give the nibbles
//        back. 0Ah mic in bits 2-1 over 3Ah. There is no 0Eh: the Pro stereo bit is not there.
//   80h  IRQ select (bit 0 IRQ 2, 1 IRQ 5, 2 IRQ 7, 3 IRQ 10), 81h DMA select (bit n DMA n),
//   82h  IRQ status: bit 0 the 8-bit DSP interrupt is pending
// Volume levels in dB are the card-model table's (pc/sb_models.h).

#include <cstdint>

#include "pc/machine.h"
#include "pc/sb_analog.h"

namespace pc::sb {

void MixerBoot(CardModel model, uint8_t irq, uint8_t dma);

void MixerWriteIndex(uint8_t index);
uint8_t MixerReadData();
void MixerWriteData(uint8_t value);

// The Pro's output stereo switch (register 0Eh bit 1); false on every other card.
bool MixerStereo();

// What the registers set on the DSP's way out: master + voice volume, tone, output gain and the
// Pro's filter switch, each side's gain averaged (a mono listener). All 0 dB without a mixer.
MixerLevels MixerOutputLevels();

// Raw register value as a read of the data port would give it (for tests).
uint8_t MixerRegister(uint8_t index);

}  // namespace pc::sb
