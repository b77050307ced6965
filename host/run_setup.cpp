/*
 * Turns parsed options into values a run can use; ScriptedKeyTimes and FactsOfRun share one
 * conversion, so the digest's facts hold the same rounded key times.
 */
#include "host/run_setup.h"

#include <cmath>

#include "pc/sb_models.h"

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

}  // namespace host
