// SPDX-License-Identifier: MIT
#include "devices/window.h"

#include <SDL.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "capture/screenshot.h"
#include "devices/audio.h"
#include "frontend/bios_keys.h"
#include "frontend/look.h"
#include "frontend/text_screen.h"
#include "frontend/vga_font.h"
#include "pc/machine.h"
#include "pc/vga.h"
#include "process/failure.h"
#include "process/keyboard.h"

// Last: Xlib's macros (None, Bool, Status ...) would clash with the names above.
#include <SDL_syswm.h>
#undef None
#undef Bool
#undef Status
#undef True
#undef False

namespace host {

namespace {

constexpr int Width = 320;
constexpr int Height = 200;
constexpr int AspectWidth = 320;  // the 4:3 picture the monitor showed
constexpr int AspectHeight = 240;
constexpr int64_t EventPollNs = 25'000'000;     // the longest the window's events wait to be read
constexpr int DefaultRefreshHz = 60;            // when the display does not say
constexpr int64_t TitleNoteNs = 2'000'000'000;  // how long the title tells what a host key did
constexpr int64_t SizeWatchNs = 2'000'000'000;  // how long after a fullscreen change its size is asked
constexpr char Title[] = "mode13";
constexpr uint32_t StatusInk = 0xFFFF55;    // the status line's letters: the VGA's yellow
constexpr uint64_t CursorBlinkFrames = 16;  // the VGA's cursor: 16 frames on, 16 off

// SDL's scancodes are the USB HID usages, and its modifier bits the ones BiosKeyWord takes.
static_assert(SDL_SCANCODE_A == 4 && SDL_SCANCODE_NONUSBACKSLASH == 100 && SDL_SCANCODE_F11 == UsageF11 &&
              SDL_SCANCODE_F12 == UsageF12 && SDL_SCANCODE_RETURN == UsageEnter);
static_assert(KMOD_SHIFT == ModShift && KMOD_CTRL == ModCtrl && KMOD_ALT == ModAlt && KMOD_CAPS == ModCaps);

// When the X server goes away (stopped, the session ended) Xlib cannot go on; its own handler
// would print its message and exit with code 1, which means a fatal stop of the intro. This one
// ends the run as the host failure it is. Xlib is SDL's, loaded by it: reached through dlsym.
int OnDisplayLost(void*) { FailNow("mode13: the display went away (the X server closed the connection)"); }
using XIOErrorHandler = int (*)(void*);
using XSetIOErrorHandlerFunction = XIOErrorHandler (*)(XIOErrorHandler);

void WatchX11Display() {
  void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!library) return;
  auto set = reinterpret_cast<XSetIOErrorHandlerFunction>(dlsym(library, "XSetIOErrorHandler"));
  if (set) set(OnDisplayLost);
  dlclose(library);  // the reference RTLD_NOLOAD took; SDL keeps the library loaded
}

// The size the X server gives the window, which is what shows: under a window manager the
// same as SDL's, without one not after a change of fullscreen (SDL then takes the screen's
// size for the window's, and the window keeps its own). False when it cannot be asked.
bool X11WindowSize(SDL_Window* window, int& width, int& height) {
#if defined(SDL_VIDEO_DRIVER_X11)
  using GetGeometry = int (*)(Display*, ::Window, ::Window*, int*, int*, unsigned*, unsigned*, unsigned*, unsigned*);
  static GetGeometry get = [] {
    void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    auto found = library ? reinterpret_cast<GetGeometry>(dlsym(library, "XGetGeometry")) : nullptr;
    if (library) dlclose(library);  // SDL keeps it loaded
    return found;
  }();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!get || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  ::Window root = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!get(info.info.x11.display, info.info.x11.window, &root, &x, &y, &w, &h, &border, &depth)) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
#else
  (void)window, (void)width, (void)height;
  return false;
#endif
}

}  // namespace

void DrawStatusLine(const std::string& text, uint8_t* pixels, size_t pitch, int width, int height, uint32_t ink,
                    uint32_t shade) {
  if (text.empty() || width < 2 * GlyphWidth || height < 2 * GlyphHeight) return;
  const int scale = std::max(1, height / 480);
  const int glyph_w = GlyphWidth * scale, glyph_h = GlyphHeight * scale;
  const int margin = 4 * scale;
  // As much of the line as fits, its end kept (a path's file name matters most).
  size_t fits = size_t(std::max(1, (width - 4 * margin) / glyph_w));
  std::string shown = text.size() <= fits ? text : "..." + text.substr(text.size() - (fits > 3 ? fits - 3 : 0));
  if (shown.size() > fits) shown.resize(fits);
  const int box_w = int(shown.size()) * glyph_w + 2 * margin, box_h = glyph_h + 2 * margin;
  const int left = margin, top = height - box_h - margin;  // over the picture's lower left
  for (int y = 0; y < box_h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(pixels + size_t(top + y) * pitch) + left;
    int gy = (y - margin) / scale;
    for (int x = 0; x < box_w; ++x) {
      int gx = x - margin;
      bool lit = false;
      if (gy >= 0 && gy < GlyphHeight && y >= margin && gx >= 0 && gx < int(shown.size()) * glyph_w) {
        uint8_t c = static_cast<uint8_t>(shown[size_t(gx / glyph_w)]);
        lit = (VgaFont[c][gy] >> (7 - (gx % glyph_w) / scale)) & 1;
      }
      row[x] = lit ? ink : shade;
    }
  }
}

WindowKey ClassifyKey(int scancode, int32_t keycode, uint16_t modifiers, uint16_t& word) {
  if (scancode == SDL_SCANCODE_F11 || (scancode == SDL_SCANCODE_RETURN && (modifiers & KMOD_ALT)))
    return WindowKey::Fullscreen;
  if (scancode == SDL_SCANCODE_F12) return WindowKey::Screenshot;
  if (scancode == SDL_SCANCODE_PAUSE || scancode == SDL_SCANCODE_F7) return WindowKey::Pause;
  if (scancode == SDL_SCANCODE_F8) return WindowKey::Mute;
  if (scancode == SDL_SCANCODE_F6) return WindowKey::Look;
  if (scancode == SDL_SCANCODE_F9) return WindowKey::VolumeDown;
  if (scancode == SDL_SCANCODE_F10) return WindowKey::VolumeUp;
  return BiosKeyWord(scancode, keycode, modifiers, word) ? WindowKey::Bios : WindowKey::Ignored;
}

Window::~Window() {
  if (staging_) SDL_FreeSurface(staging_);
  if (text_texture_) SDL_DestroyTexture(text_texture_);
  if (look_texture_) SDL_DestroyTexture(look_texture_);
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
}

bool Window::Init(std::string& error) {
  if (!sdl_.Init(SDL_INIT_VIDEO, error)) return false;
  // Without a display SDL falls back on drivers that draw nowhere; only asked for by name
  // (the tests do) are they a window.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && std::strcmp(driver, "x11") == 0) WatchX11Display();
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
      !(asked && std::strstr(asked, driver))) {
    error = "no display: neither X11 nor Wayland answered";
    return false;
  }
  int scale = options_.Scale;
  if (scale <= 0) {
    SDL_Rect usable{};
    scale = 2;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
      scale = std::max(1, std::min(usable.w / AspectWidth, usable.h / AspectHeight));
  }
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
  if (options_.Fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  window_ = SDL_CreateWindow(Title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, AspectWidth * scale,
                             AspectHeight * scale, flags);
  if (window_) CreateRenderer();
  if (!window_ || (!renderer_ && !SDL_GetWindowSurface(window_))) {
    error = SDL_GetError();
    return false;
  }
  if (options_.TextScreen) text_indices_ = std::make_unique<uint8_t[]>(size_t{TextWidth} * TextHeight);
  if (renderer_) {
    SDL_RenderSetLogicalSize(renderer_, AspectWidth, AspectHeight);
    SDL_RenderSetIntegerScale(renderer_, options_.IntegerScale ? SDL_TRUE : SDL_FALSE);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, Width, Height);
    if (texture_) SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
    if (options_.TextScreen) {
      text_texture_ =
          SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, TextWidth, TextHeight);
      if (text_texture_) SDL_SetTextureScaleMode(text_texture_, SDL_ScaleModeNearest);
    }
    if (!texture_ || (options_.TextScreen && !text_texture_)) {
      error = SDL_GetError();
      return false;
    }
  }
  UpdateRefresh();
  ReadRealSize();
  // The text screens in the window start with the program, in text mode.
  if (options_.TextScreen) SetShown(true);
  return true;
}

// The accelerated renderer when there is a graphics processor behind it; otherwise none: the
// picture is drawn straight into the window's own surface (shared memory with the X server).
// OpenGL drawn by the processor (Mesa's llvmpipe and kin, as under Xvfb or in a virtual
// machine) would cost several times more. SDL_RENDER_DRIVER, when set, picks a renderer.
void Window::CreateRenderer() {
  bool chosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER) != nullptr;  // the user's choice stands
  // Without a graphics device node there is no graphics processor to ask (and bringing up
  // OpenGL only to find the processor drawing costs a tenth of a second).
  bool processor = access("/dev/dri", F_OK) == 0 || access("/dev/nvidia0", F_OK) == 0;
  Uint32 flags = SDL_RENDERER_ACCELERATED | (options_.Vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
  if (processor || chosen) renderer_ = SDL_CreateRenderer(window_, -1, flags);
  if (renderer_ && !chosen) {
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer_, &info);
    bool software_gl = false;
    if (info.name && std::strncmp(info.name, "opengl", 6) == 0) {
      using GetString = const unsigned char* (*)(unsigned);
      auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
      constexpr unsigned GlRenderer = 0x1F01;
      const char* name = get_string ? reinterpret_cast<const char*>(get_string(GlRenderer)) : nullptr;
      software_gl = name && (std::strstr(name, "llvmpipe") || std::strstr(name, "softpipe") ||
                             std::strstr(name, "Software Rasterizer") || std::strstr(name, "SWR"));
    }
    if (software_gl) {
      SDL_DestroyRenderer(renderer_);
      renderer_ = nullptr;
    }
  }
  if (!renderer_) {
    // The window's own surface then; SDL would bring up OpenGL once more to back it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    return;
  }
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(renderer_, &info);
  vsync_ = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
}

// The display's refresh period sets the present schedule; with vsync off by request every
// retrace is presented at once.
void Window::UpdateRefresh() {
  if (!options_.Vsync) {
    clock_.SetPeriod(0);
    return;
  }
  SDL_DisplayMode mode{};
  int display = SDL_GetWindowDisplayIndex(window_);
  int hz = DefaultRefreshHz;
  if (SDL_GetCurrentDisplayMode(display < 0 ? 0 : display, &mode) == 0 && mode.refresh_rate > 0) hz = mode.refresh_rate;
  clock_.SetPeriod(1'000'000'000 / hz);
}

void Window::SetShown(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  if (shown) SDL_ShowWindow(window_);
  else SDL_HideWindow(window_);
}

// The window is there while there is a screen for it: mode 13h, and text mode when the text
// screens show in it too.
void Window::ModeSet(uint8_t mode) {
  if (window_) SetShown(mode == 0x13 || options_.TextScreen);
}

void Window::Retrace(uint64_t index, int64_t, const pc::VideoState& vga) {
  if (!shown_ || minimised_ || (vga.Mode != 0x13 && !options_.TextScreen)) return;
  TextCursor cursor = options_.TextScreen ? options_.TextScreen->Cursor() : TextCursor{};
  // The VGA blinks the text cursor: CursorBlinkFrames frames shown, as many not.
  if ((index / CursorBlinkFrames) % 2 == 1) cursor.StartLine |= CursorHiddenBit;
  if (KeepScreen(vga, cursor, *latest_)) clock_.FrameReady();
  int64_t host = HostClockNs();
  if (clock_.Due(host)) Present(host);
}

void Window::Present(int64_t start_ns) {
  const KeptScreen& s = *latest_;
  uint32_t colours[256];
  for (int i = 0; i < 256; ++i)
    colours[i] = uint32_t{pc::vga::DacTo8Bit(s.Dac[i * 3])} << 16 |
                 uint32_t{pc::vga::DacTo8Bit(s.Dac[i * 3 + 1])} << 8 | pc::vga::DacTo8Bit(s.Dac[i * 3 + 2]);
  const uint8_t* indices = s.Pixels;
  const uint32_t* table = colours;
  uint32_t text_colours[256] = {};
  int width = Width, height = Height;
  if (!s.Graphics) {
    if (!options_.TextScreen) {  // nothing taken yet that this window shows
      clock_.Presented(start_ns, start_ns);
      return;
    }
    RenderTextScreen(s.Text, s.Cursor, text_indices_.get());
    for (int c = 0; c < 16; ++c) text_colours[c] = colours[AttributePalette[c]];
    table = text_colours;
    indices = text_indices_.get();
    width = TextWidth;
    height = TextHeight;
  }
  if (renderer_ && look_ != Look::Sharp) {
    DrawLookTexture(indices, width, height, table);
    SDL_RenderPresent(renderer_);
  } else if (renderer_) {
    DrawTexture(s.Graphics ? texture_ : text_texture_, indices, width, height, table);
    SDL_RenderPresent(renderer_);
  } else {
    DrawOnSurface(indices, width, height, table);
    SDL_UpdateWindowSurface(window_);
  }
  ++presents_;
  clock_.Presented(start_ns, HostClockNs());
  if (vsync_ && clock_.Stalled()) {
    // The display holds the program back: present on our own schedule instead.
    if (SDL_RenderSetVSync(renderer_, 0) == 0) vsync_ = false;
    clock_.ClearStalls();
  }
}

// The graphics processor scales: the picture goes into its texture as it is.
void Window::DrawTexture(SDL_Texture* texture, const uint8_t* indices, int width, int height, const uint32_t* colours) {
  void* locked = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(texture, nullptr, &locked, &pitch) == 0) {
    for (int y = 0; y < height; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked) + size_t(y) * size_t(pitch));
      const uint8_t* in = indices + size_t(y) * size_t(width);
      for (int x = 0; x < width; ++x) row[x] = colours[in[x]];
    }
    DrawStatusLine(StatusText(), static_cast<uint8_t*>(locked), size_t(pitch), width, height, StatusInk, 0);
    SDL_UnlockTexture(texture);
  }
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture, nullptr, nullptr);
}

// Without a renderer: the picture is scaled while it is converted, each of its rows once and
// the repeats copied, straight into the window's surface (or, when that is not 32 bits a pixel,
// into one that is, which SDL then converts).
void Window::DrawOnSurface(const uint8_t* indices, int width, int height, const uint32_t* colours) {
  SDL_Surface* window_surface = SDL_GetWindowSurface(window_);  // a new one after a resize
  if (!window_surface || window_surface->w <= 0 || window_surface->h <= 0) return;
  // A look is drawn in 0x00RRGGBB pixels: straight in only when the surface has them.
  const SDL_PixelFormat* format = window_surface->format;
  bool direct =
      format->BytesPerPixel == 4 &&
      (look_ == Look::Sharp || (format->Rmask == 0xFF0000 && format->Gmask == 0xFF00 && format->Bmask == 0xFF));
  // What shows of the surface is the window as it really is: its top left corner.
  int out_w = window_surface->w, out_h = window_surface->h;
  if (real_w_ > 0 && real_h_ > 0) out_w = std::min(out_w, real_w_), out_h = std::min(out_h, real_h_);
  if (!LaidOutFor(window_surface, out_w, out_h, width, height, direct) &&
      !LayOut(window_surface, out_w, out_h, width, height, direct))
    return;
  SDL_Surface* target = direct ? window_surface : staging_;
  uint32_t mapped[256];
  for (int i = 0; i < 256; ++i)
    mapped[i] = direct ? SDL_MapRGB(target->format, static_cast<uint8_t>(colours[i] >> 16),
                                    static_cast<uint8_t>(colours[i] >> 8), static_cast<uint8_t>(colours[i]))
                       : colours[i];
  if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) return;
  auto* out = static_cast<uint8_t*>(target->pixels);
  if (direct) out += size_t(layout_.Shown.y) * size_t(target->pitch) + size_t(layout_.Shown.x) * 4;
  // The status line is drawn over the rows as converted: while it shows, and once more after,
  // every row is converted again.
  const std::string status = StatusText();
  if (!status.empty() || status_drawn_ || look_ != Look::Sharp) layout_.Drawn.clear();
  if (look_ != Look::Sharp)
    DrawLook(indices, width, height, colours, out, static_cast<size_t>(target->pitch), layout_.Shown.w,
             layout_.Shown.h);
  else ConvertChangedRows(indices, mapped, out, static_cast<size_t>(target->pitch));
  const uint32_t ink = SDL_MapRGB(target->format, StatusInk >> 16, (StatusInk >> 8) & 0xFF, StatusInk & 0xFF);
  DrawStatusLine(status, out, static_cast<size_t>(target->pitch), layout_.Shown.w, layout_.Shown.h, ink,
                 SDL_MapRGB(target->format, 0, 0, 0));
  status_drawn_ = !status.empty();
  if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
  if (!direct) {
    SDL_Rect to = layout_.Shown;
    SDL_BlitSurface(staging_, nullptr, window_surface, &to);
  }
}

bool Window::LaidOutFor(const SDL_Surface* window_surface, int out_w, int out_h, int width, int height,
                        bool direct) const {
  return window_surface == layout_.Surface && out_w == layout_.OutWidth && out_h == layout_.OutHeight &&
         width == layout_.SourceWidth && height == layout_.SourceHeight && direct == layout_.Direct;
}

// Where a width x height picture shows in the out_w x out_h top left of the window's surface (4:3, boxed, whole factors with
// --integer-scale), the picture's pixel under each shown one, the borders cleared, and the
// staging surface when the window's is not 32 bits a pixel. False when that cannot be made.
bool Window::LayOut(SDL_Surface* window_surface, int out_w, int out_h, int width, int height, bool direct) {
  layout_ = Layout{};
  layout_.Surface = window_surface;
  layout_.OutWidth = out_w;
  layout_.OutHeight = out_h;
  layout_.SourceWidth = width;
  layout_.SourceHeight = height;
  layout_.Direct = direct;
  int w = 0, h = 0;
  int whole = std::min(out_w / AspectWidth, out_h / AspectHeight);
  if (options_.IntegerScale && whole >= 1) {
    w = AspectWidth * whole;
    h = AspectHeight * whole;
  } else if (out_w * AspectHeight >= out_h * AspectWidth) {
    h = out_h;
    w = out_h * AspectWidth / AspectHeight;
  } else {
    w = out_w;
    h = out_w * AspectHeight / AspectWidth;
  }
  layout_.Shown = SDL_Rect{(out_w - w) / 2, (out_h - h) / 2, w, h};
  layout_.Columns = NearestMap(width, w);
  layout_.Rows = NearestMap(height, h);
  SDL_FillRect(window_surface, nullptr, SDL_MapRGB(window_surface->format, 0, 0, 0));  // the borders
  if (staging_) SDL_FreeSurface(staging_);
  staging_ = direct ? nullptr : SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGB888);
  if (!direct && !staging_) {
    layout_ = Layout{};
    return false;
  }
  return true;
}

// A look with the renderer: the picture drawn at the size it shows (the renderer's 4:3
// viewport in the output's pixels) into a texture of that size, copied 1:1.
void Window::DrawLookTexture(const uint8_t* indices, int width, int height, const uint32_t* colours) {
  SDL_Rect viewport{};
  float scale_x = 1, scale_y = 1;
  SDL_RenderGetViewport(renderer_, &viewport);
  SDL_RenderGetScale(renderer_, &scale_x, &scale_y);
  int w = std::max(1, int(std::lround(double(viewport.w) * scale_x)));
  int h = std::max(1, int(std::lround(double(viewport.h) * scale_y)));
  if (!look_texture_ || w != look_texture_w_ || h != look_texture_h_) {
    if (look_texture_) SDL_DestroyTexture(look_texture_);
    look_texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!look_texture_) return;
    SDL_SetTextureScaleMode(look_texture_, SDL_ScaleModeNearest);
    look_texture_w_ = w;
    look_texture_h_ = h;
  }
  void* locked = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(look_texture_, nullptr, &locked, &pitch) == 0) {
    DrawLook(indices, width, height, colours, static_cast<uint8_t*>(locked), size_t(pitch), w, h);
    DrawStatusLine(StatusText(), static_cast<uint8_t*>(locked), size_t(pitch), w, h, StatusInk, 0);
    SDL_UnlockTexture(look_texture_);
  }
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, look_texture_, nullptr, nullptr);
}

void Window::DrawLook(const uint8_t* indices, int width, int height, const uint32_t* colours, uint8_t* out,
                      size_t pitch, int out_w, int out_h) {
  if (!look_renderer_.ConfiguredFor(look_, width, height, out_w, out_h))
    look_renderer_.Configure(look_, width, height, out_w, out_h);
  look_renderer_.Draw(indices, colours, out, pitch);
}

// F6: sharp, scanlines, crt, and round again; the status line names it.
void Window::CycleLook() {
  look_ = NextLook(look_);
  layout_ = Layout{};  // laid out afresh: the look may draw straight in where sharp did not
  Note(std::string("look: ") + LookName(look_) + " (F6)");
}

// The surface keeps what was drawn last: rows of the picture that are as they were then, in the
// same colours, are left alone; a row shown twice is converted once and copied.
void Window::ConvertChangedRows(const uint8_t* indices, const uint32_t* mapped, uint8_t* out, size_t pitch) {
  const SDL_Rect& shown = layout_.Shown;
  const int width = layout_.SourceWidth;
  size_t picture = size_t(width) * size_t(layout_.SourceHeight);
  bool same_colours =
      layout_.Drawn.size() == picture && std::memcmp(layout_.DrawnColours, mapped, sizeof layout_.DrawnColours) == 0;
  layout_.Drawn.resize(picture);
  std::memcpy(layout_.DrawnColours, mapped, sizeof layout_.DrawnColours);
  bool identity = shown.w == width;  // no columns to repeat
  int last_source = -1;
  bool last_same = false;
  for (int y = 0; y < shown.h; ++y) {
    int source = layout_.Rows[y];
    const uint8_t* in = indices + size_t(source) * size_t(width);
    uint8_t* drawn = layout_.Drawn.data() + size_t(source) * size_t(width);
    if (source != last_source) {
      last_same = same_colours && std::memcmp(drawn, in, size_t(width)) == 0;
      if (!last_same) std::memcpy(drawn, in, size_t(width));
    }
    auto* row = reinterpret_cast<uint32_t*>(out + size_t(y) * pitch);
    if (last_same) {
    } else if (source == last_source) {
      std::memcpy(row, out + size_t(y - 1) * pitch, size_t(shown.w) * 4);
    } else if (identity) {
      for (int x = 0; x < shown.w; ++x) row[x] = mapped[in[x]];
    } else {
      for (int x = 0; x < shown.w; ++x) row[x] = mapped[in[layout_.Columns[x]]];
    }
    last_source = source;
  }
}

// F12: into the user's pictures folder, mode13/ in it made on first use.
void Window::Screenshot() {
  ScreenImage image;
  CaptureScreen(pc::vga::State(), options_.TextScreen ? options_.TextScreen->Cursor() : TextCursor{}, image);
  std::string stem = TimedScreenshotStem(std::time(nullptr), pc::vga::RetraceCount());
  std::string pictures = PicturesDirectory();
  std::string error;
  if (pictures.empty()) error = "no folder for it: neither HOME nor XDG_PICTURES_DIR is set";
  std::string directory = pictures + "/mode13";
  if (error.empty() && MakeDirectories(directory, error) && WriteScreenshot(image, directory, stem, error, look_)) {
    std::fprintf(stderr, "mode13: F12: %s/%s.png and %s-4x3.png\n", directory.c_str(), stem.c_str(), stem.c_str());
    Note("screenshot " + directory + "/" + stem + ".png");
  } else {
    std::fprintf(stderr, "mode13: F12: %s\n", error.c_str());
    Note("no screenshot: " + error);
  }
}

void Window::ToggleFullscreen() {
  bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
  SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  Note(full ? "window" : "fullscreen");
  // A window manager answers in its own time, and without one the window keeps its size:
  // the real size is asked for until it has settled.
  watch_size_until_ns_ = HostClockNs() + SizeWatchNs;
  ReadRealSize();
}

void Window::ReadRealSize() {
  int w = 0, h = 0;
  if (!X11WindowSize(window_, w, h)) w = h = 0;
  if (w == real_w_ && h == real_h_) return;
  real_w_ = w;
  real_h_ = h;
  clock_.FrameReady();  // drawn again, to the size that shows
}

// The simulated PC stops where it is (virtual time, the card, the program) and goes on from
// there; the window keeps showing the last picture.
void Window::TogglePause() {
  bool held = !pc::Held();
  pc::Hold(held);
  if (speakers_) speakers_->Hold(held);
  paused_ = pc::Held();
  note_.clear();
  ShowTitle();
  Redraw();
}

// What the status line over the picture says: "paused" while paused, else the last host key's
// note for a moment.
std::string Window::StatusText() const { return paused_ ? "paused" : note_; }

// The picture is drawn again at once (the status line changed; a paused show has no new frames).
void Window::Redraw() {
  clock_.FrameReady();
  if (shown_ && !minimised_) Present(HostClockNs());
}

// The volume keys: the speaker level changes, and the title shows it for a moment.
void Window::SpeakerKey(WindowKey key) {
  constexpr double StepDb = 2;
  if (!speakers_) {
    Note("no sound device");
    return;
  }
  if (key == WindowKey::Mute) speakers_->ToggleMute();
  else speakers_->StepSpeakerDb(key == WindowKey::VolumeUp ? StepDb : -StepDb);
  Note(speakers_->SpeakerText());
}

// The title names the program; for TitleNoteNs it also says what a host key did, and while the
// show is paused it says so.
void Window::Note(const std::string& what) {
  note_ = what;
  note_until_ns_ = HostClockNs() + TitleNoteNs;
  ShowTitle();
  Redraw();
}

void Window::ShowTitle() {
  std::string title = Title;
  if (paused_) title += " - paused";
  else if (!note_.empty()) title += " - " + note_;
  SDL_SetWindowTitle(window_, title.c_str());
}

void Window::PollEvents() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_QUIT) {
      pc::RequestTermination(0);
    } else if (event.type == SDL_WINDOWEVENT) {
      ReadRealSize();
      switch (event.window.event) {
        case SDL_WINDOWEVENT_MINIMIZED: minimised_ = true; break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_SHOWN: minimised_ = false; break;
        case SDL_WINDOWEVENT_DISPLAY_CHANGED: UpdateRefresh(); break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED: clock_.FrameReady(); break;  // shown again
        default: break;
      }
    } else if (event.type == SDL_KEYDOWN) {
      const SDL_Keysym& key = event.key.keysym;
      uint16_t word = 0;
      WindowKey kind = ClassifyKey(key.scancode, key.sym, key.mod, word);
      switch (kind) {
        case WindowKey::Bios:
          if (!paused_) keyboard_.Push(word);
          break;
        case WindowKey::Fullscreen:
          if (!event.key.repeat) ToggleFullscreen();
          break;
        case WindowKey::Screenshot:
          if (!event.key.repeat) Screenshot();
          break;
        case WindowKey::Pause:
          if (!event.key.repeat) TogglePause();
          break;
        case WindowKey::Mute:
          if (!event.key.repeat) SpeakerKey(kind);
          break;
        case WindowKey::Look:
          if (!event.key.repeat) CycleLook();
          break;
        case WindowKey::VolumeDown:
        case WindowKey::VolumeUp: SpeakerKey(kind); break;
        case WindowKey::Ignored: break;
      }
    }
  }
}

void Window::Pump(int64_t) {
  if (!window_) return;
  int64_t host = HostClockNs();
  // The events are read with each present (once a refresh: each read asks the display server
  // again), and at least every EventPollNs while nothing is presented.
  bool present_due = shown_ && !minimised_ && clock_.Due(host);
  if (present_due || host >= next_poll_ns_) {
    PollEvents();
    if (host < watch_size_until_ns_) ReadRealSize();
    next_poll_ns_ = host + EventPollNs;
    if (!note_.empty() && host >= note_until_ns_) {
      note_.clear();
      ShowTitle();
      Redraw();
    }
  }
  if (shown_ && !minimised_ && clock_.Due(host)) Present(host);
}

int64_t Window::WakeHostNs() const { return shown_ && !minimised_ ? clock_.WakeNs() : INT64_MAX; }

// The machine runs up to the next present at once: what it makes until then is shown then.
int64_t Window::RunAheadHostNs() const { return shown_ && !minimised_ ? clock_.NextNs() : INT64_MIN; }

}  // namespace host
