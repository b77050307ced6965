# SPDX-License-Identifier: MIT
"""Sample synthesis for the built-in module: drums from noise and pitched decays, and pitched
instruments built additively so that their loops hold a whole number of cycles of every partial.

Every function returns (values, loop_start, loop_length): values are floats in -1..1, one per
sample byte; the loop is in bytes. The player ends a sample 20 bytes before its last byte and
jumps back to the loop start there, so a loop here always ends 20 bytes before the end of the
sample and those 20 bytes continue the loop's waveform: every player then loops the same bytes.

Standard library only, and deterministic: noise comes from a seeded xorshift generator, never
from the random module.
"""

import math

# Bytes the player never plays at the end of a sample; the loop ends where they begin.
TAIL_BYTES = 20
# A one-shot sample ends in silence that loops, so that its channel keeps its level (its
# silent contribution) after the sound has died away.
SILENT_LOOP_BYTES = 12

# The sample rate at which the standard tracker periods play a sample (a PAL machine's clock
# over twice the period): period 428 (C-2) plays 8287 bytes per second.
PAL_CLOCK_HZ = 3546895
NOTE_PERIODS = {
    "C-1": 856, "C#1": 808, "D-1": 762, "D#1": 720, "E-1": 678, "F-1": 640,
    "F#1": 604, "G-1": 570, "G#1": 538, "A-1": 508, "A#1": 480, "B-1": 453,
    "C-2": 428, "C#2": 404, "D-2": 381, "D#2": 360, "E-2": 339, "F-2": 320,
    "F#2": 302, "G-2": 285, "G#2": 269, "A-2": 254, "A#2": 240, "B-2": 226,
    "C-3": 214, "C#3": 202, "D-3": 190, "D#3": 180, "E-3": 170, "F-3": 160,
    "F#3": 151, "G-3": 143, "G#3": 135, "A-3": 127, "A#3": 120, "B-3": 113,
}


def note_rate_hz(note):
    """Bytes per second at which `note` plays a sample."""
    return PAL_CLOCK_HZ / NOTE_PERIODS[note]


class Noise:
    """xorshift32: the same numbers on every machine and every Python."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF or 1

    def next(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return x / 2147483648.0 - 1.0


def one_pole_lowpass(values, cutoff_hz, rate_hz):
    a = 1.0 - math.exp(-2.0 * math.pi * cutoff_hz / rate_hz)
    y = 0.0
    out = []
    for v in values:
        y += a * (v - y)
        out.append(y)
    return out


def one_pole_highpass(values, cutoff_hz, rate_hz):
    low = one_pole_lowpass(values, cutoff_hz, rate_hz)
    return [v - l for v, l in zip(values, low)]


def normalise(values, level):
    peak = max(abs(v) for v in values) or 1.0
    return [v * level / peak for v in values]


def fade_end(values, fade_bytes):
    n = len(values)
    for i in range(max(0, n - fade_bytes), n):
        values[i] *= (n - 1 - i) / fade_bytes
    return values


def one_shot(values, level):
    """A decaying sound followed by its silent loop and the bytes after it."""
    values = normalise(values, level)
    values = fade_end(values, min(len(values) // 8, 64))
    if len(values) % 2:
        values.append(0.0)  # loops start on whole words
    loop_start = len(values)
    values += [0.0] * (SILENT_LOOP_BYTES + TAIL_BYTES)
    return values, loop_start, SILENT_LOOP_BYTES


def kick(rate_note, length_ms, start_hz, end_hz, sweep_ms, decay_ms, click, drive, level, seed):
    rate = note_rate_hz(rate_note)
    n = int(rate * length_ms / 1000)
    noise = Noise(seed)
    phase = 0.0
    out = []
    for i in range(n):
        t = i / rate
        f = end_hz + (start_hz - end_hz) * math.exp(-t * 1000 / sweep_ms)
        phase += 2 * math.pi * f / rate
        body = math.sin(phase) * math.exp(-t * 1000 / decay_ms)
        body *= min(1.0, t * 1000 / 0.6)  # a short rise keeps the first byte at zero
        hit = click * noise.next() * math.exp(-t * 1000 / 2.5)
        out.append(math.tanh(drive * (body + hit)) / math.tanh(drive))
    return one_shot(out, level)


def snare(rate_note, length_ms, tone_hz, tone_decay_ms, noise_decay_ms, tone_mix, noise_mix,
          brightness_hz, level, seed):
    rate = note_rate_hz(rate_note)
    n = int(rate * length_ms / 1000)
    noise = Noise(seed)
    raw = [noise.next() for _ in range(n)]
    hiss = one_pole_highpass(raw, brightness_hz, rate)
    phase = 0.0
    out = []
    for i in range(n):
        t = i / rate
        f = tone_hz * (1.0 + 0.5 * math.exp(-t * 1000 / 8))
        phase += 2 * math.pi * f / rate
        tone = tone_mix * math.sin(phase) * math.exp(-t * 1000 / tone_decay_ms)
        snap = noise_mix * hiss[i] * math.exp(-t * 1000 / noise_decay_ms)
        out.append(math.tanh(1.6 * (tone + snap)))
    return one_shot(out, level)


# Six square waves at the inharmonic ratios of the classic analogue cymbal circuit.
METAL_RATIOS = (1.0, 1.4826, 1.8002, 2.5458, 2.6303, 3.8962)


def metal(rate_note, length_ms, decay_ms, base_hz, metal_mix, highpass_hz, level, seed,
          attack_ms=0.0):
    """Hats and cymbals: noise and detuned square waves, high-passed, with one decay."""
    rate = note_rate_hz(rate_note)
    n = int(rate * length_ms / 1000)
    noise = Noise(seed)
    raw = []
    for i in range(n):
        t = i / rate
        squares = sum(1.0 if math.sin(2 * math.pi * base_hz * r * t) >= 0 else -1.0
                      for r in METAL_RATIOS) / len(METAL_RATIOS)
        raw.append((1 - metal_mix) * noise.next() + metal_mix * squares)
    bright = one_pole_highpass(one_pole_highpass(raw, highpass_hz, rate), highpass_hz, rate)
    out = []
    for i, v in enumerate(bright):
        t = i / rate * 1000
        rise = min(1.0, t / attack_ms) if attack_ms > 0 else 1.0
        out.append(v * rise * math.exp(-t / decay_ms))
    return one_shot(out, level)


def cymbal(rate_note, length_bytes, decay_share, base_hz, metal_mix, highpass_hz, level, seed):
    """A crash whose length is given in bytes: it takes what the module has left over, and its
    decay is set as a share of that length."""
    rate = note_rate_hz(rate_note)
    body = length_bytes - SILENT_LOOP_BYTES - TAIL_BYTES
    length_ms = body / rate * 1000
    return metal(rate_note, length_ms, length_ms * decay_share, base_hz, metal_mix,
                 highpass_hz, level, seed, attack_ms=1.5)


def additive(n, partials, envelope=None):
    """Sum of sines over n bytes; partials are (frequency in cycles per byte, amplitude,
    phase)."""
    out = [0.0] * n
    for freq, amp, phase in partials:
        w = 2 * math.pi * freq
        for i in range(n):
            out[i] += amp * math.sin(w * i + phase)
    if envelope:
        for i in range(n):
            out[i] *= envelope(i)
    return out


def bass(cycle_bytes, attack_cycles, loop_cycles, bright_start, bright_end, level):
    """A sawtooth whose brightness falls over the attack cycles, then a loop of a few cycles at
    the final brightness."""
    n_attack = cycle_bytes * attack_cycles
    n_loop = cycle_bytes * loop_cycles
    out = []
    for i in range(n_attack + n_loop + TAIL_BYTES):
        c = min(i, n_attack) / n_attack
        bright = bright_start * (bright_end / bright_start) ** c
        x = 0.0
        h = 1
        while h / cycle_bytes < 0.5:
            x += math.exp(-(h - 1) / bright) / h * math.sin(2 * math.pi * h * i / cycle_bytes)
            h += 1
        out.append(x)
    out = normalise(out, level)
    return out, n_attack, n_loop


def pluck(cycle_bytes, length_cycles, duty, bright_start, bright_decay_cycles, decay_cycles,
          level):
    """A pulse wave whose brightness and level fall away: one-shot, for written-out arpeggios."""
    n = cycle_bytes * length_cycles
    out = []
    f0 = 1.0 / cycle_bytes
    for i in range(n):
        c = i / cycle_bytes
        bright = 1.0 + (bright_start - 1.0) * math.exp(-c / bright_decay_cycles)
        x = 0.0
        h = 1
        while h * f0 < 0.5:
            x += math.sin(math.pi * h * duty) / h * math.exp(-(h - 1) / bright) * \
                math.cos(2 * math.pi * h * f0 * i)
            h += 1
        out.append(x * math.exp(-c / decay_cycles))
    out[0] = 0.0
    return one_shot(out, level)


def lead(cycle_bytes, loop_cycles, detune_cycles, attack_bytes, duties, brightness, vibrato,
         level):
    """Two detuned pulse waves. The loop holds `loop_cycles` cycles of the first and
    `loop_cycles + detune_cycles` of the second, so their beating repeats exactly once per
    loop; a slight vibrato completes one cycle per loop too."""
    n_loop = cycle_bytes * loop_cycles
    total = attack_bytes + n_loop + TAIL_BYTES
    voices = [(loop_cycles, duties[0]), (loop_cycles + detune_cycles, duties[1])]
    out = [0.0] * total
    for cycles, duty in voices:
        f0 = cycles / n_loop
        harmonics = []
        h = 1
        while h * f0 < 0.5:
            harmonics.append((h, math.sin(math.pi * h * duty) / h * math.exp(-(h - 1) / brightness)))
            h += 1
        for i in range(total):
            # The vibrato grows over the attack, then stays; its phase is periodic in the loop.
            depth = vibrato * min(1.0, i / max(1, attack_bytes))
            ph = 2 * math.pi * f0 * i + depth * math.sin(2 * math.pi * (i - attack_bytes) / n_loop)
            out[i] += sum(a * math.cos(h * ph) for h, a in harmonics)
    # A brighter, louder start that settles by the end of the attack.
    for i in range(attack_bytes):
        out[i] *= 1.0 + 0.35 * (1 - i / attack_bytes) ** 2
    out[0] = 0.0
    out = normalise(out, level)
    return out, attack_bytes, n_loop


# Just-intonation chords: frequency ratios of the notes as small whole numbers.
CHORDS = {
    "minor": (10, 12, 15, 20),
    "major": (4, 5, 6, 8),
}


def pad(cycle_bytes, chord, loop_repeats, attack_bytes, brightness, level):
    """A chord of detuned sawtooth pairs. One chord period holds a whole number of cycles of
    every note; the loop holds `loop_repeats` chord periods, and each note's twin has one
    cycle more per loop, so the chorus beats once per loop. The waveform is periodic from
    byte 0, so the loop may start anywhere: it starts where the swell of `attack_bytes` has
    come to full level."""
    ratios = CHORDS[chord]
    # Bytes over which every note completes whole cycles: the root completes ratios[0] cycles.
    chord_bytes = cycle_bytes * ratios[0]
    n_loop = chord_bytes * loop_repeats
    total = attack_bytes + n_loop + TAIL_BYTES
    partials = []
    for k, r in enumerate(ratios):
        cycles = r * loop_repeats  # cycles of this note per loop
        weight = 1.0 if k < 3 else 0.5
        for twin, phase in ((0, 0.0), (1, 1.7 + k)):
            f0 = (cycles + twin) / n_loop
            h = 1
            while h * f0 < 0.5:
                partials.append((h * f0, weight * math.exp(-(h - 1) / brightness) / h, phase * h))
                h += 1
    out = additive(total, partials)

    def swell(i):
        if i >= attack_bytes:
            return 1.0
        x = i / attack_bytes
        return math.sin(0.5 * math.pi * x) ** 2

    out = [v * swell(i) for i, v in enumerate(out)]
    out = normalise(out, level)
    return out, attack_bytes, n_loop


def noise_loop(rate_note, loop_bytes, lowpass_hz, highpass_hz, level, seed):
    """A loop of band-passed noise for sweeps; the bytes after the loop repeat its start."""
    rate = note_rate_hz(rate_note)
    noise = Noise(seed)
    raw = [noise.next() for _ in range(loop_bytes)]
    # Filter three times round the loop so the filters' state is periodic at the seam.
    band = raw * 3
    band = one_pole_highpass(one_pole_lowpass(band, lowpass_hz, rate), highpass_hz, rate)
    loop = band[2 * loop_bytes:]
    loop = normalise(loop, level)
    return loop + loop[:TAIL_BYTES], 0, loop_bytes


def silence():
    """A sample that plays nothing, at full length of the shortest a player accepts: used
    as a rest, so that a channel keeps its level where a note cut would drop it."""
    return [0.0] * (SILENT_LOOP_BYTES + TAIL_BYTES), 0, SILENT_LOOP_BYTES


SYNTHS = {
    "kick": kick,
    "snare": snare,
    "metal": metal,
    "cymbal": cymbal,
    "bass": bass,
    "pluck": pluck,
    "lead": lead,
    "pad": pad,
    "noise_loop": noise_loop,
    "silence": silence,
}


def to_bytes(values):
    """Floats in -1..1 to signed 8-bit sample bytes (two's complement)."""
    out = bytearray()
    for v in values:
        s = int(round(v * 127.0))
        s = max(-128, min(127, s))
        out.append(s & 0xFF)
    return bytes(out)
