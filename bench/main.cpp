// SPDX-License-Identifier: MIT
// The benchmarks, then every figure that has a bar in one table: each is a ratio against a
// reference measured in the same run (see the benchmarks' own counters), so that it means the
// same on a fast or a slow, busy or idle machine. The bars and goals are stated here and only
// here. Exits 1 when a figure misses its bar, or when a figure with a bar was not measured in
// a run of every benchmark.
//
// MODE13_BENCH_FIGURES names a file of figures measured outside this program (scripts/
// record-speed, scripts/terminal-fps and scripts/window-cpu write it: one "name value" line
// each); they join the table with their bars.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cpu_level.h"
#include "gfx/blit_paths.h"
#include "player/channel_mixer.h"

namespace {

// The console output as usual, and every counter kept by benchmark and name.
class Collecting final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      for (const auto& [name, counter] : run.counters) values[run.benchmark_name() + " " + name] = counter.value;
      labels[run.benchmark_name()] = run.report_label;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> values;
  std::map<std::string, std::string> labels;
};

constexpr double None = 0;  // no bar (or no goal) for this figure

struct Figure {
  const char* Name;
  const char* Benchmark;  // the benchmark, or its family of "<name>/<level>" runs; "" for an outside figure
  const char* Counter;    // the counter, or the outside figure's name
  bool AtMost;            // lower is better
  double Bar, Goal;
  cpu::Level From;  // the bar holds for the vector levels from this one up
};

constexpr Figure Figures[] = {
    {"main-scene frame / two 64,000-byte memcpy", "BM_MainSceneFrame", "vs_2memcpy", true, 3.0, 2.5, cpu::Level::Avx2},
    {"mixdown: libxmp's time / ours", "BM_PlayerRender", "vs_libxmp", false, 5.0, None, cpu::Level::Avx2},
    {"mixdown: libopenmpt's time / ours", "BM_PlayerRender", "vs_libopenmpt", false, None, None, cpu::Level::Avx2},
    {"whole show headless, per retrace / two memcpy", "BM_RenderShow_program", "vs_memcpy", true, 4.0, 2.5,
     cpu::Level::Avx2},
    {"--record 1600x1200, x real time, all cores", "", "record_all_cores_x_real_time", false, 2.0, None,
     cpu::Level::Scalar},
    {"--record 1600x1200, x real time, two cores", "", "record_two_cores_x_real_time", false, 1.0, None,
     cpu::Level::Scalar},
    {"--record main scene, SSIM against the master", "", "record_ssim", false, 0.98, None, cpu::Level::Scalar},
    {"--display terminal 200x60, pictures a second", "", "terminal_fps", false, 60, None, cpu::Level::Scalar},
    {"--display terminal 200x60, % of one core", "", "terminal_cpu_percent", true, 25, None, cpu::Level::Scalar},
    {"window with sound --scale 1, % of one core", "", "window_cpu_percent", true, 1.2, None, cpu::Level::Scalar},
    {"  the floor: SDL's window and sound alone, %", "", "window_floor_cpu_percent", true, None, None,
     cpu::Level::Scalar},
    {"golden run with --timeline / without", "BM_TimelineGoldenRun", "vs_without", true, 3.0, 2.0, cpu::Level::Scalar},
};

std::map<std::string, double> OutsideFigures() {
  std::map<std::string, double> figures;
  const char* file = std::getenv("MODE13_BENCH_FIGURES");
  if (file == nullptr) return figures;
  std::ifstream in(file);
  if (!in) {
    std::fprintf(stderr, "mode13_bench: cannot read MODE13_BENCH_FIGURES=%s\n", file);
    return figures;
  }
  std::string name;
  double value;
  while (in >> name >> value) figures[name] = value;
  return figures;
}

std::string Limit(bool at_most, double v) {
  if (v == None) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%s %g", at_most ? "<=" : ">=", v);
  return text;
}

// Prints the table; returns false if a figure missed its bar (or, with `complete`, a figure
// with a bar is missing).
bool PrintFigures(const Collecting& run, bool complete) {
  const std::map<std::string, double> outside = OutsideFigures();
  bool ok = true;
  std::printf("\n%-47s %-8s %-34s %9s %8s %8s  %s\n", "figure", "level", "versions", "measured", "bar", "goal", "");
  for (const Figure& f : Figures) {
    struct Row {
      std::string Level, Versions;
      double Value;
      bool Barred;
    };
    std::vector<Row> rows;
    if (*f.Benchmark == '\0') {
      if (auto found = outside.find(f.Counter); found != outside.end()) rows.push_back({"-", "", found->second, true});
    } else {
      const std::string family = std::string(f.Benchmark) + "/";
      for (const auto& [key, value] : run.values) {
        if (key.compare(0, family.size(), family) != 0) continue;
        const size_t space = key.find(' ');
        if (key.substr(space + 1) != f.Counter) continue;
        const std::string name = key.substr(0, space);
        const std::string level = name.substr(family.size(), name.find('/', family.size()) - family.size());
        // A benchmark run once, not per vector level, has no level in its name.
        const std::optional<cpu::Level> l = cpu::Parse(level);
        const auto label = run.labels.find(name);
        rows.push_back({l ? level : "-", label == run.labels.end() ? "" : label->second, value, !l || *l >= f.From});
      }
      std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return cpu::Parse(a.Level).value_or(cpu::Level::Scalar) > cpu::Parse(b.Level).value_or(cpu::Level::Scalar);
      });
    }
    if (rows.empty()) {
      const bool needed = f.Bar != None && *f.Benchmark != '\0' && complete;
      std::printf("%-47s %-8s %-34s %9s %8s %8s  %s\n", f.Name, "-", "", "-", Limit(f.AtMost, f.Bar).c_str(),
                  Limit(f.AtMost, f.Goal).c_str(), needed ? "NOT MEASURED" : "not measured");
      ok = ok && !needed;
      continue;
    }
    for (const Row& r : rows) {
      const double bar = r.Barred ? f.Bar : None, goal = r.Barred ? f.Goal : None;
      auto meets = [&](double limit) { return f.AtMost ? r.Value <= limit : r.Value >= limit; };
      const char* verdict = bar == None                   ? ""
                            : goal != None && meets(goal) ? "goal met"
                            : meets(bar)                  ? "bar met"
                                                          : "MISSES THE BAR";
      if (bar != None && !meets(bar)) ok = false;
      std::printf("%-47s %-8s %-34s %9.3g %8s %8s  %s\n", f.Name, r.Level.c_str(), r.Versions.c_str(), r.Value,
                  Limit(f.AtMost, bar).c_str(), Limit(f.AtMost, goal).c_str(), verdict);
    }
  }
  std::printf("(bars hold from the avx2 level up; lower levels are shown for comparison)\n");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool complete = true;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--benchmark_filter")) complete = false;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("vector level: %s (processor: %s); blit version: %s; mixer version: %s\n", cpu::Name(cpu::Chosen()),
              cpu::Name(cpu::Detected()), gfx::ActiveBlitPath().Name, player::ActiveMixerPath().Name);
  Collecting reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (!PrintFigures(reporter, complete)) {
    std::printf("a figure misses its bar (or was not measured)\n");
    return 1;
  }
  return 0;
}
