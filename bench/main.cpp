// The benchmarks, then the ratios that matter against their bars: each is measured against its
// reference in the same run (see the benchmarks' own counters).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "gfx/blit_paths.h"

namespace {

// The console output as usual, and every counter kept by benchmark and name.
class Collecting final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      for (const auto& [name, counter] : run.counters) values[run.benchmark_name() + " " + name] = counter.value;
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> values;
};

struct Bar {
  const char* Figure;
  const char* Counter;  // benchmark name and counter
  bool AtMost;          // lower is better
  double Bar, Goal;
};

constexpr Bar Bars[] = {
    {"main-scene frame / two 64,000-byte memcpy", "BM_MainSceneFrame vs_2memcpy", true, 4.5, 3},
    {"mixdown samples/s, ours / libxmp", "BM_PlayerRender vs_libxmp", false, 3.5, 5},
    {"whole show, x real time (in process)", "BM_RenderShow_program/iterations:3 x_real_time", false, 1500, 2500},
    {"golden run with --timeline, seconds", "BM_TimelineGoldenRun/iterations:3/real_time run_s", true, 1, 0.25},
};

void PrintBars(const std::map<std::string, double>& values) {
  std::printf("\n%-44s %10s %8s %8s  %s\n", "figure", "measured", "bar", "goal", "");
  for (const Bar& b : Bars) {
    auto found = values.find(b.Counter);
    if (found == values.end()) continue;
    double v = found->second;
    bool bar = b.AtMost ? v <= b.Bar : v >= b.Bar, goal = b.AtMost ? v <= b.Goal : v >= b.Goal;
    const char* sign = b.AtMost ? "<=" : ">=";
    std::printf("%-44s %10.2f %s%6g %s%6g  %s\n", b.Figure, v, sign, b.Bar, sign, b.Goal,
                goal ? "goal met" : bar ? "bar met" : "BELOW THE BAR");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("blit version: %s\n", gfx::ActiveBlitPath().Name);
  Collecting reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintBars(reporter.values);
  return 0;
}
