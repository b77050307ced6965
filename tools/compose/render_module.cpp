// SPDX-License-Identifier: MIT
// mode13_render_module [out.wav]: plays the built-in module once through mode13's player and
// writes it to a WAV file (8-bit mono at the player's mixing rate), then reports its length,
// its peak and RMS level about the 8-bit centre and the number of wrapped output samples; and,
// for comparison, how libxmp, a general-purpose player, reads the same bytes: its channel
// count and the song's length. Exit status 1 when the module does not prepare or wraps.

#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "assets/module/embedded_module.h"
#include "tools/compose/song_render.h"

namespace {

constexpr int SilenceLevel = 128;  // the centre of 8-bit unsigned output

void Put16(std::FILE* f, uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  std::fwrite(b, 1, 2, f);
}
void Put32(std::FILE* f, uint32_t v) {
  Put16(f, static_cast<uint16_t>(v));
  Put16(f, static_cast<uint16_t>(v >> 16));
}

bool WriteWav(const char* path, const std::vector<uint8_t>& samples, uint32_t rate_hz) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  const auto bytes = static_cast<uint32_t>(samples.size());
  std::fwrite("RIFF", 1, 4, f);
  Put32(f, 36 + bytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  Put32(f, 16);  // format chunk length
  Put16(f, 1);   // PCM
  Put16(f, 1);   // mono
  Put32(f, rate_hz);
  Put32(f, rate_hz);  // bytes per second
  Put16(f, 1);        // bytes per frame
  Put16(f, 8);        // bits per sample
  std::fwrite("data", 1, 4, f);
  Put32(f, bytes);
  std::fwrite(samples.data(), 1, samples.size(), f);
  return std::fclose(f) == 0;
}

double Dbfs(double level) { return 20.0 * std::log10(std::max(level, 1e-9) / SilenceLevel); }

void ReportLibxmp() {
  xmp_context ctx = xmp_create_context();
  if (xmp_load_module_from_memory(ctx, assets::EmbeddedModule, assets::EmbeddedModuleSize) != 0) {
    std::printf("libxmp: does not load the module\n");
    xmp_free_context(ctx);
    return;
  }
  xmp_module_info info;
  xmp_get_module_info(ctx, &info);
  const int ms = info.seq_data[0].duration;
  std::printf("libxmp: \"%s\", %s, %d channels, %d patterns, %d positions, %d:%06.3f\n", info.mod->name, info.mod->type,
              info.mod->chn, info.mod->pat, info.mod->len, ms / 60000, (ms % 60000) / 1000.0);
  xmp_release_module(ctx);
  xmp_free_context(ctx);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [out.wav]\n", argv[0]);
    return 2;
  }
  const compose::SongRender r = compose::RenderSong();
  if (!r.Prepared || r.Output.empty()) {
    std::fprintf(stderr, "the built-in module does not prepare\n");
    return 1;
  }
  int peak = 0;
  double sum = 0, square_sum = 0;
  for (uint8_t v : r.Output) {
    const int d = v - SilenceLevel;
    peak = std::max(peak, std::abs(d));
    sum += v;
    square_sum += double(d) * d;
  }
  const double n = static_cast<double>(r.Output.size());
  const double seconds = n / r.RateHz;
  const double rms = std::sqrt(square_sum / n);
  std::printf("length: %.2f s (%d:%05.2f), %u rows, %zu samples at %u Hz, %s\n", seconds, int(seconds) / 60,
              std::fmod(seconds, 60.0), r.Rows, r.Output.size(), unsigned{r.RateHz},
              r.Looped ? "then back to the start" : "without coming back to the start");
  std::printf("peak: %d (%.1f dBFS), RMS: %.1f (%.1f dBFS), mean %.1f\n", peak, Dbfs(peak), rms, Dbfs(rms), sum / n);
  std::printf("wraps: %u\n", r.Wraps);
  ReportLibxmp();
  if (argc == 2) {
    if (!WriteWav(argv[1], r.Output, r.RateHz)) {
      std::fprintf(stderr, "cannot write %s\n", argv[1]);
      return 1;
    }
    std::printf("wrote %s\n", argv[1]);
  }
  return r.Wraps == 0 ? 0 : 1;
}
