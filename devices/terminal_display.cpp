// SPDX-License-Identifier: MIT
#include "devices/terminal_display.h"

#include <chafa.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "devices/terminal_cells.h"
#include "devices/terminal_protocol.h"
#include "host/terminal_pause.h"
#include "pc/machine.h"
#include "pc/vga.h"
#include "process/failure.h"
#include "process/terminal.h"

namespace host {

namespace {

constexpr int Width = 320;
constexpr int Height = 200;
constexpr int AspectWidth = 320;  // the picture as the monitor showed it: 4:3
constexpr int AspectHeight = 240;
constexpr auto ResumeLook = std::chrono::milliseconds(50);  // how soon a continue is seen
constexpr int QueryTimeoutMs = 300;                         // how long the terminal has to answer what it shows
constexpr float DefaultCellRatio = 0.5f;                    // a terminal cell's width over its height, when unknown

// The picture's own screen: the alternate screen, cleared, without a cursor; and the way back,
// which may cut a frame short (a signal): it first ends a sixel or kitty image (ST) and the
// synchronized update, so that the terminal takes what follows as text and shows it.
constexpr char EnterPictureScreen[] = "\x1b[?1049h\x1b[?25l\x1b[2J";
constexpr char LeavePictureScreen[] = "\x1b\\\x1b[?2026l\x1b[0m\x1b[2J\x1b[?1049l\x1b[?25h";
constexpr char ReturnToPictureScreen[] = "\x1b[?1049h\x1b[?25l";  // after a stop: the next frame redraws
// Each frame as one synchronized update: terminals that know it show it whole.
constexpr char BeginFrame[] = "\x1b[?2026h";
constexpr char EndFrame[] = "\x1b[?2026l";

std::atomic<bool> g_resized{false};
void OnResize(int) { g_resized.store(true, std::memory_order_relaxed); }

}  // namespace

struct TerminalDisplay::Chafa {
  ChafaTermInfo* Term = nullptr;
  ChafaPixelMode Pixels = CHAFA_PIXEL_MODE_SYMBOLS;
  ChafaCanvasMode Colours = CHAFA_CANVAS_MODE_TRUECOLOR;
  ChafaSymbolMap* Symbols = nullptr;
  ChafaCanvas* Canvas = nullptr;
  // Symbols in 24-bit or 256 colours: half blocks of our own, only the changed cells written
  // (the library's symbol search costs far more than the terminal gains from it at this size).
  bool OwnCells = false;
  HalfBlockCells Cells;
  int Column = 0, Row = 0;  // where the picture starts on screen (cells, from 0)
  int Rows = 0;             // its height in cells
  struct sigaction PreviousResize {};

  ~Chafa() {
    if (Canvas) chafa_canvas_unref(Canvas);
    if (Symbols) chafa_symbol_map_unref(Symbols);
    if (Term) chafa_term_info_unref(Term);
  }
};

TerminalDisplay::TerminalDisplay(int fd, std::string form)
    : fd_(fd), form_(std::move(form)), chafa_(std::make_unique<Chafa>()) {}

TerminalDisplay::~TerminalDisplay() {
  if (writer_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    writer_.join();
    sigaction(SIGWINCH, &chafa_->PreviousResize, nullptr);
  }
  if (graphics_) Write(LeavePictureScreen);
  SetTerminalOwnScreen(nullptr, nullptr);
}

bool TerminalDisplay::Init(std::string& error) {
  winsize size{};
  if (!CapsOf(fd_).Escapes || ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    error = "standard output is not a terminal that takes escape sequences and tells its size";
    return false;
  }
  gchar** environment = g_get_environ();
  chafa_->Term = chafa_term_db_detect(chafa_term_db_get_default(), environment);
  g_strfreev(environment);
  ChafaTermInfo* term = chafa_->Term;
  ChoosePixels();
  if (chafa_term_info_have_seq(term, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT))
    chafa_->Colours = CHAFA_CANVAS_MODE_TRUECOLOR;
  else if (chafa_term_info_have_seq(term, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256))
    chafa_->Colours = CHAFA_CANVAS_MODE_INDEXED_240;
  else chafa_->Colours = CHAFA_CANVAS_MODE_INDEXED_16;
  chafa_->Symbols = chafa_symbol_map_new();
  chafa_symbol_map_add_by_tags(chafa_->Symbols,
                               static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
  struct sigaction resize {};
  sigemptyset(&resize.sa_mask);
  resize.sa_handler = OnResize;
  resize.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &resize, &chafa_->PreviousResize);
  g_resized.store(true);  // the first frame measures the terminal
  writer_ = std::thread([this] { Writer(); });
  return true;
}

// The form the terminal answers that it shows (or the one chosen), with the sequences to draw it
// taken from the library's full description when the terminal's own lacks them.
void TerminalDisplay::ChoosePixels() {
  bool multiplexer = InMultiplexer(std::getenv("TERM"), std::getenv("TMUX"), std::getenv("STY"));
  ChafaTermInfo* term = chafa_->Term;
  // Only a terminal whose environment suggests graphics is asked whether it really shows them
  // (a terminal that suggests none gets block symbols without a query on its input).
  bool suggests_graphics = chafa_term_info_have_seq(term, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1) ||
                           chafa_term_info_have_seq(term, CHAFA_TERM_SEQ_BEGIN_SIXELS);
  TerminalAnswers answers;
  if (form_.empty() && suggests_graphics) answers = AskTerminal(STDIN_FILENO, fd_, multiplexer, QueryTimeoutMs);
  PictureForm form = ChoosePictureForm(form_, multiplexer, answers);
  ChafaTermSeq needed =
      form == PictureForm::Kitty ? CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1 : CHAFA_TERM_SEQ_BEGIN_SIXELS;
  if (form != PictureForm::Symbols && !chafa_term_info_have_seq(term, needed)) {
    ChafaTermInfo* full = chafa_term_db_get_fallback_info(chafa_term_db_get_default());
    chafa_term_info_supplement(term, full);
    chafa_term_info_unref(full);
  }
  chafa_->Pixels = form == PictureForm::Kitty   ? CHAFA_PIXEL_MODE_KITTY
                   : form == PictureForm::Sixel ? CHAFA_PIXEL_MODE_SIXELS
                                                : CHAFA_PIXEL_MODE_SYMBOLS;
}

const char* TerminalDisplay::Form() const {
  switch (chafa_->Pixels) {
    case CHAFA_PIXEL_MODE_KITTY: return "kitty";
    case CHAFA_PIXEL_MODE_SIXELS: return "sixel";
    default: return "symbols";
  }
}

// Writes all of `bytes`; standard output may share its file with the non-blocking input. In the
// background nothing: the screen is the shell's, and the picture is drawn again once back in front.
// A terminal that takes nothing holds the writer up only until the program is ending: then the
// rest is given up (and nothing more is drawn), so that the end never waits for it.
void TerminalDisplay::Write(const std::string& bytes) {
  if (output_lost_.load(std::memory_order_relaxed) || given_up_.load(std::memory_order_relaxed) || InBackground(fd_))
    return;
  // Sent to the background mid-frame: the rest is dropped, the picture is drawn whole in front.
  if (WriteWithoutBlocking(fd_ == STDOUT_FILENO ? OutputDescriptor() : fd_, bytes.data(), bytes.size(), false, true) ||
      errno == ESRCH)
    return;
  (errno == ETIMEDOUT ? given_up_ : output_lost_).store(true, std::memory_order_relaxed);
}

void TerminalDisplay::WaitIdle() {
  std::unique_lock lock(mutex_);
  frame_ready_ = false;  // a frame not yet begun is not drawn any more
  drawn_ = false;
  wake_.wait(lock, [this] { return !busy_; });
}

// Mode 13h takes the picture's screen; text mode gives the terminal its own back (with the
// text that was on it), for the text screens to go on there.
void TerminalDisplay::ModeSet(uint8_t mode) {
  bool graphics = mode == 0x13;
  if (graphics == graphics_) return;
  WaitIdle();
  graphics_ = graphics;
  *kept_ = KeptScreen{};
  if (graphics) {
    SetTerminalOwnScreen(LeavePictureScreen, ReturnToPictureScreen);
    Write(EnterPictureScreen);
    g_resized.store(true);
  } else {
    Write(LeavePictureScreen);
    SetTerminalOwnScreen(nullptr, nullptr);
  }
}

void TerminalDisplay::Retrace(uint64_t, int64_t, const pc::VideoState& vga) {
  if (output_lost_.load(std::memory_order_relaxed) && !failure_reported_) {
    failure_reported_ = true;
    Fail(std::string("mode13: standard output: ") + std::strerror(EIO));
    return;
  }
  if (!graphics_ || vga.Mode != 0x13 || InBackground(fd_)) return;
  TakeTerminalBackInFront();  // back in front: the picture's screen is taken before a frame is drawn on it
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || busy_ || frame_ready_) return;  // the terminal is still busy: dropped
  if (!KeepScreen(vga, TextCursor{}, *kept_) && !g_resized.load(std::memory_order_relaxed)) return;
  frame_.resize(size_t{Width} * Height * 4);
  uint8_t colours[256][4];
  for (int i = 0; i < 256; ++i) {
    colours[i][0] = pc::vga::DacTo8Bit(kept_->Dac[i * 3]);
    colours[i][1] = pc::vga::DacTo8Bit(kept_->Dac[i * 3 + 1]);
    colours[i][2] = pc::vga::DacTo8Bit(kept_->Dac[i * 3 + 2]);
    colours[i][3] = 0xFF;
  }
  for (size_t p = 0; p < size_t{Width} * Height; ++p) std::memcpy(&frame_[p * 4], colours[kept_->Pixels[p]], 4);
  frame_ready_ = true;
  lock.unlock();
  wake_.notify_all();
}

// Back in front after a stop, the screen has come back without the picture (or with the
// shell's text over it): the last frame is fitted and drawn whole again, even when no new one
// comes (a paused show). Under mutex_.
bool TerminalDisplay::ResumedInFront() {
  TakeTerminalBackInFront();
  if (resumes_seen_ == TerminalResumes()) return false;
  resumes_seen_ = TerminalResumes();
  if (!drawn_) return false;
  g_resized.store(true, std::memory_order_relaxed);
  return true;
}

void TerminalDisplay::Writer() {
  std::vector<uint8_t> rgba;  // the frame drawn last
  for (;;) {
    bool whole = true;  // the picture, or only the status line over it
    {
      std::unique_lock lock(mutex_);
      // A continue comes in a signal handler, which cannot wake this thread, and `fg` after
      // `bg` sends none: the return to the front is looked for.
      bool resumed = false;
      while (!(resumed = ResumedInFront()) && !stop_ && !frame_ready_ &&
             !(drawn_ && TerminalShowPaused() != status_shown_))
        wake_.wait_for(lock, ResumeLook);
      if (stop_) return;
      whole = resumed || frame_ready_;
      if (frame_ready_) rgba.swap(frame_);
      frame_ready_ = false;
      drawn_ = true;
      busy_ = true;
    }
    if (whole) DrawFrame(rgba);
    else Write(StatusLine());
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
    }
    wake_.notify_all();
  }
}

// The canvas for the terminal's size now: the 4:3 picture as large as fits, centred.
void TerminalDisplay::FitToTerminal() {
  winsize size{};
  if (ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return;
  Chafa& c = *chafa_;
  bool symbols = c.Pixels == CHAFA_PIXEL_MODE_SYMBOLS;
  // Graphics would scroll the screen if they reached its last row.
  int columns = size.ws_col, rows = symbols ? size.ws_row : size.ws_row - 1;
  float ratio = DefaultCellRatio;
  int cell_width = 10, cell_height = 20;
  if (size.ws_xpixel > 0 && size.ws_ypixel > 0) {
    cell_width = size.ws_xpixel / size.ws_col;
    cell_height = size.ws_ypixel / size.ws_row;
    if (cell_width > 0 && cell_height > 0) ratio = static_cast<float>(cell_width) / static_cast<float>(cell_height);
  }
  int width = columns, height = rows < 1 ? 1 : rows;
  chafa_calc_canvas_geometry(AspectWidth, AspectHeight, &width, &height, ratio, TRUE, FALSE);
  ChafaCanvasConfig* config = chafa_canvas_config_new();
  chafa_canvas_config_set_geometry(config, width, height);
  chafa_canvas_config_set_cell_geometry(config, cell_width, cell_height);
  chafa_canvas_config_set_pixel_mode(config, c.Pixels);
  chafa_canvas_config_set_canvas_mode(config, c.Colours);
  chafa_canvas_config_set_symbol_map(config, c.Symbols);
  chafa_canvas_config_set_work_factor(config, 0.2f);
  if (c.Canvas) chafa_canvas_unref(c.Canvas);
  c.Canvas = chafa_canvas_new(config);
  chafa_canvas_config_unref(config);
  c.Column = (columns - width) / 2;
  c.Row = (rows - height) / 2;
  c.Rows = height;
  c.OwnCells = symbols && c.Colours != CHAFA_CANVAS_MODE_INDEXED_16;
  if (c.OwnCells)
    c.Cells.Fit(width, height, c.Column + 1, c.Row + 1, Width, Height, c.Colours == CHAFA_CANVAS_MODE_TRUECOLOR);
  Write("\x1b[0m\x1b[2J");
}

// The host's status line: "paused" while F7 holds the show, in the VGA's colours (black on
// yellow), at the picture's lower left: over its last row of symbols, or on the row below the
// graphics (text under a kitty image would be hidden), cleared there when the show goes on.
std::string TerminalDisplay::StatusLine() {
  const Chafa& c = *chafa_;
  const bool paused = TerminalShowPaused();
  const bool below = c.Pixels != CHAFA_PIXEL_MODE_SYMBOLS;
  if (!paused && !(status_shown_ && below)) {
    status_shown_ = false;
    return "";
  }
  status_shown_ = paused;
  std::string at =
      "\x1b[" + std::to_string(c.Row + c.Rows + (below ? 1 : 0)) + ";" + std::to_string(c.Column + 1) + "H";
  static constexpr char Paused[] = " paused ";
  // Over the picture's own cells: they are written again with the next picture.
  if (paused && chafa_->OwnCells) chafa_->Cells.Forget(c.Rows - 1, 0, int(sizeof Paused - 1));
  return paused ? at + "\x1b[0;30;103m" + Paused + "\x1b[0m" : at + "\x1b[0m\x1b[K";
}

void TerminalDisplay::DrawFrame(const std::vector<uint8_t>& rgba) {
  if (g_resized.exchange(false, std::memory_order_relaxed)) FitToTerminal();
  Chafa& c = *chafa_;
  if (c.OwnCells) {
    std::string out = BeginFrame;
    c.Cells.Draw(rgba.data(), out);
    out += "\x1b[0m";
    out += StatusLine();
    out += EndFrame;
    Write(out);
    return;
  }
  if (!c.Canvas) return;
  chafa_canvas_draw_all_pixels(c.Canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, rgba.data(), Width, Height, Width * 4);
  GString* printed = chafa_canvas_print(c.Canvas, c.Term);
  std::string out = BeginFrame;
  auto place = [&](int row) {
    out += "\x1b[" + std::to_string(c.Row + row + 1) + ";" + std::to_string(c.Column + 1) + "H";
  };
  if (c.Pixels == CHAFA_PIXEL_MODE_SYMBOLS) {
    // Row by row, each placed: the picture is centred and never scrolls the screen.
    int row = 0;
    const char* line = printed->str;
    const char* end = printed->str + printed->len;
    while (line < end && row < c.Rows) {
      const char* next = static_cast<const char*>(std::memchr(line, '\n', size_t(end - line)));
      if (!next) next = end;
      place(row++);
      out.append(line, size_t(next - line));
      line = next + 1;
    }
  } else {
    place(0);
    out.append(printed->str, printed->len);
  }
  g_string_free(printed, TRUE);
  out += "\x1b[0m";
  out += StatusLine();
  out += EndFrame;
  Write(out);
}

}  // namespace host
