// SPDX-License-Identifier: MIT
#pragma once
// The sound track of a whole run of the show, recorded in this process as --record makes it
// (the pictures scaled down to 16 x 12 and thrown away), for the tests of what a recording sounds
// like.

#include <cstdint>
#include <vector>

#include "capture/record.h"
#include "capture/record_encoder.h"
#include "demo/program.h"
#include "frontend/text_screen.h"
#include "pc/machine.h"
#include "pc/sb_card.h"
#include "test_sinks.h"

namespace recorded_track {

// The track of the show on `model` at `speaker_db`, the space bar pressed at `key_ns`.
inline std::vector<int16_t> WholeShow(pc::CardModel model, double speaker_db, int64_t key_ns) {
  host::NullEncoder encoder;
  host::CursorTracker cursor;
  host::Recorder recorder(encoder, 16, 12, cursor, speaker_db);
  testing_sinks::ScriptedKeys keys({key_ns});
  pc::MachineConfig config;
  config.Card.Model = model;
  config.Video = &recorder;
  config.Audio = &recorder;
  config.Text = &cursor;
  config.Keys = &keys;
  pc::Boot(config);
  pc::RunProgram(demo::Main);
  pc::sb::Flush();
  return recorder.FinishSound();
}

}  // namespace recorded_track
