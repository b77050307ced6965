#include "host/run_setup.h"

#include <cmath>

namespace host {

int64_t SecondsToNs(double seconds) { return static_cast<int64_t>(std::llround(seconds * 1e9)); }

pc::CardConfig CardFromOptions(const Options& options) {
  pc::CardConfig card;
  if (options.Card == "none") card.Model = pc::CardModel::None;
  else if (options.Card == "sb1") card.Model = pc::CardModel::Sb1;
  else if (options.Card == "sb2") card.Model = pc::CardModel::Sb2;
  else if (options.Card == "pro") card.Model = pc::CardModel::Pro;
  else card.Model = pc::CardModel::Sb16;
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
