// SPDX-License-Identifier: MIT
// The golden run (default card, a key at 60 s) with its timeline written (--timeline), against
// the same run without one measured in the same process.
//
// Counters: "run_s" is the wall time of one run with the timeline (goal: well under a second);
// "vs_without" is that time over the run's without a timeline; "file_MB" the file's size.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/fixed_key.h"
#include "capture/timeline_file.h"
#include "demo/program.h"
#include "pc/machine.h"
#include "pc/sb_card.h"

namespace {

// One golden run, with the timeline written to `path` unless it is empty; its wall time.
double GoldenRun(const std::string& path) {
  auto start = std::chrono::steady_clock::now();
  host::TimelineFile timeline;
  std::string error;
  if (!path.empty() && !timeline.Open(path, 0, error)) std::fprintf(stderr, "%s\n", error.c_str());
  bench::FixedKey key;
  pc::MachineConfig config;
  config.Keys = &key;
  if (!path.empty()) {
    config.Video = &timeline;
    config.Audio = &timeline;
    config.Timeline = &timeline;
  }
  pc::Boot(config);
  pc::RunProgram(demo::Main);
  pc::sb::Flush();
  if (!path.empty() && !timeline.Finish(pc::NowNs(), error)) std::fprintf(stderr, "%s\n", error.c_str());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_TimelineGoldenRun(benchmark::State& state) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("mode13-bench-timeline-" + std::to_string(getpid()) + ".json"))
          .string();
  double with_s = 0, without_s = 0;
  for (auto _ : state) {
    with_s += GoldenRun(path);
    without_s += GoldenRun("");
  }
  const double runs = double(state.iterations());
  state.counters["run_s"] = with_s / runs;
  state.counters["vs_without"] = with_s / without_s;
  state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
  std::filesystem::remove(path);
}
BENCHMARK(BM_TimelineGoldenRun)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
