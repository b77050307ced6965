// SPDX-License-Identifier: MIT
// The page's sound: the card's output, resampled to this context's rate by the program, arrives
// in chunks over the port and plays from a queue. Playing starts once the queue holds
// PrefillSeconds; a queue that runs dry holds the last level and fills again first; one that
// grows beyond HighWaterSeconds (the page stalled and then caught up) drops its oldest sound.
// Every ReportBlocks blocks it tells the page how many samples wait (the page trims its
// resampler's ratio by that, against drift between this context's clock and the page's).
// The level is the worklet's too: a message { gain } moves it to that linearly over RampSeconds,
// never in a step, as the native speakers do (devices/audio.cpp): the page's level keys, its
// mute, its pause and the end of the show (the page ramps to 0 before it suspends the context,
// and ramps up again once the context runs) all click-free.
const RampSeconds = 0.008;
const PrefillSeconds = 0.06;
const HighWaterSeconds = 0.25;
const ReportBlocks = 8;

class Mode13Output extends AudioWorkletProcessor {
  constructor() {
    super();
    this.chunks = [];
    this.offset = 0;      // into chunks[0]
    this.queued = 0;      // samples waiting
    this.playing = false;
    this.last = 0;
    this.blocks = 0;
    this.gain = 1;      // now
    this.target = 1;    // where the ramp goes
    this.step = 0;      // per sample, toward it
    this.port.onmessage = (event) => {
      if (typeof event.data.gain === 'number') {
        this.target = event.data.gain;
        this.step = Math.abs(this.target - this.gain) / (RampSeconds * sampleRate);
        return;
      }
      this.chunks.push(event.data);
      this.queued += event.data.length;
    };
  }

  drop(count) {
    while (count > 0 && this.chunks.length) {
      const take = Math.min(count, this.chunks[0].length - this.offset);
      this.offset += take;
      this.queued -= take;
      count -= take;
      if (this.offset === this.chunks[0].length) {
        this.chunks.shift();
        this.offset = 0;
      }
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const n = out[0].length;
    if (!this.playing && this.queued >= PrefillSeconds * sampleRate) this.playing = true;
    if (this.queued > HighWaterSeconds * sampleRate) this.drop(this.queued - PrefillSeconds * sampleRate);
    const first = out[0];
    for (let i = 0; i < n; ++i) {
      if (this.playing && this.chunks.length) {
        this.last = this.chunks[0][this.offset++];
        --this.queued;
        if (this.offset === this.chunks[0].length) {
          this.chunks.shift();
          this.offset = 0;
        }
      } else {
        this.playing = false;
      }
      if (this.gain !== this.target) {
        this.gain = this.gain < this.target ? Math.min(this.target, this.gain + this.step)
                                            : Math.max(this.target, this.gain - this.step);
      }
      first[i] = this.last * this.gain;
    }
    for (let c = 1; c < out.length; ++c) out[c].set(first);
    if (++this.blocks % ReportBlocks === 0) this.port.postMessage(this.playing ? this.queued : -1);
    return true;
  }
}

registerProcessor('mode13-output', Mode13Output);
