// SPDX-License-Identifier: MIT
#include "pc/timeline.h"

#include <cstdio>

#include "pc/machine.h"

namespace pc::timeline {

namespace detail {
// Turns moments reported by the devices and the program into spans and instants on the sink's
// lanes. Each hook first asks On, which tests this pointer and then the sink's own filter, so no
// text is built for an unwanted lane. The DMA block hooks take their times from the caller,
// because playback catches up in batches; the other hooks stamp NowNs(). Boot has to set the sink
// before the hooks report anything, and it also clears the block state.
TimelineSink* sink = nullptr;
}

namespace {

using detail::sink;

// True from a Begin on the DMA track to its End, so that an End without an open block is never
// sent.
bool g_block_open = false;
// The addresses blocks have started from, in the order first seen: a block's buffer is named by
// its place here ("A", "B": the two halves of a double buffer).
uint32_t g_block_addresses[26];
int g_block_address_count = 0;

char BufferLetter(uint32_t address) {
  for (int i = 0; i < g_block_address_count; ++i)
    if (g_block_addresses[i] == address) return static_cast<char>('A' + i);
  // The table is full: a 27th distinct address gets "?" and is not stored, so letters already
  // given keep their meaning.
  if (g_block_address_count == 26) return '?';
  g_block_addresses[g_block_address_count] = address;
  // The letter comes from the count before the increment: with one address known, the new one is
  // "B" and the count becomes 2.
  return static_cast<char>('A' + g_block_address_count++);
}

// "IRQ 5" for a handler's track.
std::string_view IrqTrack(uint8_t irq, char (&text)[8]) {
  // The view points into the caller's array, which must outlive its use. "IRQ 255" and its
  // terminator just fill the 8 bytes.
  int n = std::snprintf(text, sizeof text, "IRQ %u", unsigned{irq});
  return {text, static_cast<size_t>(n)};
}

const char* IrqName(uint8_t irq) {
  if (irq == 0) return "timer";
  if (irq == 1) return "keyboard";
  // The configured line counts as the card's only if a card is fitted.
  if (irq == Config().Card.Irq && Config().Card.Model != CardModel::None) return "sound card";
  return "interrupt";
}

// The name of a DSP command, as its manual groups them.
const char* DspCommandName(uint8_t command) {
  switch (command) {
    case 0x10: return "direct output";
    case 0x14: return "single-cycle output";
    case 0x1C: return "auto-init output";
    case 0x40: return "time constant";
    case 0x41: return "output rate";
    case 0x45: return "continue auto-init";
    case 0x48: return "block size";
    case 0x90: return "high-speed auto-init";
    case 0x91: return "high-speed single-cycle";
    case 0xD0: return "halt DMA";
    case 0xD1: return "speaker on";
    case 0xD3: return "speaker off";
    case 0xD4: return "continue DMA";
    case 0xD8: return "speaker status";
    case 0xDA: return "exit auto-init";
    case 0xE1: return "version";
    default: break;
  }
  // Codes without an entry of their own fall back to their family: C6h masks to C0h.
  if ((command & 0xF0) == 0xC0) return "8-bit transfer";
  return "command";
}

}  // namespace

void Boot(TimelineSink* timeline_sink) {
  sink = timeline_sink;
  g_block_open = false;
  g_block_address_count = 0;
}

void HandlerEntered(uint8_t irq) {
  if (!On(TimelineLane::Irq)) return;
  char track[8];
  const TimelineArg args[] = {{"irq", irq}};
  sink->Begin(TimelineLane::Irq, IrqTrack(irq, track), NowNs(), IrqName(irq), args);
}

void HandlerReturned(uint8_t irq) {
  if (!On(TimelineLane::Irq)) return;
  char track[8];
  sink->End(TimelineLane::Irq, IrqTrack(irq, track), NowNs());
}

void DspCommand(uint8_t command, const uint8_t* params, int count) {
  if (!On(TimelineLane::Dsp)) return;
  char code[4], bytes[12] = {};
  std::snprintf(code, sizeof code, "%02X", command);
  // At most three parameters are shown, "XX XX XX", which fits the 12 bytes; further ones are
  // dropped.
  for (int i = 0, n = 0; i < count && i < 3; ++i)
    n += std::snprintf(bytes + n, sizeof bytes - static_cast<size_t>(n), i ? " %02X" : "%02X", params[i]);
  // An empty Text would make the argument a number, so a command without parameters shows "-".
  const TimelineArg args[] = {{"command", 0, code},
                              {"parameters", 0, count ? std::string_view(bytes) : std::string_view("-")}};
  sink->Instant(TimelineLane::Dsp, "DSP", NowNs(), DspCommandName(command), args);
}

void BlockStarted(int64_t ns, uint32_t bytes, uint32_t address, bool auto_init) {
  if (!On(TimelineLane::Dma)) return;
  // A transfer started while another plays reports no end for the old block; it is closed where
  // the new one begins.
  if (g_block_open) sink->End(TimelineLane::Dma, "DMA", ns);
  char where[8];
  std::snprintf(where, sizeof where, "%06X", address);
  const TimelineArg args[] = {{"bytes", bytes}, {"address", 0, where}, {"auto_init", auto_init ? 1 : 0}};
  // The array has no terminator, hence the explicit length below.
  const char name[] = {'b', 'l', 'o', 'c', 'k', ' ', BufferLetter(address)};
  sink->Begin(TimelineLane::Dma, "DMA", ns, std::string_view(name, sizeof name), args);
  g_block_open = true;
}

void BlockEnded(int64_t end_ns) {
  if (!On(TimelineLane::Dma) || !g_block_open) return;
  sink->End(TimelineLane::Dma, "DMA", end_ns);
  g_block_open = false;
}

void RowDecoded(uint8_t order, uint8_t pattern, uint8_t row, const std::string_view* effects, int channels) {
  if (!On(TimelineLane::Rows)) return;
  char name[24];
  std::snprintf(name, sizeof name, "pattern %u row %u", unsigned{pattern}, unsigned{row});
  static constexpr std::string_view Keys[] = {"ch1", "ch2", "ch3", "ch4", "ch5", "ch6", "ch7", "ch8"};
  TimelineArg args[3 + 8] = {{"order", order}, {"pattern", pattern}, {"row", row}};
  // Channels past the eighth are left out; four channels give 3 + 4 = 7 arguments.
  const int shown = channels < 8 ? channels : 8;
  for (int ch = 0; ch < shown; ++ch) args[3 + ch] = {Keys[ch], 0, effects[ch]};
  // Next closes the previous row itself, so no open flag is needed here.
  sink->Next(TimelineLane::Rows, "rows", NowNs(), name,
             std::span<const TimelineArg>(args, 3 + static_cast<size_t>(shown)));
}

void Scene(std::string_view name) {
  if (!On(TimelineLane::Scenes)) return;
  sink->Next(TimelineLane::Scenes, "scenes", NowNs(), name, {});
}

}  // namespace pc::timeline
