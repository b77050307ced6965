// SPDX-License-Identifier: MIT
#pragma once
// The SDL2 window that shows the VGA: video memory converted through the DAC at every
// retrace, shown 4:3 (pixels 5:6) with nearest-neighbour scaling, letter- or pillar-boxed in a
// resizable window. With the text console in the window it also shows the 720 x 400 text
// screen, 4:3 as well, its cursor blinking as the VGA's. It handles the window's events: closing it ends the program (exit code
// 0); keys go to the BIOS buffer; Alt+Enter and F11 toggle fullscreen; F12 writes a screenshot
// into mode13/ in the user's pictures folder; Pause and F7 pause the simulated PC and resume it; F9 / F10 lower /
// raise the speaker level by 2 dB and F8 mutes it; F6 cycles the look (frontend/look.h). The title names the program and, for a
// moment, what a host key did ("paused" as long as it is); so does a status line over the
// picture, drawn by the window only (in fullscreen there is no title to read).
//
// Presenting: the frame converted at each retrace goes out on the PresentClock's schedule, at
// most once per refresh of the display (every retrace with vsync off), so that the program's
// thread, which presents, is never held to the display's pace.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <SDL_rect.h>

#include "devices/presenter.h"
#include "devices/sdl_setup.h"
#include "frontend/kept_screen.h"
#include "host/devices.h"
#include "pc/sinks.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Surface;

namespace host {

// What a key pressed in the window does.
enum class WindowKey : uint8_t { Ignored, Bios, Fullscreen, Screenshot, Pause, VolumeDown, VolumeUp, Mute, Look };
// Sorts a key press (SDL scancode, key code and modifier state); for a key the BIOS buffers,
// `word` is its BIOS key word (scan code << 8 | ASCII). Keys the BIOS does not buffer (the
// modifiers and lock keys alone, Print Screen, keys a PC keyboard does not have) are
// ignored; the host's own keys are its own.
WindowKey ClassifyKey(int scancode, int32_t keycode, uint16_t modifiers, uint16_t& word);

// The host's status line ("speakers -12 dB", "paused"), drawn over a width x height picture of
// 32-bit pixels in its lower left corner, in the VGA font (larger on a large picture): `ink`
// for the letters on `shade`. Never part of the simulated screen: screenshots and recordings,
// taken from the VGA, do not have it.
void DrawStatusLine(const std::string& text, uint8_t* pixels, size_t pitch, int width, int height, uint32_t ink,
                    uint32_t shade);

class Window final : public Screen {
 public:
  Window(Keyboard& keyboard, WindowOptions options)
      : keyboard_(keyboard), options_(options), look_(options.PictureLook) {}
  ~Window() override;

  // Starts SDL's video and creates the window, hidden until there is a screen to show, with
  // its renderer; false with a message when there is no display.
  bool Init(std::string& error);

  void ModeSet(uint8_t mode) override;
  void Retrace(uint64_t index, int64_t now_ns, const pc::VideoState& vga) override;
  void FramePresented(int64_t, const pc::VideoState&) override {}
  void Pump(int64_t now_ns) override;
  int64_t WakeHostNs() const override;
  int64_t RunAheadHostNs() const override;

  void SetSpeakers(Speakers* speakers) override { speakers_ = speakers; }
  bool ShowsText() const override { return options_.TextScreen != nullptr; }

  // Frames put on the display so far.
  uint64_t Presents() const { return presents_; }
  Look CurrentLook() const { return look_; }

 private:
  void CreateRenderer();
  void SetShown(bool shown);
  void UpdateRefresh();
  void Present(int64_t host_ns);
  void DrawTexture(SDL_Texture* texture, const uint8_t* indices, int width, int height, const uint32_t* colours);
  // `colours` (0xRRGGBB): 256 entries, or the 16 text colours padded to 256.
  void DrawOnSurface(const uint8_t* indices, int width, int height, const uint32_t* colours);
  // A look other than sharp: drawn at the size it shows, on the processor.
  void DrawLookTexture(const uint8_t* indices, int width, int height, const uint32_t* colours);
  void DrawLook(const uint8_t* indices, int width, int height, const uint32_t* colours, uint8_t* out, size_t pitch,
                int out_w, int out_h);
  void CycleLook();
  bool LaidOutFor(const SDL_Surface* window_surface, int out_w, int out_h, int width, int height, bool direct) const;
  bool LayOut(SDL_Surface* window_surface, int out_w, int out_h, int width, int height, bool direct);
  void ReadRealSize();
  void ConvertChangedRows(const uint8_t* indices, const uint32_t* mapped, uint8_t* out, size_t pitch);
  void PollEvents();
  void ToggleFullscreen();
  void Screenshot();
  void TogglePause();
  void SpeakerKey(WindowKey key);
  void Note(const std::string& what);
  void ShowTitle();
  std::string StatusText() const;
  void Redraw();

  Keyboard& keyboard_;
  WindowOptions options_;
  SdlSubsystem sdl_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  SDL_Texture* text_texture_ = nullptr;
  SDL_Texture* look_texture_ = nullptr;  // a look's picture at the size it shows
  int look_texture_w_ = 0, look_texture_h_ = 0;
  // Without a renderer: the picture scaled into the window's surface.
  SDL_Surface* staging_ = nullptr;  // 32 bits a pixel, when the window's surface is not
  struct Layout {
    const SDL_Surface* Surface = nullptr;  // the window's, as laid out for
    int OutWidth = 0, OutHeight = 0;
    int SourceWidth = 0, SourceHeight = 0;  // the picture's
    bool Direct = false;                    // drawn straight into the window's surface
    SDL_Rect Shown{};                       // where it shows, 4:3
    std::vector<uint16_t> Columns, Rows;    // the picture's pixel under each shown one
    std::vector<uint8_t> Drawn;             // the picture as last drawn into the texture
    uint32_t DrawnColours[256] = {};
  } layout_;
  // The window's size as the display server has it (0: as SDL has it), and until when it is
  // asked for after a fullscreen change.
  int real_w_ = 0, real_h_ = 0;
  int64_t watch_size_until_ns_ = 0;
  bool shown_ = false;
  bool vsync_ = false;  // the renderer waits for the display's refresh
  bool minimised_ = false;
  PresentClock clock_;
  int64_t next_poll_ns_ = 0;  // host clock: when the window's events are read next
  uint64_t presents_ = 0;
  bool paused_ = false;
  Look look_;
  LookRenderer look_renderer_;
  Speakers* speakers_ = nullptr;
  std::string note_;  // what the last host key did, in the title until note_until_ns_
  int64_t note_until_ns_ = 0;
  bool status_drawn_ = false;  // the last picture drawn on the surface had the status line
  // The screen as the last retrace left it, when it differed from the one before: what the
  // next present converts and shows.
  std::unique_ptr<KeptScreen> latest_ = std::make_unique<KeptScreen>();
  std::unique_ptr<uint8_t[]> text_indices_;
};

}  // namespace host
