// SPDX-License-Identifier: MIT
#include "capture/wav.h"

#include <algorithm>
#include <cmath>

#include "pc/sb_analog.h"
#include "pc/wide.h"
#include "process/failure.h"

namespace host {

namespace {

// Turns float line samples into a 16-bit mono WAV on one unbroken timeline. Open writes a header
// first; LineOut has PadTo fill any gap before its block, then hands the converted samples to
// Write, which checks the size limit and counts what was written. Finish pads to the end time and
// gives a regular file its real sizes. Once the limit is passed, later writes do nothing and
// Finish reports failure.
void PutLe(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// RIFF header of 16-bit mono PCM.
void Header(uint8_t (&h)[44], uint32_t rate_hz, uint32_t data_bytes) {
  std::fill(std::begin(h), std::end(h), 0);
  std::copy_n("RIFF", 4, h);
  PutLe(h + 4, 36 + data_bytes, 4);
  std::copy_n("WAVEfmt ", 8, h + 8);
  PutLe(h + 16, 16, 4);
  PutLe(h + 20, 1, 2);  // PCM
  PutLe(h + 22, 1, 2);  // mono
  PutLe(h + 24, rate_hz, 4);
  PutLe(h + 28, rate_hz * 2, 4);  // bytes per second
  PutLe(h + 32, 2, 2);            // block align
  PutLe(h + 34, 16, 2);           // bits per sample
  std::copy_n("data", 4, h + 36);
  PutLe(h + 40, data_bytes, 4);
}

}  // namespace

int16_t ToPcm16(float sample) {
  // Scaling by 32767 on both sides keeps the range symmetric: -1.0 becomes -32767, and -32768 is
  // not produced.
  float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  return static_cast<int16_t>(std::lrint(scaled));
}

// The header goes first: the line's rate is known from the start. A regular file gets its sizes
// at the end, a stream the largest.
bool WavWriter::Open(const std::string& path, std::string& error) {
  if (!file_.Open(path, error)) return false;
  rate_hz_ = pc::sb::LineRateHz;
  uint8_t h[44];
  Header(h, rate_hz_, file_.Streaming() ? StreamSize : 0);
  // Header's 36 + StreamSize wraps to 35 in 32 bits, so the RIFF size is set again.
  if (file_.Streaming()) PutLe(h + 4, StreamSize, 4);
  file_.Write(h, sizeof h);
  return true;
}

std::string WavWriter::TooLong() const {
  return "'" + file_.Path() + "' would hold more than the 4 GiB of sound a WAV file can; the run was ended and " +
         "nothing was written (end the show sooner, or name a FIFO to stream it)";
}

void WavWriter::Write(const int16_t* samples, size_t count) {
  if (count == 0 || too_long_) return;
  // Two bytes a sample: the default limit of 4,294,967,259 bytes admits 2,147,483,629 samples, so
  // Finish's 32-bit size cannot overflow.
  if (!file_.Streaming() && (written_ + count) * 2 > most_data_bytes_) {
    too_long_ = true;
    file_.Discard();
    Fail("mode13: --wav: " + TooLong());
    return;
  }
  std::vector<uint8_t> bytes(count * 2);
  for (size_t i = 0; i < count; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(samples[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8);
  }
  file_.Write(bytes.data(), bytes.size());
  written_ += count;
  last_ = samples[count - 1];
}

void WavWriter::PadTo(uint64_t samples) {
  if (samples <= written_) return;
  std::vector<int16_t> pad(samples - written_, last_);
  Write(pad.data(), pad.size());
}

void WavWriter::LineOut(uint64_t first, uint32_t rate_hz, const float* samples, uint32_t count) {
  rate_hz_ = rate_hz;  // the line has one rate for the whole run: the header's
  PadTo(first);
  std::vector<int16_t> pcm(count);
  for (uint32_t i = 0; i < count; ++i) pcm[i] = ToPcm16(samples[i]);
  Write(pcm.data(), pcm.size());
}

bool WavWriter::Finish(int64_t end_ns, std::string& error) {
  // The product needs 128 bits: at 96,000 Hz it outgrows 64 bits after about 53 hours. An end of
  // 1,500,000,000 ns gives 144,000 samples.
  PadTo(static_cast<uint64_t>(pc::Uint128{static_cast<uint64_t>(std::max<int64_t>(end_ns, 0))} * rate_hz_ /
                              1'000'000'000u));
  // Tested after the padding, which can itself cross the limit.
  if (too_long_) {
    error = TooLong();
    return false;
  }
  if (!file_.Streaming()) {
    uint8_t h[44];
    Header(h, rate_hz_, static_cast<uint32_t>(written_ * 2));
    file_.WriteAt(0, h, sizeof h);
  }
  return file_.Commit(error);
}

}  // namespace host
