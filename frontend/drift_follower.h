// SPDX-License-Identifier: MIT
#pragma once
// The control that keeps a sound device's queue where it should be when the show is paced to one
// clock and the device plays by another (a fraction of a per mille apart): after each batch the
// host hands it the queue's fill, smoothed over about 64 batches, and gets back the change of the
// resampling ratio, in proportion to how far the fill strays from its target and to how long it
// has strayed (a proportional-integral control: the fill comes back to the target whatever the
// drift). A fuller queue than the target means the device plays slower than the show, so the
// line is played a little faster (fewer device samples for it), and the other way round. Nothing
// is ever dropped or repeated for drift. The native speakers and the web page use it.

namespace host {

class DriftFollower {
 public:
  // Ratio change per ms of smoothed fill away from the target, and the integral's time.
  static constexpr double CorrectionPerMs = 2e-4;
  static constexpr double IntegralSeconds = 5;

  // `target_ms`: the fill to hold; `max_correction`: the largest correction the resampler takes
  // (the integral is held where it alone would ask for more).
  DriftFollower(double target_ms, double max_correction);

  // The queue holds `fill_ms` after a batch of `batch_seconds`: the ratio's correction to use.
  double Follow(double fill_ms, double batch_seconds);
  // The device stopped taking sound (not yet playing, or held): the next fill starts afresh.
  void Restart();
  double SmoothedFillMs() const { return smoothed_ms_; }

 private:
  double target_ms_;
  double max_correction_;
  double smoothed_ms_ = -1;  // none yet
  double strayed_ms_s_ = 0;  // the integral of the fill's distance from the target (ms x s)
};

}  // namespace host
