// SPDX-License-Identifier: MIT
#pragma once
// When the window puts a frame on the display. Frames come at the VGA's 70.086 Hz, the display
// refreshes at its own rate (60, 75, 144 Hz...), and the program's thread, which also presents,
// must never be held up by the display: a present that waits for the display's refresh would
// make the show run at the display's pace.
//
// So frames are presented at most once per refresh period, on the host clock: each present
// shows the latest frame converted, a frame that is overtaken before its turn is never shown,
// and when the display refreshes faster than frames come every frame is shown as soon as it is
// ready. With vsync a present normally only queues the frame for the next refresh; when one
// blocks instead, its return marks a refresh of the display, and the next present is aimed a
// quarter period before the refresh after it, so that the next one blocks little. Presents that
// keep blocking for longer than a refresh (a compositor that lets only every second refresh
// through, a hidden window) mean vsync holds the program back: Stalled() asks the window to
// turn vsync off.
//
// All times are host clock readings in nanoseconds.

#include <cstdint>

namespace host {

// The host clock the schedule runs on (CLOCK_MONOTONIC, the clock the machine is paced to).
int64_t HostClockNs();

class PresentClock {
 public:
  // How many of the last StallWindow presents block beyond a refresh for Stalled().
  static constexpr int StallWindow = 8;
  static constexpr int StallLimit = 3;

  // `period_ns`: the display's refresh period; 0 presents every frame at once.
  explicit PresentClock(int64_t period_ns = 0) : period_ns_(period_ns) {}

  void SetPeriod(int64_t period_ns);

  // A new frame was converted.
  void FrameReady() { pending_ = true; }
  bool Pending() const { return pending_; }
  // Whether to present now.
  bool Due(int64_t now_ns) const { return pending_ && now_ns >= next_ns_; }
  // When Due() turns true, or INT64_MAX while no frame waits.
  int64_t WakeNs() const { return pending_ ? next_ns_ : INT64_MAX; }
  // The earliest time of the next present, whether or not a frame waits for it.
  int64_t NextNs() const { return next_ns_; }
  // A present ran from `start_ns` to `end_ns`.
  void Presented(int64_t start_ns, int64_t end_ns);
  // Presents block too long too often: vsync should be turned off.
  bool Stalled() const;
  // Vsync was turned off: start counting afresh.
  void ClearStalls() { history_ = 0; }

 private:
  int64_t period_ns_;
  bool pending_ = false;
  int64_t next_ns_ = 0;   // earliest time of the next present
  uint32_t history_ = 0;  // one bit per recent present: it blocked beyond a refresh
};

}  // namespace host
