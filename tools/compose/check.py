#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Plays a module by the rules of mode13's player and reports on it, for composing without a
build: one row is one block, every effect acts once per row, pitch goes through the semitone
tables, and four channels are summed into 16-bit words that start at 8080h and are not
clipped.

    python3 tools/compose/check.py [module] [--wav out.wav] [--passes N]

Prints the song's length, the output's peak and RMS level, the number of output samples whose
channel sum reached the wrap point (896), and every breach of the module's own rules (loops
under 10 bytes, played samples under 20 bytes, periods above 1283, rows of speed under 3).
Exit status 1 when any of these is found. The C++ test and tools/compose's render tool play
the module through the player itself; this model is for quick turns while writing the score.
"""

import argparse
import math
import os
import re
import sys
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_MODULE = os.path.join(os.path.dirname(os.path.dirname(HERE)), "assets", "module", "intro.mod")

MIXING_RATE_HZ = 22222
RATE_OFFSET = 19          # semitone offset of 22,222 Hz
WRAP_SUM = 896            # four channels' contributions that make the output byte wrap
HIGHEST_PERIOD = 1283     # above this the step table has no entry at 22,222 Hz
MIN_SPEED = 3

PERIOD_TABLE = [0, 1712, 1616, 1525, 1440, 1359, 1283, 1211, 1143, 1078, 961, 907, 856, 808, 763,
                720, 679, 641, 605, 571, 539, 509, 480, 453, 428, 404, 381, 360, 340, 321, 303,
                286, 270, 254, 240, 227, 214, 202, 191, 180, 170, 160, 151, 143, 135, 127, 120,
                113, 107, 101, 95, 90, 85, 80, 76, 71, 67, 64, 60, 57, 54, 51, 48, 45, 43, 40,
                38, 36, 34, 32, 30]


def read_step_table():
    """The player's own step table, read from player/channel_mixer.h: its entries lie within 1.5 units
    of 65536 x 2^((k - 36) / 12) but are not all that value rounded."""
    header = os.path.join(os.path.dirname(os.path.dirname(HERE)), "player", "channel_mixer.h")
    with open(header) as f:
        text = f.read()
    body = text[text.index("StepTable[100]"):]
    body = body[body.index("{") + 1:body.index("}")]
    table = [int(v) for v in re.findall(r"\d+", body)]
    if len(table) != 100:
        raise ValueError(f"{header}: StepTable has {len(table)} entries, not 100")
    return table


STEP_TABLE = read_step_table()


def note_index(period):
    for i in range(1, 71):
        if PERIOD_TABLE[i] < period:
            return i
    return -1


def period_to_step(period):
    n = note_index(period)
    if n < 0:
        return 0
    k = n + 13 - RATE_OFFSET
    return STEP_TABLE[k] if k >= 1 else STEP_TABLE[k + 12] >> 1


class Sample:
    def __init__(self, header, data):
        self.name = header[0:22].rstrip(b"\0").decode("latin-1")
        self.length = int.from_bytes(header[22:24], "big") * 2
        self.volume = header[25]
        self.loop_start = int.from_bytes(header[26:28], "big") * 2
        self.loop_length = int.from_bytes(header[28:30], "big") * 2
        # Unsigned contribution bytes: the signed value with its top bit inverted.
        self.data = bytes(b ^ 0x80 for b in data)


class Channel:
    def __init__(self):
        self.sample = None
        self.row_sample = 0
        self.period = 0
        self.step = 0
        self.position = 0
        self.volume = 0
        self.silent = True
        self.slide = 0          # step change of this row's slide
        self.slide_up = 0
        self.slide_down = 0


class Song:
    def __init__(self, module):
        if module[1080:1084] != b"M.K.":
            raise ValueError("not a four-channel M.K. module")
        lengths = [int.from_bytes(module[20 + 30 * s + 22:20 + 30 * s + 24], "big") * 2
                   for s in range(31)]
        start = len(module) - sum(lengths)
        self.pattern_count = (start - 1083) // 1024
        self.samples = [None]
        at = start
        for s in range(31):
            h = module[20 + 30 * s:50 + 30 * s]
            self.samples.append(Sample(h, module[at:at + lengths[s]]))
            at += lengths[s]
        self.song_length = module[950]
        self.orders = list(module[952:1080])
        self.patterns = [module[1084 + 1024 * p:1084 + 1024 * (p + 1)]
                         for p in range(self.pattern_count)]


def slide_change(period, x, up, speed):
    n = note_index(period)
    if n < 0:
        return 0
    t = n + x if up else n - x
    t = max(1, min(69, t))
    a = period_to_step(PERIOD_TABLE[n])
    b = period_to_step(PERIOD_TABLE[t])
    return round((b - a) / (speed or 1))  # half to even, as the player rounds


class Player:
    def __init__(self, song):
        self.song = song
        self.ch = [Channel() for _ in range(4)]
        self.row = 0
        self.order = 0          # 1-based position, 0 before the first row
        self.play_row = 0
        self.pattern = bytes(1024)
        self.speed = 6
        self.tempo = 125
        self.unit_samples = MIXING_RATE_HZ // (4 * 125)
        self.row_units = 6 * 100 // 11
        self.block_length = self.row_units * self.unit_samples
        self.problems = []
        self.looped = False     # the row just decoded started the song again

    def cell(self, c):
        b = self.pattern[16 * (self.play_row - 1) + 4 * c:16 * (self.play_row - 1) + 4 * c + 4]
        return ((b[0] & 0xF0) | (b[2] >> 4), ((b[0] & 0x0F) << 8) | b[1], b[2] & 0x0F, b[3])

    def set_length(self, lower):
        self.block_length = max(lower, min(4000, self.row_units * self.unit_samples))

    def row_step(self):
        self.looped = False
        self.row += 1
        if self.row > 64:
            self.row = 1
        self.play_row = self.row
        if self.row == 1:
            self.order += 1
            if self.order > self.song.song_length:
                self.order = 1
            if self.order == 1:
                self.looped = True
            p = self.song.orders[self.order - 1]
            self.pattern = self.song.patterns[p] if p < self.song.pattern_count else bytes(1024)
        for c, ch in enumerate(self.ch):
            ch.slide = 0
            number, period, effect, x = self.cell(c)
            ch.row_sample = number
            if number:
                s = self.song.samples[number]
                if s.length < 20:
                    self.problem(f"sample {number} ({s.name}) of {s.length} bytes is played")
                if period > HIGHEST_PERIOD:
                    self.problem(f"period {period} on channel {c + 1}")
                ch.sample, ch.silent, ch.position, ch.volume = s, False, 0, s.volume
            if effect == 1:
                ch.slide_up = slide_change(ch.period, x, True, self.speed)
                ch.slide = ch.slide_up
            elif effect == 2:
                ch.slide_down = slide_change(ch.period, x, False, self.speed)
                ch.slide = ch.slide_down
            elif effect == 9:
                ch.position = x << 24
            elif effect == 0xB:
                self.row, self.order = 64, x
            elif effect == 0xC:
                ch.volume = x
            elif effect == 0xD:
                self.row = 64
            elif effect == 0xE and x >> 4 == 0xC:
                ch.volume = 0
            elif effect == 0xF:
                if x < 16:
                    self.speed = x
                    if x < MIN_SPEED:
                        self.problem(f"speed {x}")
                else:
                    self.tempo = x
                    self.unit_samples = MIXING_RATE_HZ // (4 * x)
                self.row_units = self.speed * 10
                self.set_length(40)

    def update_channels(self):
        for c, ch in enumerate(self.ch):
            if ch.row_sample:
                ch.period = self.cell(c)[1]
                ch.step = period_to_step(ch.period)
            if ch.sample is not None:
                ch.step = (ch.step + ch.slide) & 0xFFFFFFFF

    def problem(self, text):
        where = f"order {self.order} row {self.play_row}: "
        self.problems.append(where + text)

    def mix(self):
        """One block: the channel sums (before the 8080h start and the shift)."""
        n = self.block_length
        acc = [0] * n
        for ch in self.ch:
            if ch.silent:
                continue
            s = ch.sample
            end = (s.length - 20) & 0xFFFF
            loops = s.loop_length >= 10
            data, vol, step, pos = s.data, ch.volume, ch.step, ch.position
            k = 0
            while k < n:
                if (pos >> 16) >= end:
                    if not loops:
                        ch.silent, ch.volume = True, 0
                        break
                    pos = (s.loop_start << 16) | (pos & 0xFFFF)
                # Run to the next end test in one go.
                if step:
                    run = min(n - k, ((end << 16) - pos + step - 1) // step)
                    run = max(run, 1)
                else:
                    run = n - k
                for i in range(k, k + run):
                    acc[i] += (data[pos >> 16] * vol) >> 6
                    pos += step
                k += run
            ch.position = pos & 0xFFFFFFFF
        return acc


def check_samples(song):
    problems = []
    for n, s in enumerate(song.samples[1:], 1):
        if s.length == 0:
            continue
        if s.loop_length > 2 and s.loop_length < 10:
            problems.append(f"sample {n} ({s.name}): loop of {s.loop_length} bytes")
        if s.loop_length >= 10 and s.loop_start >= s.length - 20:
            problems.append(f"sample {n} ({s.name}): loop starts at the end threshold")
    return problems


def render(module, passes=1):
    song = Song(module)
    player = Player(song)
    player.row_step()
    player.update_channels()
    out = bytearray()
    wraps = 0
    rows = 0
    started = 0
    while True:
        sums = player.mix()
        rows += 1
        for v in sums:
            if v >= WRAP_SUM:
                wraps += 1
            out.append(((0x8080 + v) >> 2) & 0xFF)
        player.row_step()
        player.update_channels()
        if player.looped:
            started += 1
            if started == passes:
                break
    return out, wraps, rows, player.problems + check_samples(song)


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(MIXING_RATE_HZ)
        w.writeframes(bytes(samples))


def levels(samples):
    """Peak and RMS about the 8-bit centre (128), in dB below full scale."""
    peak = max(abs(v - 128) for v in samples)
    rms = math.sqrt(sum((v - 128) ** 2 for v in samples) / len(samples))
    mean = sum(samples) / len(samples)
    return peak, rms, mean


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("module", nargs="?", default=DEFAULT_MODULE)
    parser.add_argument("--wav")
    parser.add_argument("--passes", type=int, default=1)
    args = parser.parse_args()
    with open(args.module, "rb") as f:
        module = f.read()
    out, wraps, rows, problems = render(module, args.passes)
    peak, rms, mean = levels(out)
    seconds = len(out) / MIXING_RATE_HZ
    print(f"length: {seconds:.2f} s ({int(seconds) // 60}:{seconds % 60:05.2f}), {rows} rows, "
          f"{len(out)} samples at {MIXING_RATE_HZ} Hz")
    print(f"peak: {peak} ({20 * math.log10(max(peak, 1) / 128):.1f} dBFS), "
          f"RMS: {rms:.1f} ({20 * math.log10(max(rms, 1e-9) / 128):.1f} dBFS), mean {mean:.1f}")
    print(f"wraps: {wraps}")
    for p in problems[:40]:
        print("problem:", p)
    if args.wav:
        write_wav(args.wav, out)
        print(f"wrote {args.wav}")
    return 1 if wraps or problems else 0


if __name__ == "__main__":
    sys.exit(main())
