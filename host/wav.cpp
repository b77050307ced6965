/*
 * Resamples the card's timestamped batches onto one fixed-rate timeline and writes it as a WAV
 * file. Batches wait in early_ until one starts at or after RateDecisionNs, or until Finish;
 * Decide then picks the file rate, writes the header and replays them through the timeline. Later
 * batches go straight through the timeline to Write, which counts the bytes and gives up a regular
 * file that would pass the limit.
 */
#include "host/wav.h"

#include <algorithm>
#include <map>

#include "host/failure.h"
#include "pc/wide.h"

namespace host {

namespace {

// Lowest byte first on any host: 8000 (0x1F40) in 4 bytes is 40 1F 00 00.
void PutLe(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// RIFF header of 8-bit mono PCM.
void Header(uint8_t (&h)[44], uint32_t rate_hz, uint32_t data_bytes) {
  std::fill(std::begin(h), std::end(h), 0);
  std::copy_n("RIFF", 4, h);
  PutLe(h + 4, 36 + data_bytes, 4);
  std::copy_n("WAVEfmt ", 8, h + 8);
  PutLe(h + 16, 16, 4);
  PutLe(h + 20, 1, 2);  // PCM
  PutLe(h + 22, 1, 2);  // mono
  PutLe(h + 24, rate_hz, 4);
  PutLe(h + 28, rate_hz, 4);  // bytes per second
  PutLe(h + 32, 1, 2);        // block align
  PutLe(h + 34, 8, 2);        // bits per sample
  std::copy_n("data", 4, h + 36);
  PutLe(h + 40, data_bytes, 4);
}

}  // namespace

// Output sample n is due before t when n / rate < t, that is n x 10^9 < t x rate.
void SampleTimeline::Add(int64_t at_ns, uint8_t value, std::vector<uint8_t>& out) {
  if (at_ns > 0) {
    // The product can outgrow 64 bits, hence the wide type. At 8000 Hz and at_ns 250000 the limit
    // is 2 x 10^9: samples 0 and 1 get the old level, while sample 2, due exactly then, gets the
    // new one.
    pc::Uint128 limit = pc::Uint128{static_cast<uint64_t>(at_ns)} * rate_hz_;
    while (pc::Uint128{produced_} * 1'000'000'000u < limit) {
      out.push_back(hold_);
      ++produced_;
    }
  }
  hold_ = value;
}

void SampleTimeline::AddBatch(int64_t start_ns, uint32_t rate_hz, const uint8_t* samples, uint32_t count,
                              std::vector<uint8_t>& out) {
  for (uint32_t i = 0; i < count; ++i) {
    // Each time is computed from i, so rounding does not add up: at 22222 Hz sample 1 is at 45000
    // ns and sample 22222 at exactly one second. rate_hz must not be 0.
    int64_t at = start_ns + static_cast<int64_t>(uint64_t{i} * 1'000'000'000u / rate_hz);
    Add(at, samples[i], out);
  }
}

void SampleTimeline::Finish(int64_t end_ns, std::vector<uint8_t>& out) { Add(end_ns, hold_, out); }

bool WavWriter::Open(const std::string& path, std::string& error) { return file_.Open(path, error); }

std::string WavWriter::TooLong() const {
  return "'" + file_.Path() + "' would hold more than the 4 GiB of sound a WAV file can; the run was ended and " +
         "nothing was written (end the show sooner, or name a FIFO to stream it)";
}

void WavWriter::Decide() {
  std::map<uint32_t, uint64_t> per_rate;
  for (const Batch& b : early_) per_rate[b.RateHz] += b.Samples.size();
  uint32_t rate = DefaultRateHz;
  uint64_t most = 0;
  // The map runs from low to high rates and only a larger count wins, so a tie goes to the lower
  // rate.
  for (const auto& [r, n] : per_rate)
    if (n > most) {
      most = n;
      rate = r;
    }
  timeline_ = SampleTimeline(rate);
  decided_ = true;
  std::vector<uint8_t> pending;
  for (const Batch& b : early_)
    timeline_.AddBatch(b.StartNs, b.RateHz, b.Samples.data(), static_cast<uint32_t>(b.Samples.size()), pending);
  early_.clear();
  // The header goes first, once the rate is known; a regular file gets its sizes at the end.
  uint32_t size = file_.Streaming() ? StreamSize : 0;
  uint8_t h[44];
  Header(h, timeline_.RateHz(), size);
  // Header adds 36 to the data size, which wraps to 35 for StreamSize, so the RIFF size is set
  // again here.
  if (file_.Streaming()) PutLe(h + 4, StreamSize, 4);
  file_.Write(h, sizeof h);
  Write(pending);
}

void WavWriter::Write(std::vector<uint8_t>& pending) {
  if (pending.empty() || too_long_) return;
  if (!file_.Streaming() && data_bytes_ + pending.size() > most_data_bytes_) {
    // Stays set, so later calls write nothing to the discarded file and Finish reports the
    // failure.
    too_long_ = true;
    file_.Discard();
    Fail("mode13: --wav: " + TooLong());
    return;
  }
  file_.Write(pending.data(), pending.size());
  data_bytes_ += pending.size();
  pending.clear();
}

void WavWriter::Samples(int64_t start_ns, uint32_t rate_hz, const uint8_t* samples, uint32_t count) {
  if (!decided_) {
    early_.push_back({start_ns, rate_hz, std::vector<uint8_t>(samples, samples + count)});
    if (start_ns >= RateDecisionNs) Decide();
    return;
  }
  std::vector<uint8_t> pending;
  timeline_.AddBatch(start_ns, rate_hz, samples, count, pending);
  Write(pending);
}

bool WavWriter::Finish(int64_t end_ns, std::string& error) {
  // A run that ended before the decision still needs its rate, header and held batches.
  if (!decided_) Decide();
  std::vector<uint8_t> pending;
  timeline_.Finish(end_ns, pending);
  Write(pending);
  if (too_long_) {
    error = TooLong();
    return false;
  }
  if (!file_.Streaming()) {
    uint8_t h[44];
    Header(h, timeline_.RateHz(), static_cast<uint32_t>(data_bytes_));
    file_.WriteAt(0, h, sizeof h);
  }
  return file_.Commit(error);
}

}  // namespace host
