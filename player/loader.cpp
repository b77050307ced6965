// SPDX-License-Identifier: MIT
#include "player/loader.h"

#include <cstring>

#include "memory/allocation.h"
#include "sound/driver_state.h"

namespace player {

namespace {

// Where things are in the two layouts.
struct Layout {
  int Samples;            // sample headers in the file
  uint16_t SongLengthAt;  // followed by the ignored restart byte
  uint16_t OrderListAt;
  uint16_t PatternsAt;
  uint16_t PatternCountBase;  // PatternCount = (remaining - base) div FilePatternSize
};
constexpr Layout ThirtyOneSamples{31, 950, 952, 1084, 1083};
constexpr Layout FifteenSamples{15, 470, 472, 600, 603};

constexpr uint16_t TagAt = 1080;
constexpr uint16_t TagBytes = 4;
constexpr uint16_t SampleHeadersAt = 20;
constexpr uint16_t SampleHeaderBytes = 30;
constexpr uint16_t LengthInHeader = 22;
constexpr uint16_t VolumeInHeader = 25;
constexpr uint16_t LoopStartInHeader = 26;
constexpr uint16_t LoopLengthInHeader = 28;
constexpr uint16_t MaxWordCount = 32767;  // larger counts do not fit 16 bits as bytes
constexpr uint16_t NameWorkBlockBytes = 25;

// With a 16-bit module size the pattern count stays far below the 129 PatternBlocks.
static_assert((65535 - FifteenSamples.PatternCountBase) / 1024 < PatternBlockEntries);

uint16_t HeaderAt(int s, uint16_t field) {
  return static_cast<uint16_t>(SampleHeadersAt + SampleHeaderBytes * (s - 1) + field);
}

uint8_t ReadByteAt(ModuleSource& source, uint16_t offset) {
  uint8_t b = 0;
  Seek(source, offset);
  Read(source, &b, 1);
  return b;
}

// Big-endian word.
uint16_t ReadWordAt(ModuleSource& source, uint16_t offset) {
  uint8_t b[2] = {};
  Seek(source, offset);
  Read(source, b, 2);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

bool TagIs(const uint8_t* tag, const char* text) { return std::memcmp(tag, text, TagBytes) == 0; }

// The four bytes at 1080, or none when the module is too short to hold them.
bool ReadTag(ModuleSource& source, uint8_t* tag) {
  if (source.Size < TagAt + TagBytes) return false;
  Seek(source, TagAt);
  return Read(source, tag, TagBytes);
}

bool HasKnownTag(ModuleSource& source) {
  uint8_t tag[TagBytes];
  return ReadTag(source, tag) && (TagIs(tag, "8CHN") || TagIs(tag, "M.K.") || TagIs(tag, "FLT4"));
}

// Mended: loader refuses a broken module. The bounds the loading steps do not check:
// everything they will read lies inside the module, and the blocks they will fill get what
// they expect.
bool HoldsTogether(ModuleSource& source, const Layout& layout, uint16_t file_pattern_size) {
  if (source.Size < layout.PatternsAt) return false;
  int32_t sample_bytes = 0;
  for (int s = 1; s <= layout.Samples; ++s) {
    uint16_t length = ReadWordAt(source, HeaderAt(s, LengthInHeader));
    if (length > MaxWordCount || ReadWordAt(source, HeaderAt(s, LoopStartInHeader)) > MaxWordCount ||
        ReadWordAt(source, HeaderAt(s, LoopLengthInHeader)) > MaxWordCount)
      return false;
    sample_bytes += 2 * length;
  }
  int32_t remaining = int32_t{source.Size} - sample_bytes;
  int32_t patterns = (remaining - layout.PatternCountBase) / file_pattern_size;
  return patterns >= 1 && layout.PatternsAt + patterns * file_pattern_size <= source.Size;
}

void ReadSampleHeaders(ModuleSource& source, State& s, int samples, int32_t& remaining) {
  for (int n = 1; n <= samples; ++n) {
    SampleInfo& info = s.Samples[n];
    info.Length = static_cast<uint16_t>(2 * ReadWordAt(source, HeaderAt(n, LengthInHeader)));
    if (info.Length != 0) remaining -= info.Length;
    info.Volume = ReadByteAt(source, HeaderAt(n, VolumeInHeader));
    info.LoopStart = static_cast<uint16_t>(2 * ReadWordAt(source, HeaderAt(n, LoopStartInHeader)));
    info.LoopLength = static_cast<uint16_t>(2 * ReadWordAt(source, HeaderAt(n, LoopLengthInHeader)));
  }
}

void SetChannelLayout(State& s, bool eight_channels) {
  s.ChannelCount = eight_channels ? 8 : 4;
  s.FilePatternSize = eight_channels ? 2048 : 1024;
  s.MixShift = eight_channels ? 3 : 2;
  s.StereoMixdown = sound::Driver().Stereo;
}

// The sample data fill the module from `remaining` to its last byte.
void ReadSampleData(ModuleSource& source, State& s, int samples, int32_t remaining) {
  Seek(source, static_cast<uint16_t>(remaining));
  for (int n = 1; n <= samples; ++n) {
    SampleInfo& info = s.Samples[n];
    memory::Allocate(info.Data, info.Length);  // a length of 0 still gets a minimum block
    Read(source, pc::Ptr(info.Data), info.Length);
  }
}

void ReadPatterns(ModuleSource& source, State& s, const Layout& layout, int32_t remaining) {
  // Kept quirk: patterns counted from the space before the samples. Not from the order list:
  // the older layout stores one pattern less when its samples follow the last pattern directly,
  // and the newer one's last pattern may take the first sample byte as its last.
  s.PatternCount = static_cast<uint8_t>((remaining - layout.PatternCountBase) / s.FilePatternSize);
  const uint16_t file_row_bytes = static_cast<uint16_t>(s.FilePatternSize / RowsPerPattern);
  for (int p = 0; p < s.PatternCount; ++p) {
    pc::FarPtr& block = s.PatternBlocks[p];
    memory::Allocate(block, PatternBytes);
    std::memset(pc::Ptr(block), 0, PatternBytes);
    Seek(source, static_cast<uint16_t>(layout.PatternsAt + p * s.FilePatternSize));
    for (uint16_t r = 0; r < RowsPerPattern; ++r) Read(source, pc::Ptr(block) + RowBytes * r, file_row_bytes);
  }
}

void ReadNames(ModuleSource& source, State& s, int samples) {
  pc::FarPtr work;
  memory::Allocate(work, NameWorkBlockBytes);
  for (int i = 0; i < samples; ++i) {
    Seek(source, HeaderAt(i + 1, 0));
    Read(source, pc::Ptr(work), SampleNameChars);
    std::memcpy(s.Samples[i + 1].Name, pc::Ptr(work), SampleNameChars);
  }
  for (int i = samples; i < SampleCount; ++i) std::memset(s.Samples[i + 1].Name, 0, SampleNameChars);
  Seek(source, 0);
  Read(source, s.Title, TitleChars);
  memory::Release(work);
}

}  // namespace

void OpenSource(const uint8_t* bytes, uint16_t size) {
  Current().Source = ModuleSource{bytes, size, 0, bytes == nullptr};
}

void Seek(ModuleSource& source, uint16_t offset) { source.Offset = offset; }

bool Read(ModuleSource& source, void* destination, uint16_t n) {
  if (uint32_t{source.Offset} + n > source.Size || (n != 0 && source.Bytes == nullptr)) {
    source.InputError = true;
    return false;
  }
  if (n != 0) std::memcpy(destination, source.Bytes + source.Offset, n);
  source.Offset = static_cast<uint16_t>(source.Offset + n);
  return true;
}

bool LoadModule() {
  State& s = Current();
  ModuleSource& source = s.Source;
  for (int p = 1; p <= OrderCount; ++p) s.OrderList[p] = 0;
  Seek(source, 0);
  if (source.InputError) return false;

  const bool thirty_one = HasKnownTag(source);
  const Layout& layout = thirty_one ? ThirtyOneSamples : FifteenSamples;
  uint8_t tag[TagBytes] = {};
  const bool eight_channels = thirty_one && ReadTag(source, tag) && TagIs(tag, "8CHN");
  if (!HoldsTogether(source, layout, eight_channels ? 2048 : 1024)) return false;

  int32_t remaining = source.Size;
  ReadSampleHeaders(source, s, layout.Samples, remaining);
  for (int n = layout.Samples + 1; n <= SampleCount; ++n) {
    // Samples 16..31 of the older layout are empty; their volume stays as it was.
    s.Samples[n].Length = 0;
    s.Samples[n].LoopStart = 0;
    s.Samples[n].LoopLength = 0;
  }
  SetChannelLayout(s, eight_channels);
  ReadSampleData(source, s, layout.Samples, remaining);
  ReadPatterns(source, s, layout, remaining);
  Seek(source, layout.OrderListAt);
  Read(source, &s.OrderList[1], OrderCount);
  ReadNames(source, s, layout.Samples);
  s.SongLength = ReadByteAt(source, layout.SongLengthAt);
  s.Row = 0;
  s.OrderPosition = 0;
  return true;
}

}  // namespace player
