// SPDX-License-Identifier: MIT
// The 8237's transfers in runs (dma::Read takes many requests at once) against the controller
// served one request at a time: the same bytes, and after each read the same address, count,
// mask and terminal-count status, across page wraps, terminal counts, auto-init and decrement.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "pc/address_space.h"
#include "pc/dma8237.h"
#include "pc/machine.h"
#include "pc/ports.h"

namespace {

constexpr uint8_t Channel = 3;  // no device of the default machine is on it

// One request served as the controller does: the byte at page:address, the address stepped
// inside its page, the count stepped down, terminal count at its rollover.
struct OneAtATime {
  uint16_t BaseAddress, Address, BaseCount, Count;
  uint8_t Page, Mode;
  bool Masked = false;
  bool Terminal = false;
  bool Serve(uint8_t& byte) {
    if (Masked) return false;
    byte = pc::Memory()[(uint32_t{Page} << 16 | Address) & (pc::AddressSpaceBytes - 1)];
    Address = static_cast<uint16_t>(Mode & pc::dma::ModeDecrement ? Address - 1 : Address + 1);
    if (Count-- == 0) {
      Terminal = true;
      if (Mode & pc::dma::ModeAutoInit) {
        Address = BaseAddress;
        Count = BaseCount;
      } else {
        Masked = true;
      }
    }
    return true;
  }
};

void Program(uint16_t address, uint16_t count, uint8_t page, uint8_t mode) {
  pc::Out8(pc::dma::SingleMaskPort, pc::dma::MaskSetBit | Channel);
  pc::Out8(pc::dma::ClearFlipFlopPort, 0);
  pc::Out8(pc::dma::ModePort, static_cast<uint8_t>(mode | Channel));
  pc::Out8(pc::dma::AddressPort[Channel], static_cast<uint8_t>(address));
  pc::Out8(pc::dma::AddressPort[Channel], static_cast<uint8_t>(address >> 8));
  pc::Out8(pc::dma::CountPort[Channel], static_cast<uint8_t>(count));
  pc::Out8(pc::dma::CountPort[Channel], static_cast<uint8_t>(count >> 8));
  pc::Out8(pc::dma::PagePort[Channel], page);
  pc::Out8(pc::dma::SingleMaskPort, Channel);  // unmasked
}

TEST(DmaRuns, ManyRequestsAtOnceEqualTheSameRequestsOneAtATime) {
  pc::Boot(pc::MachineConfig{});
  std::mt19937 random(27);
  for (uint32_t i = 0; i < pc::AddressSpaceBytes; ++i) pc::Memory()[i] = static_cast<uint8_t>(random());
  auto pick = [&](uint32_t below) { return static_cast<uint32_t>(random() % below); };

  for (int round = 0; round < 400; ++round) {
    // Addresses near both ends of the page and counts near both ends of the range come up often.
    const uint16_t address = static_cast<uint16_t>(pick(4) == 0   ? 0xFFFF - pick(300)
                                                   : pick(4) == 0 ? pick(300)
                                                                  : pick(0x10000));
    const uint16_t count = static_cast<uint16_t>(pick(4) == 0 ? 0xFFFF - pick(3) : pick(2000));
    const uint8_t page = static_cast<uint8_t>(pick(0x20));  // the high pages are not wired
    const uint8_t mode =
        static_cast<uint8_t>(0x48 | (pick(2) ? pc::dma::ModeAutoInit : 0) | (pick(2) ? pc::dma::ModeDecrement : 0));
    Program(address, count, page, mode);
    pc::In8(pc::dma::StatusPort);  // clears the terminal-count bits
    OneAtATime model{address, address, count, count, page, mode};

    for (int read = 0; read < 6; ++read) {
      const uint32_t max = pick(5) == 0 ? 1 + pick(3) : 1 + pick(pick(3) == 0 ? 70000 : 2500);
      std::vector<uint8_t> got(max), want;
      const uint32_t n = pc::dma::Read(Channel, got.data(), max);
      for (uint8_t byte; want.size() < max && model.Serve(byte);) want.push_back(byte);
      got.resize(n);
      SCOPED_TRACE(testing::Message() << "round " << round << " read " << read << ": address " << address << " count "
                                      << count << " page " << int{page} << " mode " << int{mode} << " max " << max);
      ASSERT_EQ(got, want);
      const pc::dma::ChannelView view = pc::dma::Channel(Channel);
      EXPECT_EQ(view.CurrentAddress, model.Address);
      EXPECT_EQ(view.CurrentCount, model.Count);
      EXPECT_EQ(view.Masked, model.Masked);
      EXPECT_EQ((pc::In8(pc::dma::StatusPort) >> Channel) & 1, model.Terminal ? 1 : 0);
      model.Terminal = false;
    }
  }
}

}  // namespace
