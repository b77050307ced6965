// SPDX-License-Identifier: MIT
// The page's audio worklet (web/audio_worklet.js) under node, with stand-ins for the AudioWorklet
// globals: full-scale sound queued, the level stepped the way the page's keys, mute, pause and
// the end of the show step it. What comes out must never step: no sample differs from the one
// before by more than a ramp of at least 5 ms allows, and every ramp is done within 10 ms.
import { readFileSync } from 'node:fs';
import { runInThisContext } from 'node:vm';

const rate = 48000, block = 128;
let Processor = null;
globalThis.sampleRate = rate;
globalThis.AudioWorkletProcessor = class {
  constructor() { this.port = { onmessage: null, postMessage() {} }; }
};
globalThis.registerProcessor = (name, processor) => { Processor = processor; };
runInThisContext(readFileSync(process.argv[2], 'utf8'), { filename: process.argv[2] });

const worklet = new Processor();
const send = (data) => worklet.port.onmessage({ data });
const out = [];
function play(seconds) {
  for (let b = 0; b < seconds * rate / block; ++b) {
    const channel = new Float32Array(block);
    worklet.process([], [[channel]]);
    out.push(...channel);
  }
}
const samples = new Float32Array(rate * 4).fill(1);  // full scale: the worst step there is
send(samples);
const steps = [
  { at: 0.2, gain: 0 },                       // F8: off
  { at: 0.4, gain: 1 },                       // F8: on
  { at: 0.6, gain: Math.pow(10, 24 / 20) },   // up to the top of F10's range at once
  { at: 0.8, gain: Math.pow(10, 22 / 20) },   // F9: 2 dB down
  { at: 1.0, gain: 0 },                       // paused, hidden or the end
  { at: 1.005, gain: 1 },                     // going on again
  { at: 1.2, gain: 0 },
];
let failed = false;
let now = 0;
for (const step of steps) {
  play(step.at - now);
  now = step.at;
  const from = out.length;
  send({ gain: step.gain });
  play(0.01);
  now += 0.01;
  const done = out[out.length - 1];
  if (Math.abs(done - step.gain) > 1e-6) {
    console.error(`to ${step.gain}: at ${done} after 10 ms`);
    failed = true;
  }
  let before = out[from - 1], worst = 0;
  for (let i = from; i < out.length; ++i) {
    worst = Math.max(worst, Math.abs(out[i] - out[i - 1]));
  }
  before = Math.abs(step.gain - before);
  const bound = Math.max(before, 1e-9) / (0.005 * rate);
  console.log(`to ${step.gain.toFixed(3)}: the largest step ${worst.toExponential(3)}, bound ${bound.toExponential(3)}`);
  if (worst > bound) failed = true;
}
process.exit(failed ? 1 : 0);
