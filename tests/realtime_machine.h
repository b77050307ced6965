// SPDX-License-Identifier: MIT
#pragma once
// A machine paced to the host's clock, without a card, for the real-time tests.

#include "pc/machine.h"

namespace realtime_machine {

inline void BootRealTime(pc::HostPump* pump = nullptr, pc::KeySource* keys = nullptr) {
  pc::MachineConfig config;
  config.RealTime = true;
  config.Card.Model = pc::CardModel::None;
  config.Pump = pump;
  config.Keys = keys;
  pc::Boot(config);
}

}  // namespace realtime_machine
