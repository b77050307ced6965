// SPDX-License-Identifier: MIT
#include "pc/bios.h"

#include <cstring>

#include "pc/address_space.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/trace.h"
#include "pc/vga.h"

namespace pc::bios {

namespace {

// Carries out the BIOS services on the simulated machine's own memory: text cells and the key ring
// live in the address space, while the cursor is kept in g. Boot must run before the services,
// since it installs the default vectors and empties the ring. Keys travel from the host's
// KeySource through PollKeys and PushKey into the ring, either when their deadline fires or when a
// program asks, and PeekKey and ReadKey take them from there. Screen changes are also passed to
// the host's TextSink when there is one.
constexpr uint8_t TextColumns = 80;
constexpr uint8_t TextRows = 25;

struct State {
  uint8_t CursorColumn = 0;
  uint8_t CursorRow = 0;
  uint8_t CursorStart = 6;
  uint8_t CursorEnd = 7;
};
State g;

uint8_t* Bda(uint16_t offset) { return Ptr(FarPtr{BiosDataSegment, offset}); }
uint16_t ReadWord(uint16_t offset) { return static_cast<uint16_t>(Bda(offset)[0] | Bda(offset)[1] << 8); }
void WriteWord(uint16_t offset, uint16_t v) {
  Bda(offset)[0] = static_cast<uint8_t>(v);
  Bda(offset)[1] = static_cast<uint8_t>(v >> 8);
}
// Two bytes a cell, character then attribute: column 5 of row 2 is at (2 * 80 + 5) * 2 = 330.
// Nothing is range-checked here, so callers check first.
uint8_t* TextCell(uint8_t column, uint8_t row) {
  return Ptr(FarPtr{TextSegment, static_cast<uint16_t>((row * TextColumns + column) * 2)});
}

TextSink* Text() { return Config().Text; }

void EoiPrimary() { Out8(pic::PrimaryCommandPort, pic::NonSpecificEoi); }
// A secondary interrupt reaches the CPU through the primary's cascade line, so both controllers
// hold it in service until told otherwise.
void EoiBoth() {
  Out8(pic::SecondaryCommandPort, pic::NonSpecificEoi);
  Out8(pic::PrimaryCommandPort, pic::NonSpecificEoi);
}

// Hardware interrupts nobody hooked: acknowledge and return.
void UnexpectedPrimary() { EoiPrimary(); }
void UnexpectedSecondary() { EoiBoth(); }

// IRQ 9 is where a card jumpered to IRQ 2 arrives on an AT: the BIOS acknowledges the
// secondary controller and runs the old IRQ 2 vector, whose handler acknowledges the primary.
void Irq9Redirect() {
  Out8(pic::SecondaryCommandPort, pic::NonSpecificEoi);
  // With nobody on IRQ 2 this runs UnexpectedPrimary, which still sends the primary its
  // acknowledge.
  Int(0x0A);
}

void UserTick() {}  // interrupt 1Ch: an IRET until someone hooks it

// Moves due keys from the host's key source into the buffer.
void PollKeys() {
  KeySource* keys = Config().Keys;
  if (!keys) return;
  uint16_t key;
  while (keys->Next(NowNs(), key)) PushKey(key);
}

void OnKeyDue(int64_t);

// Arms one deadline for the next key. The machine clears a deadline before running it, so OnKeyDue
// has to come back here to keep the keys flowing.
void ScheduleKeys() {
  KeySource* keys = Config().Keys;
  if (!keys) return;
  int64_t due = keys->NextDueNs();
  // A negative time means no key is scheduled; one already past is moved up to now.
  if (due >= 0) Schedule(EventSource::Keyboard, due > NowNs() ? due : NowNs(), OnKeyDue);
}

void OnKeyDue(int64_t) {
  PollKeys();
  ScheduleKeys();
}

}  // namespace

void TimerHandler() {
  uint32_t ticks;
  std::memcpy(&ticks, Bda(TimerTicksOffset), 4);
  // The count runs from 0 to TicksPerDay - 1: a tick at 1800AFh wraps to 0 and raises the midnight
  // flag.
  if (++ticks >= TicksPerDay) {
    ticks = 0;
    *Bda(MidnightFlagOffset) = 1;
  }
  std::memcpy(Bda(TimerTicksOffset), &ticks, 4);
  // The user hook runs before the acknowledge, so IRQ 0 is still in service and the timer cannot
  // nest inside it.
  Int(0x1C);
  EoiPrimary();
}

uint32_t TimeOfDayTicks() {
  uint32_t ticks;
  std::memcpy(&ticks, Bda(TimerTicksOffset), 4);
  return ticks;
}

void Boot() {
  g = State{};
  // Defaults go in first; the particular handlers below then replace three of the slots, so the
  // order matters.
  for (int v = 0x08; v <= 0x0F; ++v) SetVectorSlot(static_cast<uint8_t>(v), UnexpectedPrimary);
  for (int v = 0x70; v <= 0x77; ++v) SetVectorSlot(static_cast<uint8_t>(v), UnexpectedSecondary);
  SetVectorSlot(0x08, TimerHandler);
  SetVectorSlot(0x71, Irq9Redirect);
  SetVectorSlot(0x1C, UserTick);
  // Head equal to tail is the empty ring.
  WriteWord(KeyBufferHeadOffset, KeyBufferStartOffset);
  WriteWord(KeyBufferTailOffset, KeyBufferStartOffset);
  ScheduleKeys();
}

void SetVideoMode(uint8_t mode) {
  InterruptPoint();
  // Bit 7 is split off before the mode is compared: 93h is mode 13h with memory kept.
  bool keep = mode & 0x80;
  mode &= 0x7F;
  vga::SetMode(mode, keep);
  if (mode != 0x13) {
    g.CursorColumn = g.CursorRow = 0;
    g.CursorStart = 6;
    g.CursorEnd = 7;
  }
  if (TextSink* t = Text()) {
    t->ModeSet(mode);
    if (mode != 0x13) t->CursorShape(g.CursorStart, g.CursorEnd);
  }
  trace::Service(TraceDevice::Bios, 0x10, 0x00, "set-mode", "mode=%02X", mode | (keep ? 0x80 : 0));
}

void SetCursorShape(uint8_t start_line, uint8_t end_line) {
  InterruptPoint();
  g.CursorStart = start_line;
  g.CursorEnd = end_line;
  if (TextSink* t = Text()) t->CursorShape(start_line, end_line);
  trace::Service(TraceDevice::Bios, 0x10, 0x01, "cursor-shape", "start=%02X end=%02X", start_line, end_line);
}

void SetCursorPosition(uint8_t column, uint8_t row) {
  InterruptPoint();
  g.CursorColumn = column;
  g.CursorRow = row;
  if (TextSink* t = Text()) t->CursorMoved(column, row);
  trace::Service(TraceDevice::Bios, 0x10, 0x02, "set-cursor", "column=%02X row=%02X", column, row);
}

void GetCursorPosition(uint8_t& column, uint8_t& row) {
  InterruptPoint();
  column = g.CursorColumn;
  row = g.CursorRow;
  trace::Service(TraceDevice::Bios, 0x10, 0x03, "get-cursor", "-> column=%02X row=%02X", column, row);
}

void ScrollUp(uint8_t lines, uint8_t attribute) {
  InterruptPoint();
  // Zero clears the whole screen, as does a count beyond it: no row is moved and all 25 are
  // filled.
  if (lines == 0 || lines > TextRows) lines = TextRows;
  uint8_t* text = TextCell(0, 0);
  size_t row_bytes = TextColumns * 2;
  // The ranges overlap, hence memmove. With lines = 1, 24 rows move up and cells 1920 to 1999 are
  // blanked.
  std::memmove(text, text + lines * row_bytes, (TextRows - lines) * row_bytes);
  for (size_t i = (TextRows - lines) * TextColumns; i < size_t{TextRows} * TextColumns; ++i) {
    text[i * 2] = ' ';
    text[i * 2 + 1] = attribute;
  }
  if (TextSink* t = Text()) t->ScrolledUp(lines);
  trace::Service(TraceDevice::Bios, 0x10, 0x06, "scroll-up", "lines=%02X attribute=%02X", lines, attribute);
}

void WriteCharAttribute(uint8_t ch, uint8_t attribute) {
  InterruptPoint();
  trace::Service(TraceDevice::Bios, 0x10, 0x09, "write-char", "char=%02X attribute=%02X", ch, attribute);
  // The cursor position is stored unchecked, so an off-screen one is caught here; the call is
  // traced but writes nothing. The cursor does not advance.
  if (g.CursorColumn >= TextColumns || g.CursorRow >= TextRows) return;
  uint8_t* cell = TextCell(g.CursorColumn, g.CursorRow);
  cell[0] = ch;
  cell[1] = attribute;
  if (TextSink* t = Text()) t->CellWritten(g.CursorColumn, g.CursorRow, ch, attribute);
}

bool PushKey(uint16_t key) {
  uint16_t head = ReadWord(KeyBufferHeadOffset);
  uint16_t tail = ReadWord(KeyBufferTailOffset);
  uint16_t next = static_cast<uint16_t>(tail + 2);
  // The ring's 32 bytes hold 16 slots, one left free so that full differs from empty. From tail
  // 3Ch the next slot would be 3Eh, the end, so it becomes 1Eh.
  if (next >= KeyBufferEndOffset) next = KeyBufferStartOffset;
  // Kept quirk: keyboard buffer of 15 keys. Full, the real BIOS beeps and drops the key.
  if (next == head) return false;
  WriteWord(tail, key);
  WriteWord(KeyBufferTailOffset, next);
  return true;
}

int BufferedKeys() {
  int head = ReadWord(KeyBufferHeadOffset);
  int tail = ReadWord(KeyBufferTailOffset);
  int bytes = tail - head;
  // A wrapped ring has its tail below its head: head 3Ah and tail 20h give -26 + 32 = 6 bytes,
  // three keys.
  if (bytes < 0) bytes += KeyBufferEndOffset - KeyBufferStartOffset;
  return bytes / 2;
}

namespace {
// Copies the oldest key without removing it; on an empty ring key is left untouched.
bool PeekKey(uint16_t& key) {
  InterruptPoint();
  PollKeys();
  uint16_t head = ReadWord(KeyBufferHeadOffset);
  if (head == ReadWord(KeyBufferTailOffset)) return false;
  key = ReadWord(head);
  return true;
}
}  // namespace

bool KeyAvailable(uint16_t& key) {
  bool waiting = PeekKey(key);
  if (waiting) trace::Service(TraceDevice::Bios, 0x16, 0x01, "key-waiting", "-> key=%04X", key);
  else trace::Service(TraceDevice::Bios, 0x16, 0x01, "key-waiting", "-> none");
  return waiting;
}

uint16_t ReadKey() {
  uint16_t key = 0;
  while (!PeekKey(key)) {
    KeySource* keys = Config().Keys;
    if (!keys || (keys->Exhausted() && keys->NextDueNs() < 0)) {
      key = EndOfInputKey;
      trace::Service(TraceDevice::Bios, 0x16, 0x00, "read-key", "-> key=%04X end-of-input", key);
      return key;
    }
    Sti();  // the BIOS waits with interrupts enabled
    Halt();
  }
  // PeekKey left the key in place; moving the head is what removes it.
  uint16_t head = ReadWord(KeyBufferHeadOffset);
  uint16_t next = static_cast<uint16_t>(head + 2);
  WriteWord(KeyBufferHeadOffset, next >= KeyBufferEndOffset ? KeyBufferStartOffset : next);
  trace::Service(TraceDevice::Bios, 0x16, 0x00, "read-key", "-> key=%04X", key);
  return key;
}

}  // namespace pc::bios
