// SPDX-License-Identifier: MIT
#pragma once
// The three visual phases of the show: the wave-in of the picture with the bouncing logo, the
// main scene (picture, logo, text panel, sine scroller with its pauses), and the wave-out that
// smears the last frame away. They compose in the program's buffers and present through the
// VGA services, paced by the frame clock (and the retrace).

#include <cstdint>

#include "common/pstring.h"
#include "demo/content.h"

namespace demo {

constexpr uint16_t WaveTableEntries = 128;
constexpr uint8_t WaveInFrames = 64;
constexpr uint16_t WaveOutFrames = 170;
constexpr uint16_t PauseFrames = 80;
constexpr uint16_t ScrollerSpeed = 2;  // pixels per frame while the scroller runs

struct ShowState {
  uint16_t ScrollerWave[WaveTableEntries] = {};  // 0..28: height of each scroller column
  uint16_t PictureWave[WaveTableEntries] = {};   // 0..8: left shift of each row in the waves
  PString ScrollTexts[ScrollTextCount];          // the working copy of the scroll texts
  uint16_t FrameCounter = 0;                     // wave-in and main-scene frames, wraps
  uint8_t WaveStep = 0;
  uint16_t WaveOutCount = 0;
  int16_t LogoX = 0, LogoY = 0;
  int16_t LogoDx = 0, LogoDy = 0;
  uint16_t ScrollSpeed = 0;  // 2 running, 0 paused
  bool PauseActive = false;
  uint16_t PauseCount = 0;
  uint8_t TextIndex = 0;  // scroll text being fed, 0..3
  uint16_t TextPos = 0;   // characters of it consumed
};
const ShowState& Show();

// Start-up: a fresh state with the working copy of the scroll texts.
void InitShow();
// The logo at (50, 70) moving +1, +1, and the scroller running.
void PlaceLogoAndScroller();
// ScrollerWave (amplitude 14, offset 14), then PictureWave (amplitude 4, offset 4).
void BuildWaveTables();

// One step of the diagonal bounce: x between 3 and 55, y between 3 and 139.
void MoveLogo();

// 64 frames of the picture with the logo, rows shifted by a wave that calms down to a
// uniform shift of 4. PictureCopy holds the picture with the logo afterwards.
void WaveIn();

// One main-scene frame, composed, paced by the frame clock and presented; false when a key is
// waiting (the key stays in the buffer), which ends the scene.
bool MainSceneFrame();
void RunMainScene();

// 170 frames shifting WorkFrame's rows in place, paced by the vertical retrace alone.
void WaveOut();

// Main-scene frames until the four scroll texts have run once: each character fed takes
// (16 - 1) / 2 = 7 frames at speed 2 (a pause marker takes none), each run of markers pauses the
// scroller for 80 - 1 = 79 frames, and after the last character it takes 320 / 2 = 160 frames to
// cross the screen. With the built-in texts: 7 x 717 + 79 x 6 + 160 = 5,653 frames.
uint32_t ScrollTextsOnceFrames();

}  // namespace demo
