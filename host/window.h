#pragma once
// The SDL2 window that shows the VGA: video memory converted through the DAC at every
// retrace, shown 4:3 (pixels 5:6) with nearest-neighbour scaling, letter- or pillar-boxed in a
// resizable window. With the text console in the window it also shows the 720 x 400 text
// screen, 4:3 as well. It handles the window's events: closing it ends the program (exit code
// 0); keys go to the BIOS buffer; Alt+Enter and F11 toggle fullscreen; F12 writes a screenshot
// into the current directory.

#include <cstdint>
#include <memory>
#include <string>

#include "pc/sinks.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace host {

class Keyboard;
class CursorTracker;

struct WindowOptions {
  int Scale = 0;            // 0: the largest multiple of 320 x 240 that fits the desktop
  bool Fullscreen = false;
  bool IntegerScale = false;
  const CursorTracker* TextScreen = nullptr;  // --console window: the text screens show here too
};

class Window final : public pc::VideoSink, public pc::HostPump {
 public:
  Window(Keyboard& keyboard, WindowOptions options) : keyboard_(keyboard), options_(options) {}
  ~Window() override;

  // Starts SDL's video subsystem; false with a message when there is no display.
  bool Init(std::string& error);

  void ModeSet(uint8_t mode) override;
  void Retrace(uint64_t index, int64_t now_ns, const pc::VideoState& vga) override;
  void FramePresented(int64_t, const pc::VideoState&) override {}
  void Pump(int64_t now_ns) override;

 private:
  void Open();
  void Close();
  void ToggleFullscreen();
  void Show(SDL_Texture* texture);
  void Screenshot();

  Keyboard& keyboard_;
  WindowOptions options_;
  bool initialised_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  SDL_Texture* text_texture_ = nullptr;
  uint32_t pixels_[320 * 200] = {};
  std::unique_ptr<uint8_t[]> text_indices_;
  std::unique_ptr<uint32_t[]> text_pixels_;
};

}  // namespace host
