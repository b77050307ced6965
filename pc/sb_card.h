// SPDX-License-Identifier: MIT
#pragma once
// A Sound Blaster card on the ISA bus: first generation (DSP 1.05), 2.0 (2.01), Pro (3.02,
// CT1345 mixer) or 16 (4.05, CT1745 mixer), at a chosen base port, interrupt line and 8-bit
// DMA channel. What differs between the models is the card-model table, pc/sb_models.h. The
// DSP is pc/sb_dsp.h, the mixer chip's registers pc/sb_mixer_registers.h, playback
// pc/sb_playback.h, and the analog side from the DAC to the line output pc/sb_analog.h.
//
// Port map (relative to the base port):
//   +4 write: mixer index     +5 read/write: mixer data       (Pro and 16 only)
//   +6 write: DSP reset       +A read: DSP data
//   +C read: DSP write status; write: DSP command or data
//   +E read: DSP read status, acknowledges the 8-bit interrupt
//   Cards before the 16 ignore address bit 0 on the DSP ports (+7, +B, +D, +F alias them).
// Nothing else answers: the FM chip and the joystick are not fitted, and with the model None
// no port is claimed at all. A card set to IRQ 2 drives IRQ 9 of the AT's second controller
// (the cascade input), as a real one does; IRQ 10 is on the second controller too.

#include "pc/machine.h"

namespace pc::sb {

void Boot(const CardConfig& config);

// Brings the card's output up to the present and hands it to the audio sink (the host calls
// it when the program has ended).
void Flush();

}  // namespace pc::sb
