// SPDX-License-Identifier: MIT
#pragma once
// A booted machine with a chosen sound card, the memory manager and the sound module's start-up
// step, for the driver's tests; and helpers to read what the recording bus saw.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "memory/allocation.h"
#include "music/lifecycle.h"
#include "pc/machine.h"
#include "pc/ports.h"
#include "sound/driver_state.h"

namespace sound_test {

inline pc::CardConfig Card(pc::CardModel model, uint16_t base = 0x220, uint8_t irq = 5) {
  pc::CardConfig c;
  c.Model = model;
  c.BasePort = base;
  c.Irq = irq;
  return c;
}

class SoundTest : public ::testing::Test {
 protected:
  void Boot(const pc::CardConfig& card, pc::AudioSink* audio = nullptr) {
    pc::MachineConfig config;
    config.Card = card;
    config.Audio = audio;
    pc::Boot(config);
    memory::Init();
    music::StartUp();
  }
  void SetUp() override { Boot(Card(pc::CardModel::Sb16)); }
  void TearDown() override { pc::RecordPorts(nullptr); }

  void Record() {
    log_.clear();
    pc::RecordPorts(&log_);
  }
  std::vector<pc::PortAccess> Stop() {
    pc::RecordPorts(nullptr);
    return log_;
  }

  // Values written to `port`, in order.
  static std::vector<uint8_t> Writes(const std::vector<pc::PortAccess>& log, uint16_t port) {
    std::vector<uint8_t> v;
    for (const pc::PortAccess& a : log)
      if (a.IsWrite && a.Port == port) v.push_back(a.Value);
    return v;
  }
  static int Reads(const std::vector<pc::PortAccess>& log, uint16_t port) {
    int n = 0;
    for (const pc::PortAccess& a : log) n += !a.IsWrite && a.Port == port;
    return n;
  }

  static sound::SbDriverState& Driver() { return sound::Driver(); }

  std::vector<pc::PortAccess> log_;
};

}  // namespace sound_test
