#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the built-in module from the score in score.py.

    python3 tools/compose/compose.py            writes assets/module/intro.mod
    python3 tools/compose/compose.py --verify   rebuilds it in memory and compares it with the
                                                committed file (exit status 1 when they differ)
    python3 tools/compose/compose.py --out F    writes to F instead

The output is a 31-sample, four-channel "M.K." module of exactly MODULE_BYTES bytes: the
header, the patterns the order list names (numbered in order of first use), and the samples.
The last sample named in the score with `fill: True` takes whatever bytes are left, so the file
always has the exact size. Same score, same bytes: nothing here depends on time or chance.

Score notation (one token per row, separated by spaces; '|' is only a visual divider):
    .            nothing new on this row
    A-2          a note of the line's instrument (tracker note names C-1 .. B-3)
    A-2~pad      a note of another instrument
    K            a drum (a key of DRUMS: instrument and note)
    x            note cut: EC0
    r            a rest: the silent instrument, which keeps the channel's level
    token/EFF    any of the above with an effect in tracker hexadecimal, e.g. K/C38,
                 A-2/908, ./102, ./D00
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import score  # noqa: E402
import synth  # noqa: E402

REPO = os.path.dirname(os.path.dirname(HERE))
DEFAULT_OUT = os.path.join(REPO, "assets", "module", "intro.mod")

MODULE_BYTES = 64214
HEADER_BYTES = 1084
PATTERN_BYTES = 1024
ROWS = 64
CHANNELS = 4
SAMPLE_SLOTS = 31
TAG = b"M.K."
# Samples longer than this many words do not fit the player's 16-bit byte counts.
MAX_SAMPLE_WORDS = 32767


class ScoreError(Exception):
    pass


def parse_effect(text, where):
    if len(text) != 3:
        raise ScoreError(f"{where}: effect '{text}' is not three hexadecimal digits")
    try:
        value = int(text, 16)
    except ValueError:
        raise ScoreError(f"{where}: effect '{text}' is not hexadecimal") from None
    return value >> 8, value & 0xFF


def parse_token(token, instrument, where):
    """One row of one channel: (sample name or None, period, effect, parameter)."""
    effect, param = 0, 0
    if "/" in token:
        token, eff = token.split("/", 1)
        effect, param = parse_effect(eff, where)
    if token in (".", ""):
        return None, 0, effect, param
    if token == "x":
        if effect or param:
            raise ScoreError(f"{where}: a cut carries its own effect")
        return None, 0, 0xE, 0xC0
    if token == "r":
        return score.REST, synth.NOTE_PERIODS[score.REST_NOTE], effect, param
    if token in score.DRUMS:
        name, note, *fixed = score.DRUMS[token]
        if fixed:
            if effect or param:
                raise ScoreError(f"{where}: drum '{token}' carries its own effect")
            effect, param = parse_effect(fixed[0], where)
        return name, synth.NOTE_PERIODS[note], effect, param
    note, _, name = token.partition("~")
    name = name or instrument
    if note not in synth.NOTE_PERIODS:
        raise ScoreError(f"{where}: '{token}' is neither a note, a drum nor a rest")
    if not name:
        raise ScoreError(f"{where}: note '{note}' on a line without an instrument")
    return name, synth.NOTE_PERIODS[note], effect, param


def expand_line(items, where):
    """A channel's line: bar names from BARS or token strings, concatenated."""
    tokens = []
    for item in items:
        text = score.BARS.get(item, item)
        tokens.extend(t for t in text.split() if t != "|")
    return tokens


def build_pattern(name, spec, sample_numbers):
    """The 1024 bytes of one pattern from its four lines."""
    rows = [[(0, 0, 0, 0)] * CHANNELS for _ in range(ROWS)]
    lengths = set()
    for ch, line in enumerate(spec["channels"]):
        instrument, items = line
        where = f"pattern {name}, channel {ch + 1}"
        tokens = expand_line(items, where)
        if len(tokens) > ROWS:
            raise ScoreError(f"{where}: {len(tokens)} rows, more than {ROWS}")
        lengths.add(len(tokens))
        for r, token in enumerate(tokens):
            sample, period, effect, param = parse_token(token, instrument, f"{where}, row {r + 1}")
            number = 0
            if sample is not None:
                if sample not in sample_numbers:
                    raise ScoreError(f"{where}, row {r + 1}: no sample '{sample}'")
                number = sample_numbers[sample]
            rows[r][ch] = (number, period, effect, param)
    if len(lengths) != 1:
        raise ScoreError(f"pattern {name}: its lines have different lengths {sorted(lengths)}")
    used = lengths.pop()
    if used < ROWS:
        last = rows[used - 1]
        if not any(effect in (0xB, 0xD) for _, _, effect, _ in last):
            raise ScoreError(f"pattern {name}: {used} rows, but its last row has no B or D")
    out = bytearray()
    for row in rows:
        for number, period, effect, param in row:
            out += bytes([(number & 0xF0) | (period >> 8), period & 0xFF,
                          ((number & 0x0F) << 4) | effect, param])
    return bytes(out)


def synthesise(spec, length_bytes=None):
    params = dict(spec["params"])
    if spec.get("fill"):
        params["length_bytes"] = length_bytes
    values, loop_start, loop_length = synth.SYNTHS[spec["synth"]](**params)
    data = synth.to_bytes(values)
    if len(data) % 2:
        # Whole words only: one more byte of the last value keeps the loop's end in place.
        data += data[-1:]
    if loop_start % 2 or loop_length % 2:
        raise ScoreError(f"sample {spec['name']}: loop {loop_start}+{loop_length} is not in words")
    if loop_start + loop_length + synth.TAIL_BYTES != len(data):
        raise ScoreError(f"sample {spec['name']}: the loop does not end 20 bytes before the end")
    return data, loop_start, loop_length


def build():
    names = [s["name"] for s in score.SAMPLES]
    if len(names) > SAMPLE_SLOTS or len(set(names)) != len(names):
        raise ScoreError("samples: at most 31, each named once")
    sample_numbers = {n: i + 1 for i, n in enumerate(names)}

    # Patterns are numbered in the order the song first plays them.
    numbers = {}
    for p in score.ORDER:
        if p not in score.PATTERNS:
            raise ScoreError(f"order: no pattern '{p}'")
        numbers.setdefault(p, len(numbers))
    patterns = [None] * len(numbers)
    for p, n in numbers.items():
        patterns[n] = build_pattern(p, score.PATTERNS[p], sample_numbers)

    fixed = {}
    for spec in score.SAMPLES:
        if not spec.get("fill"):
            fixed[spec["name"]] = synthesise(spec)
    fill = [s for s in score.SAMPLES if s.get("fill")]
    if len(fill) != 1:
        raise ScoreError("samples: exactly one must have fill: True")
    used = HEADER_BYTES + PATTERN_BYTES * len(patterns) + sum(len(d) for d, _, _ in fixed.values())
    left = MODULE_BYTES - used
    if left < 256:
        raise ScoreError(f"only {left} bytes left for sample '{fill[0]['name']}'")
    fixed[fill[0]["name"]] = synthesise(fill[0], left)

    header = bytearray(HEADER_BYTES)
    title = score.TITLE.encode("ascii")[:20]
    header[0:len(title)] = title
    for i, spec in enumerate(score.SAMPLES):
        data, loop_start, loop_length = fixed[spec["name"]]
        if len(data) // 2 > MAX_SAMPLE_WORDS:
            raise ScoreError(f"sample {spec['name']}: {len(data)} bytes is too long")
        h = 20 + 30 * i
        name = spec["name"].encode("ascii")[:22]
        header[h:h + len(name)] = name
        words = len(data) // 2
        header[h + 22:h + 24] = words.to_bytes(2, "big")
        header[h + 24] = 0  # finetune
        header[h + 25] = spec["volume"]
        header[h + 26:h + 28] = (loop_start // 2).to_bytes(2, "big")
        header[h + 28:h + 30] = (loop_length // 2).to_bytes(2, "big")
    for i in range(len(score.SAMPLES), SAMPLE_SLOTS):
        h = 20 + 30 * i
        header[h + 28:h + 30] = (1).to_bytes(2, "big")  # the format's "no loop"
    if not 1 <= len(score.ORDER) <= 128:
        raise ScoreError("order: 1 to 128 positions")
    header[950] = len(score.ORDER)
    header[951] = 0x7F  # the restart byte as ProTracker writes it; players then take it for one
    for i, p in enumerate(score.ORDER):
        header[952 + i] = numbers[p]
    header[1080:1084] = TAG

    module = bytes(header) + b"".join(patterns) + b"".join(fixed[n][0] for n in names)
    assert len(module) == MODULE_BYTES, len(module)
    return module


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=DEFAULT_OUT)
    parser.add_argument("--verify", action="store_true",
                        help="compare with the file instead of writing it")
    args = parser.parse_args()
    try:
        module = build()
    except ScoreError as e:
        print(f"compose: {e}", file=sys.stderr)
        return 2
    if args.verify:
        with open(args.out, "rb") as f:
            same = f.read() == module
        print(f"compose: {args.out} {'matches' if same else 'DIFFERS FROM'} the score")
        return 0 if same else 1
    with open(args.out, "wb") as f:
        f.write(module)
    print(f"compose: wrote {args.out} ({len(module)} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
