// SPDX-License-Identifier: MIT
#include "pc/dma8237.h"

#include <algorithm>
#include <cstring>

#include "pc/address_space.h"
#include "pc/ports.h"

namespace pc::dma {

namespace {

struct ChannelState {
  uint16_t BaseAddress = 0;
  uint16_t CurrentAddress = 0;
  uint16_t BaseCount = 0;
  uint16_t CurrentCount = 0;
  uint8_t Page = 0;
  uint8_t Mode = 0;
  bool Masked = true;  // every channel is masked after a reset
  void (*Before)() = nullptr;
  void (*After)() = nullptr;
};

struct State {
  ChannelState Channels[4];
  bool HighByte = false;  // byte-pointer flip-flop
  uint8_t TerminalCounts = 0;
};
State g;

void NotifyBefore(int channel) {
  if (g.Channels[channel].Before) g.Channels[channel].Before();
}
void NotifyAfter(int channel) {
  if (g.Channels[channel].After) g.Channels[channel].After();
}
void NotifyAllBefore() {
  for (int c = 0; c < 4; ++c) NotifyBefore(c);
}
void NotifyAllAfter() {
  for (int c = 0; c < 4; ++c) NotifyAfter(c);
}

int PageChannel(uint16_t port) {
  for (int c = 0; c < 4; ++c)
    if (PagePort[c] == port) return c;
  return -1;
}

// Writes one byte of a 16-bit register through the flip-flop; a write loads base and current.
void WritePair(uint16_t& base, uint16_t& current, uint8_t value) {
  if (g.HighByte) base = static_cast<uint16_t>((base & 0x00FF) | value << 8);
  else base = static_cast<uint16_t>((base & 0xFF00) | value);
  current = base;
  g.HighByte = !g.HighByte;
}

uint8_t ReadPair(uint16_t current) {
  uint8_t v = g.HighByte ? static_cast<uint8_t>(current >> 8) : static_cast<uint8_t>(current);
  g.HighByte = !g.HighByte;
  return v;
}

uint8_t ReadPort(uint16_t port) {
  if (port < 0x08) {
    ChannelState& ch = g.Channels[port >> 1];
    return ReadPair((port & 1) ? ch.CurrentCount : ch.CurrentAddress);
  }
  if (port == StatusPort) {
    uint8_t status = g.TerminalCounts;
    g.TerminalCounts = 0;
    return status;
  }
  int page_channel = PageChannel(port);
  if (page_channel >= 0) return g.Channels[page_channel].Page;
  return 0xFF;
}

// Runs `change` on channel c between its notifications: the card brings its transfer up to the
// present before a register changes under it, and picks the new value up after.
template <typename Change>
void ChangeChannel(int c, Change change) {
  NotifyBefore(c);
  change(g.Channels[c]);
  NotifyAfter(c);
}

template <typename Change>
void ChangeAllChannels(Change change) {
  NotifyAllBefore();
  change();
  NotifyAllAfter();
}

// Bit c of `bits` masks channel c.
void SetMasks(uint8_t bits) {
  for (int c = 0; c < 4; ++c) g.Channels[c].Masked = bits & (1u << c);
}

// Ports 00h-07h: channel port / 2's address (even port) or count (odd port), through the
// flip-flop.
void WriteChannelRegister(uint16_t port, uint8_t value) {
  ChangeChannel(port >> 1, [&](ChannelState& ch) {
    if (port & 1) WritePair(ch.BaseCount, ch.CurrentCount, value);
    else WritePair(ch.BaseAddress, ch.CurrentAddress, value);
  });
}

// Ports 08h-0Fh: the registers that work on the whole controller or name their channel in the
// value's low two bits.
void WriteControlRegister(uint16_t port, uint8_t value) {
  switch (port) {
    case SingleMaskPort: ChangeChannel(value & 3, [&](ChannelState& ch) { ch.Masked = value & MaskSetBit; }); break;
    case ModePort: ChangeChannel(value & 3, [&](ChannelState& ch) { ch.Mode = value; }); break;
    case ClearFlipFlopPort: g.HighByte = false; break;
    case MasterClearPort:
      ChangeAllChannels([] {
        SetMasks(0x0F);
        g.HighByte = false;
        g.TerminalCounts = 0;
      });
      break;
    case ClearMaskPort: ChangeAllChannels([] { SetMasks(0x00); }); break;
    case AllMaskPort: ChangeAllChannels([&] { SetMasks(value); }); break;
    default: break;  // command (08h) and request (09h) registers: nothing here uses them
  }
}

void WritePort(uint16_t port, uint8_t value) {
  if (port < 0x08) {
    WriteChannelRegister(port, value);
    return;
  }
  int page_channel = PageChannel(port);
  if (page_channel >= 0) {
    ChangeChannel(page_channel, [&](ChannelState& ch) { ch.Page = value; });
    return;
  }
  WriteControlRegister(port, value);
}

}  // namespace

void Boot() {
  g = State{};
  ClaimPorts(0x00, 0x0F, ReadPort, WritePort);
  ClaimPorts(0x81, 0x83, ReadPort, WritePort);
  ClaimPorts(0x87, 0x87, ReadPort, WritePort);
}

void Attach(uint8_t channel, void (*before)(), void (*after)()) {
  g.Channels[channel & 3].Before = before;
  g.Channels[channel & 3].After = after;
}

bool Ready(uint8_t channel) { return !g.Channels[channel & 3].Masked; }

uint32_t Read(uint8_t channel, uint8_t* dst, uint32_t max) {
  ChannelState& ch = g.Channels[channel & 3];
  const uint8_t* memory = Memory();
  // Page register bits beyond the 1 MiB address space are not wired here.
  const uint32_t page_base = (uint32_t{ch.Page} << 16) & (AddressSpaceBytes - 1);
  const bool decrement = ch.Mode & ModeDecrement;
  uint32_t done = 0;
  // A run at a time: up to terminal count, and up to the end of the page (the address wraps
  // inside its 64 KiB page; the page register does not change).
  while (done < max && !ch.Masked) {
    const uint32_t to_terminal = uint32_t{ch.CurrentCount} + 1;
    const uint32_t to_wrap = decrement ? uint32_t{ch.CurrentAddress} + 1 : 0x10000u - ch.CurrentAddress;
    const uint32_t run = std::min({max - done, to_terminal, to_wrap});
    const uint8_t* at = memory + page_base + ch.CurrentAddress;
    if (decrement) {
      for (uint32_t i = 0; i < run; ++i) dst[done + i] = at[-static_cast<int32_t>(i)];
    } else {
      std::memcpy(dst + done, at, run);
    }
    done += run;
    ch.CurrentAddress = static_cast<uint16_t>(decrement ? ch.CurrentAddress - run : ch.CurrentAddress + run);
    ch.CurrentCount = static_cast<uint16_t>(ch.CurrentCount - run);
    if (ch.CurrentCount == 0xFFFF) {  // terminal count
      g.TerminalCounts = static_cast<uint8_t>(g.TerminalCounts | 1u << (channel & 3));
      if (ch.Mode & ModeAutoInit) {
        ch.CurrentAddress = ch.BaseAddress;
        ch.CurrentCount = ch.BaseCount;
      } else {
        ch.Masked = true;
      }
    }
  }
  return done;
}

ChannelView Channel(uint8_t channel) {
  const ChannelState& ch = g.Channels[channel & 3];
  return {ch.BaseAddress, ch.CurrentAddress, ch.BaseCount, ch.CurrentCount, ch.Page, ch.Mode, ch.Masked};
}

}  // namespace pc::dma
