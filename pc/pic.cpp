// SPDX-License-Identifier: MIT
#include "pc/pic.h"

#include <bit>

#include "pc/ports.h"

namespace pc::pic {

namespace {

struct Controller {
  uint8_t Imr = 0xFF;
  uint8_t Irr = 0;
  uint8_t Isr = 0;
  uint8_t Lines = 0;  // current level of the eight input lines
  uint8_t VectorBase = 0;
  bool ReadIsr = false;  // OCW3 selection for reads of the command port
};

struct State {
  Controller Primary;
  Controller Secondary;
  int Deliverable = -1;  // the primary's candidate line, kept up to date by Refresh()
};
State g;

constexpr uint8_t CascadeLine = 2;

// Lowest set bit index, or 8 when none.
int LowestBit(uint8_t bits) { return std::countr_zero(bits); }

// The line a controller would present to the CPU (or to its master): the highest-priority
// unmasked request above everything in service, or -1.
int Candidate(const Controller& c) {
  int request = LowestBit(static_cast<uint8_t>(c.Irr & ~c.Imr));
  int in_service = LowestBit(c.Isr);
  return request < in_service ? request : -1;
}

void Drive(Controller& c, int line, bool high) {
  uint8_t bit = static_cast<uint8_t>(1u << line);
  bool was = c.Lines & bit;
  if (high && !was) {
    c.Lines |= bit;
    c.Irr |= bit;  // rising edge
  } else if (!high && was) {
    c.Lines &= static_cast<uint8_t>(~bit);
    c.Irr &= static_cast<uint8_t>(~bit);  // a request withdrawn before INTA is lost
  }
}

// The secondary's INT output drives the primary's IR2.
void UpdateCascade() { Drive(g.Primary, CascadeLine, Candidate(g.Secondary) >= 0); }

// After every change of lines, masks, requests or bits in service: the cascade, then what the
// primary would present to the CPU, so that the CPU's check at each interrupt point is one
// comparison.
void Refresh() {
  UpdateCascade();
  g.Deliverable = Candidate(g.Primary);
}

void Eoi(Controller& c, uint8_t command) {
  if ((command & 0xE0) == 0x20) {  // non-specific: the highest-priority bit in service
    int n = LowestBit(c.Isr);
    if (n < 8) c.Isr &= static_cast<uint8_t>(~(1u << n));
  } else if ((command & 0xE0) == 0x60) {  // specific EOI of line command & 7
    c.Isr &= static_cast<uint8_t>(~(1u << (command & 7)));
  }
}

void WriteCommand(Controller& c, uint8_t value) {
  if (value & 0x10) return;  // ICW1: the BIOS has initialised the controllers already
  if (value & 0x08) {        // OCW3
    if ((value & 0x03) == 0x02) c.ReadIsr = false;
    if ((value & 0x03) == 0x03) c.ReadIsr = true;
    return;
  }
  Eoi(c, value);  // OCW2
}

Controller& Of(uint16_t port) { return (port & 0x80) ? g.Secondary : g.Primary; }

uint8_t ReadPort(uint16_t port) {
  Controller& c = Of(port);
  if (port & 1) return c.Imr;
  return c.ReadIsr ? c.Isr : c.Irr;
}

void WritePort(uint16_t port, uint8_t value) {
  Controller& c = Of(port);
  if (port & 1) c.Imr = value;
  else WriteCommand(c, value);
  Refresh();
}

}  // namespace

void Boot() {
  g = State{};
  g.Primary.VectorBase = 0x08;
  g.Primary.Imr = BootPrimaryMask;
  g.Secondary.VectorBase = 0x70;
  g.Secondary.Imr = BootSecondaryMask;
  ClaimPorts(PrimaryCommandPort, PrimaryMaskPort, ReadPort, WritePort);
  ClaimPorts(SecondaryCommandPort, SecondaryMaskPort, ReadPort, WritePort);
  Refresh();
}

void SetLine(uint8_t irq, bool high) {
  if (irq < 8) Drive(g.Primary, irq, high);
  else if (irq < 16) Drive(g.Secondary, irq - 8, high);
  Refresh();
}

bool Pending() { return g.Deliverable >= 0; }

int Acknowledge() {
  int line = g.Deliverable;
  if (line < 0) return -1;
  uint8_t bit = static_cast<uint8_t>(1u << line);
  g.Primary.Isr |= bit;
  g.Primary.Irr &= static_cast<uint8_t>(~bit);
  int vector = g.Primary.VectorBase + line;
  if (line == CascadeLine) {
    int slave_line = Candidate(g.Secondary);
    uint8_t slave_bit = static_cast<uint8_t>(1u << slave_line);
    g.Secondary.Isr |= slave_bit;
    g.Secondary.Irr &= static_cast<uint8_t>(~slave_bit);
    vector = g.Secondary.VectorBase + slave_line;
  }
  Refresh();
  return vector;
}

uint8_t Mask(bool secondary) { return secondary ? g.Secondary.Imr : g.Primary.Imr; }
uint8_t InService(bool secondary) { return secondary ? g.Secondary.Isr : g.Primary.Isr; }
uint8_t Requests(bool secondary) { return secondary ? g.Secondary.Irr : g.Primary.Irr; }

}  // namespace pc::pic
