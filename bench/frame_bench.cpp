// SPDX-License-Identifier: MIT
// CopyFrame against a plain memcpy of the same 64,000 bytes. Counter "vs_memcpy" is the
// ratio of the two, measured in the same run.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/ratio.h"
#include "gfx/vga_services.h"

namespace {

void BM_CopyFrame(benchmark::State& state) {
  std::vector<uint8_t> src(gfx::FrameBytes, 0x3C), dst(gfx::FrameBytes);
  auto copy = [&] {
    gfx::CopyFrame(src.data(), dst.data());
    benchmark::DoNotOptimize(dst.data());
  };
  for (auto _ : state) {
    copy();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * gfx::FrameBytes);
  state.counters["vs_memcpy"] = bench::NsPerCall(copy, 2000) / bench::MemcpyFrameNs();
}
BENCHMARK(BM_CopyFrame);

}  // namespace
