// The player's whole rendering path (the scheduler's row steps and mixdowns) on a four-channel
// module, against libxmp rendering the same module at the same rate: 22,222 Hz, 8-bit mono,
// nearest-neighbour interpolation. Both report output samples per second; counter
// "vs_libxmp" is ours divided by libxmp's, measured in the same run.

#include <benchmark/benchmark.h>
#include <xmp.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/ratio.h"
#include "memory/allocation.h"
#include "pc/machine.h"
#include "player/control.h"
#include "player/loader.h"
#include "player/channel_mixer.h"
#include "player/sequencer.h"
#include "player/state.h"
#include "sound/driver_state.h"

namespace {

constexpr int RateHz = 22222;
constexpr int Channels = 4;
constexpr int Patterns = 8;

// A module of the 31-sample layout with four looped samples and notes on every channel every
// other row, so that all four channels sound all the time; a few slides and volume changes.
std::vector<uint8_t> BuildModule() {
  std::vector<uint8_t> m(1084, 0);
  const uint16_t sample_words[4] = {1200, 2000, 800, 3000};
  for (int s = 0; s < 4; ++s) {
    uint8_t* h = &m[20 + 30 * s];
    h[22] = static_cast<uint8_t>(sample_words[s] >> 8);
    h[23] = static_cast<uint8_t>(sample_words[s]);
    h[25] = 64;
    h[26] = 0;
    h[27] = 100;  // loop from word 100 to the end
    uint16_t loop = static_cast<uint16_t>(sample_words[s] - 100);
    h[28] = static_cast<uint8_t>(loop >> 8);
    h[29] = static_cast<uint8_t>(loop);
  }
  m[950] = Patterns;
  for (int p = 0; p < Patterns; ++p) m[952 + p] = static_cast<uint8_t>(p);
  std::memcpy(&m[1080], "M.K.", 4);
  const uint16_t periods[] = {856, 762, 678, 640, 570, 508, 453, 428, 381, 339, 320, 285, 254, 226, 214, 190};
  for (int p = 0; p < Patterns; ++p)
    for (int r = 0; r < 64; ++r)
      for (int ch = 0; ch < Channels; ++ch) {
        uint8_t cell[4] = {};
        if ((r + ch) % 2 == 0) {
          uint8_t sample = static_cast<uint8_t>(1 + (ch + p) % 4);
          uint16_t period = periods[(r * 3 + ch * 5 + p * 7) % 16];
          cell[0] = static_cast<uint8_t>((sample & 0xF0) | (period >> 8));
          cell[1] = static_cast<uint8_t>(period);
          cell[2] = static_cast<uint8_t>((sample & 0x0F) << 4);
        }
        if (r % 8 == 3) cell[2] = static_cast<uint8_t>((cell[2] & 0xF0) | 0x1), cell[3] = 0x02;
        if (r % 8 == 5) cell[2] = static_cast<uint8_t>((cell[2] & 0xF0) | 0xC), cell[3] = 0x30;
        m.insert(m.end(), cell, cell + 4);
      }
  for (int s = 0; s < 4; ++s)
    for (int i = 0; i < 2 * sample_words[s]; ++i)
      m.push_back(static_cast<uint8_t>(static_cast<int8_t>(100 * std::sin(i * (0.05 + 0.03 * s)))));
  return m;
}

const std::vector<uint8_t>& Module() {
  static const std::vector<uint8_t> m = BuildModule();
  return m;
}

// Our player, prepared and started as the driver does it, then driven block by block: the
// card's end of block, a tick that decodes the next row, a tick that mixes it.
struct Ours {
  Ours() {
    pc::Boot(pc::MachineConfig{});
    memory::Init();
    sound::Driver() = sound::SbDriverState{};
    player::Init();
    player::OpenSource(Module().data(), static_cast<uint16_t>(Module().size()));
    ok = player::LoadModule();
    player::SetRateOffset(19);
    sound::Driver().MixingRateHz = RateHz;
    player::SetStartTiming();
    player::RowStep();
    player::UpdateChannels();
    player::Current().MasterVolume = 64;
    player::Mixdown();
    player::RowStep();
    player::UpdateChannels();
  }
  // Renders at least `samples` output samples; returns how many.
  int64_t Render(int64_t samples) {
    int64_t done = 0;
    while (done < samples) {
      sound::Driver().NextBufferA = !sound::Driver().NextBufferA;
      sound::Driver().RefillRequest = true;
      player::PlayerTick();
      player::PlayerTick();
      done += sound::Driver().BlockLength;
    }
    return done;
  }
  bool ok = false;
};

struct Xmp {
  Xmp() : ctx(xmp_create_context()), buffer(4096) {
    ok = xmp_load_module_from_memory(ctx, Module().data(), static_cast<long>(Module().size())) == 0 &&
         xmp_start_player(ctx, RateHz, XMP_FORMAT_8BIT | XMP_FORMAT_UNSIGNED | XMP_FORMAT_MONO) == 0;
    xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_NEAREST);
    xmp_set_player(ctx, XMP_PLAYER_DSP, 0);
  }
  ~Xmp() {
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
  }
  int64_t Render(int64_t samples) {
    int64_t done = 0;
    while (done < samples) {
      xmp_play_buffer(ctx, buffer.data(), static_cast<int>(buffer.size()), 0);
      benchmark::DoNotOptimize(buffer.data());
      done += static_cast<int64_t>(buffer.size());  // one byte per sample
    }
    return done;
  }
  xmp_context ctx;
  std::vector<uint8_t> buffer;
  bool ok = false;
};

constexpr int64_t SecondOfSamples = RateHz;

void BM_PlayerRender(benchmark::State& state) {
  Ours ours;
  Xmp xmp;
  if (!ours.ok || !xmp.ok) {
    state.SkipWithError("module did not load");
    return;
  }
  int64_t samples = 0;
  for (auto _ : state) samples += ours.Render(SecondOfSamples);
  state.SetItemsProcessed(samples);
  // Same work on both sides, a second of output at a time.
  double ours_ns = bench::NsPerCall([&] { ours.Render(SecondOfSamples); }, 40);
  double xmp_ns = bench::NsPerCall([&] { xmp.Render(SecondOfSamples); }, 40);
  state.counters["samples_per_s"] = SecondOfSamples * 1e9 / ours_ns;
  state.counters["libxmp_samples_per_s"] = SecondOfSamples * 1e9 / xmp_ns;
  state.counters["vs_libxmp"] = xmp_ns / ours_ns;
}
BENCHMARK(BM_PlayerRender)->Unit(benchmark::kMillisecond);

void BM_LibxmpRender(benchmark::State& state) {
  Xmp xmp;
  if (!xmp.ok) {
    state.SkipWithError("module did not load");
    return;
  }
  int64_t samples = 0;
  for (auto _ : state) samples += xmp.Render(SecondOfSamples);
  state.SetItemsProcessed(samples);
}
BENCHMARK(BM_LibxmpRender)->Unit(benchmark::kMillisecond);

}  // namespace
