// SPDX-License-Identifier: MIT
// What a window with sound costs before the program does anything: SDL's window at 320 x 240,
// a changing 320 x 200 picture of palette indices converted into its surface and presented 60
// times a second (as the window does without a graphics processor, rows repeated to 4:3), and
// SDL's sound device at 48 kHz with a 10 ms buffer, fed silence. No simulated PC, no card, no
// resampling. scripts/window-cpu runs it beside the program, under the same display and sound
// driver, so that the program's own share of its figure can be told from SDL's and the host's.
// usage: mode13_window_floor [SECONDS]

#include <SDL.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int Width = 320, Height = 200, ShownHeight = 240;
constexpr long FrameNs = 1'000'000'000 / 60;

void Silence(void*, Uint8* out, int bytes) { std::memset(out, 0, size_t(bytes)); }

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: mode13_window_floor [SECONDS]\n");
    return 2;
  }
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");  // the window's own surface, as the program draws
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "mode13_window_floor: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Window* window =
      SDL_CreateWindow("mode13 window floor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, Width, ShownHeight, 0);
  SDL_AudioSpec want{}, have{};
  want.freq = 48'000;
  want.format = AUDIO_F32SYS;
  want.channels = 1;
  want.samples = 480;
  want.callback = Silence;
  SDL_AudioDeviceID device = window ? SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0) : 0;
  if (!window || device == 0) {
    std::fprintf(stderr, "mode13_window_floor: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  SDL_PauseAudioDevice(device, 0);
  static uint8_t picture[Width * Height];
  uint32_t colours[256];
  for (uint32_t i = 0; i < 256; ++i) colours[i] = i * 0x010101;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (int frame = 0; frame < seconds * 60; ++frame) {
    for (SDL_Event event; SDL_PollEvent(&event);) {
    }
    // Half the rows change each frame, about as many as in the show's main scene.
    for (int y = 50; y < 150; ++y)
      for (int x = 0; x < Width; ++x) picture[y * Width + x] = uint8_t(x + y + frame);
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (surface && surface->format->BytesPerPixel == 4) {
      for (int y = 0; y < std::min(ShownHeight, surface->h); ++y) {
        auto* row =
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) + size_t(y) * size_t(surface->pitch));
        const uint8_t* in = picture + size_t(y * Height / ShownHeight) * Width;
        for (int x = 0; x < std::min(Width, surface->w); ++x) row[x] = colours[in[x]];
      }
    }
    SDL_UpdateWindowSurface(window);
    next.tv_nsec += FrameNs;
    if (next.tv_nsec >= 1'000'000'000) next.tv_nsec -= 1'000'000'000, ++next.tv_sec;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
  SDL_CloseAudioDevice(device);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
