// SPDX-License-Identifier: MIT
#include "sound/mixing_clock.h"

#include "pc/dos.h"
#include "pc/ports.h"
#include "sound/card_irq.h"
#include "sound/driver_state.h"

namespace sound {

void InstallMixingClock(pc::Handler handler, uint16_t rate_hz, pc::Handler tick) {
  HookState& hooks = Hooks();
  pc::Cli();
  uint16_t divisor = static_cast<uint16_t>(PitInputHz / rate_hz);
  pc::Out8(PitControlPort, PitSquareWaveCounter0);
  pc::Out8(PitCounter0Port, static_cast<uint8_t>(divisor));
  pc::Out8(PitCounter0Port, static_cast<uint8_t>(divisor >> 8));
  hooks.PreviousTimerHandler = pc::dos::GetVector(TimerVector);
  pc::dos::SetVector(TimerVector, handler);
  hooks.ChainCounter = 0;
  hooks.Tick = tick;
  hooks.MixingClockInstalled = true;
  pc::Sti();
}

void RemoveMixingClock() {
  HookState& hooks = Hooks();
  // Mended: mixing clock removed only if installed. Playback stop runs in tear-down also when the
  // module failed to prepare and playback never started; putting back a previous handler that
  // was never saved would leave vector 8 empty.
  if (!hooks.MixingClockInstalled) return;
  pc::Cli();
  pc::Out8(PitControlPort, PitSquareWaveCounter0);
  pc::Out8(PitCounter0Port, 0);  // divisor 65,536: the standard rate
  pc::Out8(PitCounter0Port, 0);
  pc::dos::SetVector(TimerVector, hooks.PreviousTimerHandler);
  hooks.MixingClockInstalled = false;
  pc::Sti();
}

void MixingClockIsr() {
  HookState& hooks = Hooks();
  if (++hooks.ChainCounter >= ChainEvery) {
    hooks.ChainCounter = 0;
    // As the hardware would: the previous handler runs and returns by its own IRET.
    if (hooks.PreviousTimerHandler) hooks.PreviousTimerHandler();
  }
  hooks.Tick();
  pc::Out8(PicCommandPort, EndOfInterrupt);  // also after the previous handler sent its own
}

}  // namespace sound
