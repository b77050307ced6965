// SPDX-License-Identifier: MIT
#pragma once
// The 8237A DMA controller of the PC (the first one: 8-bit channels 0-3).
//
// Register map:
//   00h/02h/04h/06h write: base and current address of channel 0/1/2/3, low byte then high
//                          byte (byte-pointer flip-flop); read: current address
//   01h/03h/05h/07h write: base and current count (bytes - 1), same flip-flop; read: current count
//   08h read:  status: bits 0-3 terminal count reached on channel n (cleared by the read),
//              bits 4-7 request pending on channel n
//   0Ah write: single mask bit: bits 1-0 channel, bit 2 set masks it, clear unmasks it
//   0Bh write: mode: bits 1-0 channel, 3-2 transfer (10 = memory to device), bit 4 auto-init,
//              bit 5 address decrement, bits 7-6 demand/single/block/cascade
//   0Ch write: clears the byte-pointer flip-flop (any value)
//   0Dh write: master clear: every channel masked, flip-flop cleared, status cleared
//   0Eh write: clears every mask bit;  0Fh write: all four mask bits at once (bits 3-0)
//   87h/83h/81h/82h write: page of channel 0/1/2/3 (address bits 23-16); read: the page
// A transfer reads the byte at page:current address and steps the address; the address wraps
// inside its 64 KiB page and the page never changes. The count steps down; its rollover to
// FFFFh is terminal count: the status bit is set and, without auto-init, the channel masks
// itself; with auto-init the base registers are reloaded.
//
// A device on a channel is told before any write that changes the channel (so that it can
// bring its transfers up to the present first) and after it (so that a device waiting for a
// masked channel can go on).

#include <cstdint>

namespace pc::dma {

constexpr uint16_t StatusPort = 0x08;
constexpr uint16_t SingleMaskPort = 0x0A;
constexpr uint16_t ModePort = 0x0B;
constexpr uint16_t ClearFlipFlopPort = 0x0C;
constexpr uint16_t MasterClearPort = 0x0D;
constexpr uint16_t ClearMaskPort = 0x0E;
constexpr uint16_t AllMaskPort = 0x0F;
constexpr uint16_t AddressPort[4] = {0x00, 0x02, 0x04, 0x06};
constexpr uint16_t CountPort[4] = {0x01, 0x03, 0x05, 0x07};
constexpr uint16_t PagePort[4] = {0x87, 0x83, 0x81, 0x82};

constexpr uint8_t MaskSetBit = 0x04;
constexpr uint8_t ModeAutoInit = 0x10;
constexpr uint8_t ModeDecrement = 0x20;

void Boot();

// A device attaches to a channel: `before` runs ahead of every controller write that touches
// the channel, `after` right behind it. Either may be null.
void Attach(uint8_t channel, void (*before)(), void (*after)());

// The device's DREQ served `max` times in a row: copies up to `max` bytes of the channel's
// transfer into `dst` and returns how many it got; fewer than `max` when the channel is masked
// or reaches terminal count without auto-init on the way.
uint32_t Read(uint8_t channel, uint8_t* dst, uint32_t max);

// True while the channel would serve a request.
bool Ready(uint8_t channel);

// Views for tests.
struct ChannelView {
  uint16_t BaseAddress, CurrentAddress, BaseCount, CurrentCount;
  uint8_t Page, Mode;
  bool Masked;
};
ChannelView Channel(uint8_t channel);

}  // namespace pc::dma
