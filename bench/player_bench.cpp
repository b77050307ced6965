// SPDX-License-Identifier: MIT
// The player's whole rendering path (the scheduler's row steps and mixdowns) on a four-channel
// module, against libxmp (and libopenmpt where it is installed) rendering the same module at
// the same rate: 22,222 Hz, mono, nearest-neighbour interpolation; libxmp gives 8-bit samples,
// libopenmpt 16-bit ones. Every side renders the same number of samples per call (whole blocks
// of ours, about a second) and the same number of calls. Counters "vs_libxmp" and
// "vs_libopenmpt" are their time over ours, measured in the same run; the benchmark runs once
// for each mixer version the processor has ("BM_PlayerRender/<level>", the version in the
// label).

#include <benchmark/benchmark.h>
#include <xmp.h>
#if defined(MODE13_BENCH_OPENMPT)
#include <libopenmpt/libopenmpt.h>
#endif

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "memory/allocation.h"
#include "pc/machine.h"
#include "player/channel_mixer.h"
#include "player/control.h"
#include "player/loader.h"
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
  // Output samples per block.
  int BlockSamples() const { return sound::Driver().BlockLength; }
  // Renders `blocks` blocks.
  void Render(int blocks) {
    for (int b = 0; b < blocks; ++b) {
      sound::Driver().NextBufferA = !sound::Driver().NextBufferA;
      sound::Driver().RefillRequest = true;
      player::PlayerTick();
      player::PlayerTick();
    }
  }
  bool ok = false;
};

struct Xmp {
  explicit Xmp(int block_samples) : ctx(xmp_create_context()), buffer(static_cast<size_t>(block_samples)) {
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
  // `blocks` calls of one block's samples (one byte each).
  void Render(int blocks) {
    for (int b = 0; b < blocks; ++b) {
      xmp_play_buffer(ctx, buffer.data(), static_cast<int>(buffer.size()), 0);
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  xmp_context ctx;
  std::vector<uint8_t> buffer;
  bool ok = false;
};

#if defined(MODE13_BENCH_OPENMPT)
struct Openmpt {
  explicit Openmpt(int block_samples) : buffer(static_cast<size_t>(block_samples)) {
    module = openmpt_module_create_from_memory2(Module().data(), Module().size(), nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
    if (module == nullptr) return;
    openmpt_module_set_repeat_count(module, -1);
    openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 1);
    openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, 0);
    ok = true;
  }
  ~Openmpt() {
    if (module) openmpt_module_destroy(module);
  }
  void Render(int blocks) {
    for (int b = 0; b < blocks; ++b) {
      openmpt_module_read_mono(module, RateHz, buffer.size(), buffer.data());
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  openmpt_module* module = nullptr;
  std::vector<int16_t> buffer;
  bool ok = false;
};
#endif

void BM_PlayerRender(benchmark::State& state, const player::MixerPath* path) {
  player::UseMixerPath(*path);
  Ours ours;
  const int block = ours.BlockSamples();
  const int blocks = (RateHz + block - 1) / block;  // about a second of output per call
  Xmp xmp(block);
  if (!ours.ok || !xmp.ok || block <= 0) {
    state.SkipWithError("module did not load");
    return;
  }
  for (auto _ : state) ours.Render(blocks);
  state.SetItemsProcessed(int64_t(state.iterations()) * blocks * block);
  state.SetLabel(std::string("mixer ") + path->Name);
  double ours_ns = bench::NsPerCall([&] { ours.Render(blocks); }, 40);
  double xmp_ns = bench::NsPerCall([&] { xmp.Render(blocks); }, 40);
  state.counters["samples_per_call"] = double(blocks) * block;
  state.counters["vs_libxmp"] = xmp_ns / ours_ns;
#if defined(MODE13_BENCH_OPENMPT)
  Openmpt openmpt(block);
  if (openmpt.ok) state.counters["vs_libopenmpt"] = bench::NsPerCall([&] { openmpt.Render(blocks); }, 40) / ours_ns;
#endif
  player::UseMixerPath(player::FastestMixerPath(cpu::Chosen()));
}

int RegisterPlayerRender() {
  const player::MixerPath* previous = nullptr;
  for (cpu::Level level : bench::LevelsHere()) {
    const player::MixerPath& path = player::FastestMixerPath(level);
    if (&path == previous) continue;  // the same version as the level above
    previous = &path;
    benchmark::RegisterBenchmark((std::string("BM_PlayerRender/") + cpu::Name(level)).c_str(), BM_PlayerRender, &path)
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}
const int player_render_registered = RegisterPlayerRender();

void BM_LibxmpRender(benchmark::State& state) {
  constexpr int Block = 1000;
  Xmp xmp(Block);
  if (!xmp.ok) {
    state.SkipWithError("module did not load");
    return;
  }
  for (auto _ : state) xmp.Render(RateHz / Block);
  state.SetItemsProcessed(int64_t(state.iterations()) * (RateHz / Block) * Block);
}
BENCHMARK(BM_LibxmpRender)->Unit(benchmark::kMillisecond);

}  // namespace
