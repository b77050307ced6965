/*
 * Shows the emulated screen in an SDL window and passes key presses to the keyboard buffer.
 * ModeSet opens or closes the window, Retrace converts video memory through the DAC and presents
 * it, and Pump drains SDL's event queue. The SDL pointers are null while the window is closed or
 * when creating them failed, and Retrace draws nothing without texture_. Init comes before the
 * first ModeSet, since Open needs the video subsystem running.
 */
#include "host/window.h"

#include <SDL.h>

#include <cstdio>

#include "host/keyboard.h"
#include "host/png.h"
#include "host/screenshot.h"
#include "host/text_screen.h"
#include "pc/machine.h"
#include "pc/vga.h"

namespace host {

namespace {

constexpr int Width = 320;
constexpr int Height = 200;
constexpr int AspectWidth = 320;   // the 4:3 picture the monitor showed
constexpr int AspectHeight = 240;

// BIOS key word for an SDL key, or 0 for keys the BIOS would not buffer (modifiers alone).
uint16_t BiosKey(const SDL_Keysym& key) {
  switch (key.sym) {
    case SDLK_LSHIFT: case SDLK_RSHIFT: case SDLK_LCTRL: case SDLK_RCTRL:
    case SDLK_LALT: case SDLK_RALT: case SDLK_LGUI: case SDLK_RGUI:
    case SDLK_CAPSLOCK: case SDLK_NUMLOCKCLEAR: case SDLK_SCROLLLOCK: case SDLK_MODE:
      return 0;
    // The scan code is in the high byte and the ASCII code in the low one: 0x1C and 13 for Enter.
    case SDLK_RETURN: case SDLK_KP_ENTER: return 0x1C0D;
    case SDLK_ESCAPE: return 0x011B;
    case SDLK_SPACE: return 0x3920;
    case SDLK_BACKSPACE: return 0x0E08;
    case SDLK_TAB: return 0x0F09;
    default: break;
  }
  // SDL key codes in this range are ASCII; the high byte stays 0, so 'a' gives 0x0061.
  if (key.sym > 0 && key.sym < 128) return static_cast<uint16_t>(key.sym);
  // Other keys (arrows, function keys) are buffered with an ASCII of 0.
  return static_cast<uint16_t>((key.scancode & 0xFF) << 8);
}

}  // namespace

Window::~Window() {
  // The window and its textures have to go while the video subsystem is still up.
  Close();
  if (initialised_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool Window::Init(std::string& error) {
  // SDL reads this hint while it starts, so it has to be set before SDL_InitSubSystem.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // Ctrl+C and SIGTERM are ours
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error = SDL_GetError();
    return false;
  }
  initialised_ = true;
  return true;
}

void Window::Open() {
  // A further mode set keeps the window that is already there.
  if (window_) return;
  int scale = options_.Scale;
  if (scale <= 0) {
    SDL_Rect usable{};
    scale = 2;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
      // The tighter direction decides: a usable area of 1920 x 1040 gives min(6, 4) = 4, a window
      // of 1280 x 960. An area smaller than the picture gives 0, which is raised to 1.
      scale = std::min(usable.w / AspectWidth, usable.h / AspectHeight);
      if (scale < 1) scale = 1;
    }
  }
  // SDL applies this hint when a texture is created, so it comes before both textures.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options_.Fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  window_ = SDL_CreateWindow("mode13", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, AspectWidth * scale,
                             AspectHeight * scale, flags);
  if (!window_) return;
  renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer_) return;
  // Drawing is in 320 x 240 units from here on; SDL scales them to the window and centres the
  // picture.
  SDL_RenderSetLogicalSize(renderer_, AspectWidth, AspectHeight);
  SDL_RenderSetIntegerScale(renderer_, options_.IntegerScale ? SDL_TRUE : SDL_FALSE);
  texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, Width, Height);
  if (options_.TextScreen) {
    text_texture_ =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, TextWidth, TextHeight);
    text_indices_ = std::make_unique<uint8_t[]>(size_t{TextWidth} * TextHeight);
    text_pixels_ = std::make_unique<uint32_t[]>(size_t{TextWidth} * TextHeight);
  }
}

void Window::Close() {
  // Textures go before their renderer, since destroying the renderer frees them too. The pointers
  // are then cleared, so a second Close does nothing.
  if (text_texture_) SDL_DestroyTexture(text_texture_);
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  texture_ = nullptr;
  text_texture_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
}

void Window::ModeSet(uint8_t mode) {
  if (mode == 0x13 || options_.TextScreen) Open();
  else Close();
}

void Window::Show(SDL_Texture* texture) {
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  // Clearing covers the whole window, which paints the bars around the picture black.
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture, nullptr, nullptr);
  SDL_RenderPresent(renderer_);
}

void Window::Retrace(uint64_t, int64_t, const pc::VideoState& vga) {
  // texture_ is created only after the renderer, so this one test covers both.
  if (!texture_) return;
  // Built anew at each retrace, because the program can change the DAC between two frames.
  uint32_t colours[256];
  for (int i = 0; i < 256; ++i)
    colours[i] = 0xFF000000u | uint32_t{DacTo8Bit(vga.Dac[i * 3])} << 16 |
                 uint32_t{DacTo8Bit(vga.Dac[i * 3 + 1])} << 8 | DacTo8Bit(vga.Dac[i * 3 + 2]);
  if (vga.Mode == 0x13) {
    for (int i = 0; i < Width * Height; ++i) pixels_[i] = colours[vga.Graphics[i]];
    // The last argument is the length of a row in bytes, 320 x 4 = 1280.
    SDL_UpdateTexture(texture_, nullptr, pixels_, Width * 4);
    Show(texture_);
  } else if (text_texture_) {
    RenderTextScreen(vga.Text, options_.TextScreen->Cursor(), text_indices_.get());
    uint32_t text_colours[16];
    // A text colour goes through two tables: AttributePalette gives its DAC entry, and colours
    // gives that entry's ARGB value.
    for (int c = 0; c < 16; ++c) text_colours[c] = colours[AttributePalette[c]];
    for (int i = 0; i < TextWidth * TextHeight; ++i) text_pixels_[i] = text_colours[text_indices_[i]];
    SDL_UpdateTexture(text_texture_, nullptr, text_pixels_.get(), TextWidth * 4);
    Show(text_texture_);
  }
}

void Window::Screenshot() {
  ScreenImage image;
  // The picture comes from the VGA state and not from the window, so its scale and bars have no
  // effect on it.
  CaptureScreen(pc::vga::State(), options_.TextScreen ? options_.TextScreen->Cursor() : TextCursor{}, image);
  std::string stem = ScreenshotStem(pc::vga::RetraceCount());
  std::string error;
  if (WriteScreenshot(image, ".", stem, error))
    std::fprintf(stderr, "mode13: F12: %s.png and %s-4x3.png\n", stem.c_str(), stem.c_str());
  else
    std::fprintf(stderr, "mode13: F12: %s\n", error.c_str());
}

void Window::ToggleFullscreen() {
  if (!window_) return;
  bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
  SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void Window::Pump(int64_t) {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_QUIT) {
      pc::RequestTermination(0);
    } else if (event.type == SDL_KEYDOWN) {
      const SDL_Keysym& key = event.key.keysym;
      // Tested before BiosKey, which would otherwise buffer the Enter of Alt+Enter.
      if (key.sym == SDLK_F11 || (key.sym == SDLK_RETURN && (key.mod & KMOD_ALT))) {
        // A held key toggles once; its repeats are swallowed too and do not reach the program.
        if (!event.key.repeat) ToggleFullscreen();
        continue;
      }
      if (key.sym == SDLK_F12) {  // the host's own key
        if (!event.key.repeat) Screenshot();
        continue;
      }
      // Auto-repeat is let through here, so a held key fills the buffer as repeated presses.
      if (uint16_t word = BiosKey(key)) keyboard_.Push(word);
    }
  }
}

}  // namespace host
