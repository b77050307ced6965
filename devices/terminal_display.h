// SPDX-License-Identifier: MIT
#pragma once
// The show's picture drawn in the terminal it was started from, through libchafa: in the best
// form the terminal takes (kitty or sixel graphics, else Unicode block symbols in 24-bit or 256
// colours), the 4:3 picture fitted to the terminal and fitted again when it is resized. The
// picture has a screen of its own (the terminal's alternate screen) for the time of mode 13h;
// the text screens before and after stay the terminal's own text.
//
// A thread of its own converts and writes the frames, so that the simulated PC never waits for
// the terminal: a frame that comes while the last is still being written is dropped, and the
// terminal shows frames at the pace it can take them. In the background (after Ctrl+Z and
// `bg`) nothing is written; back in front (`fg`) the picture is drawn whole again.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frontend/kept_screen.h"
#include "pc/sinks.h"

namespace host {

class TerminalDisplay final : public pc::VideoSink {
 public:
  // `form`: symbols, sixel or kitty as chosen, or "" for what the terminal answers it shows.
  TerminalDisplay(int fd, std::string form);
  ~TerminalDisplay() override;  // the terminal's own screen back, the writer stopped

  // False with a message when `fd` is no terminal or the terminal's size cannot be read.
  bool Init(std::string& error);

  void ModeSet(uint8_t mode) override;
  void Retrace(uint64_t index, int64_t now_ns, const pc::VideoState& vga) override;
  void FramePresented(int64_t, const pc::VideoState&) override {}

  // What the picture is drawn with: "kitty", "sixel" or "symbols".
  const char* Form() const;

 private:
  struct Chafa;  // the library's canvas and terminal description
  void Write(const std::string& bytes);
  void WaitIdle();
  void Writer();
  bool ResumedInFront();
  void DrawFrame(const std::vector<uint8_t>& rgba);
  std::string StatusLine();
  void FitToTerminal();
  void ChoosePixels();

  int fd_;
  std::string form_;
  std::unique_ptr<Chafa> chafa_;
  std::unique_ptr<KeptScreen> kept_ = std::make_unique<KeptScreen>();
  bool graphics_ = false;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<uint8_t> frame_;  // the next frame to draw (RGBA, 320 x 200), under mutex_
  bool frame_ready_ = false;    // under mutex_
  bool busy_ = false;           // the writer is drawing, under mutex_
  bool drawn_ = false;          // a frame is on the picture's screen, under mutex_
  int resumes_seen_ = 0;        // continues into the foreground answered, under mutex_
  bool stop_ = false;           // under mutex_
  bool status_shown_ = false;   // "paused" is over the picture (the writer's own)
  std::atomic<bool> output_lost_{false};
  std::atomic<bool> given_up_{false};  // the terminal took nothing while the program was ending
  bool failure_reported_ = false;
  std::thread writer_;
};

}  // namespace host
