#include "host/run_setup.h"

#include <cmath>

#include "demo/panel.h"
#include "demo/show.h"
#include "pc/sb_models.h"
#include "pc/vga.h"

namespace host {

// Rounds to the nearest nanosecond, where a bare cast would cut the fraction off.
int64_t SecondsToNs(double seconds) { return static_cast<int64_t>(std::llround(seconds * 1e9)); }

pc::CardConfig CardFromOptions(const Options& options) {
  pc::CardConfig card;
  const pc::sb::CardModelRow* row = pc::sb::ModelByWord(options.Card);
  // A card word without a table row falls back to the first model.
  card.Model = row ? row->Model : pc::sb::CardModels().front().Model;
  card.BasePort = options.CardPort;
  card.Irq = options.CardIrq;
  return card;
}

std::vector<int64_t> ScriptedKeyTimes(const Options& options) {
  std::vector<int64_t> scripted;
  for (double s : options.KeyAtSeconds) scripted.push_back(SecondsToNs(s));
  return scripted;
}

digest::RunFacts FactsOfRun(const Options& options, bool real_time) {
  digest::RunFacts run;
  run.CardWord = options.Card;
  run.CardPort = options.CardPort;
  run.CardIrq = options.CardIrq;
  run.KeyAtNs = ScriptedKeyTimes(options);
  run.RealTime = real_time;
  run.CommandTail = options.CommandTail;
  run.MemoryKiB = options.MemoryKiB;
  return run;
}

std::string PartOfShow() {
  const demo::ShowState& show = demo::Show();
  const demo::PanelCycleState& panel = demo::Panel();
  // The wave-out's last frame is presented just after the retrace where its count is reached;
  // the tear-down begins with the next retrace.
  static uint64_t last_wave_out_retrace = UINT64_MAX;
  if (show.WaveOutCount < demo::WaveOutFrames) last_wave_out_retrace = UINT64_MAX;
  else if (last_wave_out_retrace == UINT64_MAX) last_wave_out_retrace = pc::vga::RetraceCount();
  if (show.WaveOutCount >= demo::WaveOutFrames && pc::vga::RetraceCount() > last_wave_out_retrace) return "tear-down";
  if (show.WaveOutCount > 0) return "wave-out";
  // The frame counter wraps after 65,536 frames; by then the panel has taken its lines.
  if (show.FrameCounter <= demo::WaveInFrames && panel.PanelIndex == 0) return "wave-in";
  return "page-" + std::to_string(panel.PanelIndex / demo::PanelLineCount);
}

}  // namespace host
