// SPDX-License-Identifier: MIT
#include "host/terminal_pause.h"

#include <atomic>

#include "host/devices.h"
#include "pc/machine.h"
#include "process/keyboard.h"

namespace host {

namespace {

constexpr uint16_t PauseKey = 0x4100;  // F7, as the terminal's keys are decoded (a terminal sends no Pause)
std::atomic<bool> g_paused{false};     // read by the display's writer thread

}  // namespace

TerminalPause::TerminalPause(Keyboard& keys, Speakers* speakers) : keys_(keys), speakers_(speakers) {
  keys_.SetHostKeys(Take, this);
}

void TerminalPause::Pump(int64_t) {
  if (pc::Held()) keys_.PollWhileHeld();
}

bool TerminalPause::Take(uint16_t key, void* self) {
  if (key != PauseKey) return false;
  auto* pause = static_cast<TerminalPause*>(self);
  bool held = !pc::Held();
  pc::Hold(held);
  if (pause->speakers_) pause->speakers_->Hold(held);
  g_paused.store(pc::Held(), std::memory_order_relaxed);
  return true;
}

bool TerminalShowPaused() { return g_paused.load(std::memory_order_relaxed); }

}  // namespace host
