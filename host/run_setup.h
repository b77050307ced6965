#pragma once
// What a run is made of, read from the command line: the sound card, the scripted key presses
// and the facts its digest names. Needs no SDL: the web page sets up its runs with it too.

#include <cstdint>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "host/options.h"
#include "pc/machine.h"

namespace host {

// A time given in seconds on the command line, in virtual nanoseconds.
int64_t SecondsToNs(double seconds);
pc::CardConfig CardFromOptions(const Options& options);
// The --key-at times in virtual nanoseconds.
std::vector<int64_t> ScriptedKeyTimes(const Options& options);
digest::RunFacts FactsOfRun(const Options& options, bool real_time);
// The part of the show the intro is in, for the digest (digest::PartOfShow): "wave-in", then
// "page-0" (the main scene while its panel is still blank), "page-1" to "page-20" by the panel
// lines shown, "wave-out" and "tear-down".
std::string PartOfShow();

}  // namespace host
