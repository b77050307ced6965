// SPDX-License-Identifier: MIT
// The simulated Sound Blaster cards against what the real DSPs and mixer chips do: the reset
// handshake, status bits, versions, unknown commands, address aliasing and the mixer register
// files with their read-back behaviour.

#include <gtest/gtest.h>

#include "pc/machine.h"
#include "pc/ports.h"
#include "pc/sb_mixer_registers.h"

namespace {

using Model = pc::CardModel;

void Boot(Model model, uint16_t base = 0x220) {
  pc::MachineConfig config;
  config.Card.Model = model;
  config.Card.BasePort = base;
  pc::Boot(config);
}

// Reset with the shortest pulse, then wait until AAh is there.
void Reset(uint16_t base = 0x220) {
  pc::Out8(base + 6, 1);
  pc::Out8(base + 6, 0);
  pc::BusyWait(25'000);
  pc::In8(base + 0xA);
}

void Command(uint8_t value) {
  while (pc::In8(0x22C) & 0x80) {
  }
  pc::Out8(0x22C, value);
}

// Waits for a byte of an answer and takes it.
uint8_t Answer() {
  while (!(pc::In8(0x22E) & 0x80)) {
  }
  return pc::In8(0x22A);
}

TEST(SbCard, ResetAnswersAaTwentyMicrosecondsAfterTheZero) {
  Boot(Model::Sb16);
  pc::Out8(0x226, 1);
  pc::Out8(0x226, 0);
  int64_t zero_at = pc::NowNs();
  EXPECT_EQ(pc::In8(0x22E) & 0x80, 0);
  while (!(pc::In8(0x22E) & 0x80)) ASSERT_LT(pc::NowNs() - zero_at, 100'000);
  EXPECT_GE(pc::NowNs() - zero_at, 20'000);
  EXPECT_EQ(pc::In8(0x22A), 0xAA);
  // Nothing new: the data port repeats its last byte, the status bit is clear.
  EXPECT_EQ(pc::In8(0x22A), 0xAA);
  EXPECT_EQ(pc::In8(0x22E) & 0x80, 0);
}

TEST(SbCard, VersionStatusBitsAndAliasingPerModel) {
  struct Case {
    Model model;
    uint8_t major, minor, low_bits;
    bool aliased, mixer;
  };
  for (const Case& c : {Case{Model::Sb1, 1, 5, 0x2A, true, false}, Case{Model::Sb2, 2, 1, 0x2A, true, false},
                        Case{Model::Pro, 3, 2, 0x2A, true, true}, Case{Model::Sb16, 4, 5, 0x7F, false, true}}) {
    SCOPED_TRACE(int{c.major});
    Boot(c.model);
    Reset();
    EXPECT_EQ(pc::In8(0x22C), c.low_bits);
    EXPECT_EQ(pc::In8(0x22E), c.low_bits);
    Command(0xE1);
    EXPECT_EQ(Answer(), c.major);
    EXPECT_EQ(Answer(), c.minor);
    // Base+7 resets the DSP before the 16 (address bit 0 is not decoded); on the 16 it is nothing.
    pc::Out8(0x227, 1);
    pc::Out8(0x227, 0);
    pc::BusyWait(25'000);
    EXPECT_EQ(pc::In8(0x22F), c.aliased ? 0xAA : 0xFF);  // AAh waiting: bit 7 and the low bits
    EXPECT_EQ(pc::In8(0x22B), c.aliased ? 0xAA : 0xFF);
    EXPECT_EQ(pc::In8(0x225) != 0xFF, c.mixer);
  }
}

TEST(SbCard, NoCardAnswersNowhere) {
  Boot(Model::None);
  for (uint16_t port = 0x200; port <= 0x28F; ++port) EXPECT_EQ(pc::In8(port), 0xFF) << port;
}

TEST(SbCard, UnknownCommandIsDroppedAndTheNextByteIsACommand) {
  Boot(Model::Pro);
  Reset();
  Command(0x06);  // unknown: no parameters
  Command(0xE1);  // taken as a command, not as a parameter
  EXPECT_EQ(Answer(), 3);
  EXPECT_EQ(Answer(), 2);
  // C6h is unknown before the 16: its "parameters" run as commands.
  Command(0xC6);
  Command(0xE1);
  EXPECT_EQ(Answer(), 3);
}

TEST(SbCard, AnswerBytesComeOneAtATimeAsTheFirmwareLoadsThem) {
  Boot(Model::Sb16);
  Reset();
  Command(0xE1);
  // The first byte is not there at once; the latch still holds AAh.
  EXPECT_EQ(pc::In8(0x22A), 0xAA);
  EXPECT_EQ(pc::In8(0x22A), 4);
  // The next byte comes a moment after the host took the first.
  EXPECT_EQ(pc::In8(0x22A), 4);
  EXPECT_EQ(pc::In8(0x22A), 5);
  EXPECT_EQ(pc::In8(0x22A), 5);
}

TEST(SbCard, ProMixerReadsBitsFourAndZeroAsOne) {
  Boot(Model::Pro);
  auto write = [](uint8_t reg, uint8_t v) {
    pc::Out8(0x224, reg);
    pc::Out8(0x225, v);
  };
  auto read = [](uint8_t reg) {
    pc::Out8(0x224, reg);
    return pc::In8(0x225);
  };
  EXPECT_EQ(read(0x22), 0x99);  // reset values
  EXPECT_EQ(read(0x04), 0x99);
  EXPECT_EQ(read(0x0E), 0x11);
  EXPECT_EQ(read(0x28), 0x11);
  write(0x22, 0xF3);
  EXPECT_EQ(read(0x22), 0xF3);
  write(0x22, 0xE2);
  EXPECT_EQ(read(0x22), 0xF3);
  write(0x22, 0x00);
  EXPECT_EQ(read(0x22), 0x11);
  EXPECT_EQ(read(0x23), 0x11);  // index bit 0 ignored
  EXPECT_EQ(read(0x32), 0x11);  // 30h-3Fh mirror 20h-2Fh
  write(0x0E, 0xFF);
  EXPECT_EQ(read(0x0E), 0x33);  // only the stereo and filter bits are kept
  EXPECT_EQ(read(0x44), 0xFF);  // 40h and up: nothing
  write(0x00, 0x00);
  EXPECT_EQ(read(0x22), 0x99);
  EXPECT_EQ(read(0x0E), 0x11);
}

TEST(SbCard, Sb16MixerMapsTheProRegistersOntoItsOwn) {
  Boot(Model::Sb16);
  auto write = [](uint8_t reg, uint8_t v) {
    pc::Out8(0x224, reg);
    pc::Out8(0x225, v);
  };
  auto read = [](uint8_t reg) {
    pc::Out8(0x224, reg);
    return pc::In8(0x225);
  };
  EXPECT_EQ(read(0x22), 0xCC);
  EXPECT_EQ(read(0x30), 0xC0);
  EXPECT_EQ(read(0x44), 0x80);
  write(0x22, 0xF3);
  EXPECT_EQ(read(0x30), 0xF8);
  EXPECT_EQ(read(0x31), 0x38);
  EXPECT_EQ(read(0x22), 0xF3);
  write(0x04, 0xE2);
  EXPECT_EQ(read(0x04), 0xE2);
  write(0x30, 0xFF);
  EXPECT_EQ(read(0x30), 0xF8);  // bits 2-0 read 0
  write(0x0E, 0x02);
  EXPECT_EQ(read(0x0E), 0x00);  // no Pro stereo switch
  EXPECT_EQ(read(0x80), 0x02);  // IRQ 5
  EXPECT_EQ(read(0x81), 0x02);  // DMA 1
  write(0x00, 0x00);
  EXPECT_EQ(read(0x30), 0xC0);
}

}  // namespace
