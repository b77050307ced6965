// SPDX-License-Identifier: MIT
#pragma once
// The BIOS of the simulated PC: the timer interrupt handler, the unexpected-interrupt
// handlers, the IRQ 9 redirect, the video service (interrupt 10h) and the keyboard service
// (interrupt 16h) with its 15-key buffer. Services are interrupt points, like INT n.

#include <cstdint>

namespace pc::bios {

// BIOS data area fields (offsets in segment 0040h).
constexpr uint16_t KeyBufferHeadOffset = 0x1A;
constexpr uint16_t KeyBufferTailOffset = 0x1C;
constexpr uint16_t KeyBufferStartOffset = 0x1E;
constexpr uint16_t KeyBufferEndOffset = 0x3E;
constexpr uint16_t TimerTicksOffset = 0x6C;  // dword, ticks since midnight
constexpr uint16_t MidnightFlagOffset = 0x70;
constexpr uint32_t TicksPerDay = 0x1800B0;

// The key a waiting read gets when the key source has ended (Enter).
constexpr uint16_t EndOfInputKey = 0x1C0D;

void Boot();

// Interrupt 10h.
void SetVideoMode(uint8_t mode);                            // AH=00h (AL bit 7 keeps memory)
void SetCursorShape(uint8_t start_line, uint8_t end_line);  // AH=01h
void SetCursorPosition(uint8_t column, uint8_t row);        // AH=02h, page 0
void GetCursorPosition(uint8_t& column, uint8_t& row);      // AH=03h, page 0
void ScrollUp(uint8_t lines, uint8_t attribute);            // AH=06h, whole screen
void WriteCharAttribute(uint8_t ch, uint8_t attribute);     // AH=09h, one character at the cursor

// Interrupt 16h.
bool KeyAvailable(uint16_t& key);  // AH=01h: the key stays in the buffer
uint16_t ReadKey();                // AH=00h: waits, removes the key

// Puts a key word into the buffer; false (and the key is dropped) when it is full.
bool PushKey(uint16_t key);
// Number of keys in the buffer.
int BufferedKeys();

// The timer handler on vector 08h, for tests that chain to it.
void TimerHandler();
uint32_t TimeOfDayTicks();

}  // namespace pc::bios
