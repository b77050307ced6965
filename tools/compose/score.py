# SPDX-License-Identifier: MIT
"""The score of the built-in module: "Thirteen Nights", A minor, 132 BPM.

Form (one pattern is four bars of sixteen rows, a row a sixteenth note):
    intro      4 patterns   drums and bass, hats, then the arpeggio
    theme      6 patterns   A A' A A'' (lead melody over Am F C G | Am F G E), B B'
    break      3 patterns   pads and a slow melody, then the build with a noise sweep
    fill       2 bars       one bar of drums, one bar of 32nd notes at speed 3
    return     6 patterns   A and B again, fuller, with a varied melody
    outro      1 pattern    the last phrase and a tom fill, then B00 back to the intro

Channels: 1 drums (kick, snare, hats), 2 bass, 3 arpeggio / pad / crash, 4 lead (hats in the
intro). Pitched samples play at volume 48 and the drums at 64: the four contributions can then
add up to at most 255 + 3 x 191 = 828, below the 896 at which the mix wraps, whatever the
samples hold. Levels are set in the samples themselves and C is kept for small accents, since
every change of a channel's volume also moves its silent level. A rest ("r") plays the silent
sample, which stops a note and keeps the channel's level; a cut ("x", EC0) drops the channel
to nothing, so it is kept for the two stops where a snare hit covers the step.

Notation: see compose.py. Change a bar below and run python3 tools/compose/compose.py.
"""

TITLE = "thirteen nights"

V = 48  # the volume of every pitched sample
D = 64  # the drums' volume: channel 1 holds nothing else

# Synthesis parameters of each sample, in sample-number order. Drums are made for the note
# they are played at (`rate_note`); pitched samples are tuned by their cycle length: a cycle
# of 32 bytes plays A4 at A-2, 64 bytes A3, 128 bytes A2.
SAMPLES = [
    dict(name="kick", volume=D, synth="kick", params=dict(
        rate_note="C-2", length_ms=300, start_hz=180, end_hz=47, sweep_ms=30, decay_ms=115,
        click=0.55, drive=1.8, level=1.0, seed=0x4B1C)),
    dict(name="snare", volume=D, synth="snare", params=dict(
        rate_note="C-3", length_ms=230, tone_hz=185, tone_decay_ms=40, noise_decay_ms=70,
        tone_mix=0.75, noise_mix=0.95, brightness_hz=1400, level=0.92, seed=0x5A4E)),
    dict(name="hat", volume=D, synth="metal", params=dict(
        rate_note="C-3", length_ms=60, decay_ms=13, base_hz=420, metal_mix=0.45,
        highpass_hz=4800, level=0.7, seed=0x4841)),
    dict(name="open-hat", volume=D, synth="metal", params=dict(
        rate_note="C-3", length_ms=190, decay_ms=65, base_hz=420, metal_mix=0.45,
        highpass_hz=4400, level=0.6, seed=0x4F48)),
    dict(name="crash", volume=D, synth="cymbal", fill=True, params=dict(
        rate_note="A-2", decay_share=0.3, base_hz=360, metal_mix=0.35, highpass_hz=3000,
        level=0.9, seed=0x4352)),
    dict(name="bass", volume=V, synth="bass", params=dict(
        cycle_bytes=128, attack_cycles=10, loop_cycles=2, bright_start=24, bright_end=7,
        level=0.7)),
    dict(name="pluck", volume=V, synth="pluck", params=dict(
        cycle_bytes=64, length_cycles=44, duty=0.3, bright_start=9, bright_decay_cycles=10,
        decay_cycles=16, level=0.8)),
    dict(name="lead", volume=V, synth="lead", params=dict(
        cycle_bytes=32, loop_cycles=128, detune_cycles=1, attack_bytes=640, duties=(0.5, 0.32),
        brightness=5.0, vibrato=0.8, level=1.0)),
    dict(name="pad-minor", volume=V, synth="pad", params=dict(
        cycle_bytes=32, chord="minor", loop_repeats=7, attack_bytes=2560, brightness=4.0,
        level=0.85)),
    dict(name="pad-major", volume=V, synth="pad", params=dict(
        cycle_bytes=32, chord="major", loop_repeats=18, attack_bytes=2560, brightness=4.0,
        level=0.85)),
    dict(name="rest", volume=V, synth="silence", params=dict()),
    dict(name="sweep", volume=V, synth="noise_loop", params=dict(
        rate_note="C-1", loop_bytes=1024, lowpass_hz=1800, highpass_hz=150, level=0.25,
        seed=0x5357)),
]

# The silent sample a rest plays, and the note it is written at.
REST = "rest"
REST_NOTE = "C-2"

# Drum letters: instrument, note and, for some, a fixed sample offset.
DRUMS = {
    "K": ("kick", "C-2"),
    "S": ("snare", "C-3"),
    "s": ("snare", "C-3", "905"),   # ghost snare: the snare's tail, from byte 1280
    "h": ("hat", "C-3"),
    "o": ("open-hat", "C-3"),
    "X": ("crash", "A-2"),
    "T": ("kick", "A-2"),           # toms: the kick played higher
    "M": ("kick", "F-2"),
    "L": ("kick", "D-2"),
}

# Bass lines for one bar on a chord root: (low note, octave above).
ROOTS = {
    "Am": ("A-1", "A-2"), "F": ("F-1", "F-2"), "C": ("C-2", "C-3"), "G": ("G-1", "G-2"),
    "E": ("E-1", "E-2"), "Em": ("E-1", "E-2"), "Dm": ("D-1", "D-2"),
}


def octaves(chord):
    lo, hi = ROOTS[chord]
    return f"{lo} . {hi} . {lo} . {hi} . {lo} . {hi} . {lo} . {hi} ."


def drive(chord):
    lo, hi = ROOTS[chord]
    return f"{lo} . . {lo} . . {hi} . {lo} . . {lo} . . {hi} ."


def pulse(chord):
    lo, hi = ROOTS[chord]
    return f"{lo} . . . {lo} . . . {lo} . . . {lo} . {hi} ."


def held(chord):
    lo, _ = ROOTS[chord]
    return f"{lo} . . . . . . . . . . . . . . ."


# Arpeggio voicings (pluck, 64-byte cycle): four chord notes, low to high.
VOICINGS = {
    "Am": ("A-2", "C-3", "E-3", "A-3"),
    "F": ("A-2", "C-3", "F-3", "A-3"),
    "C": ("G-2", "C-3", "E-3", "G-3"),
    "G": ("G-2", "B-2", "D-3", "G-3"),
    "E": ("G#2", "B-2", "E-3", "G#3"),
    "Em": ("G-2", "B-2", "E-3", "G-3"),
}

ARP_SHAPES = {
    # Up and down in six sixteenths, against the four of the beat; every bar starts it afresh.
    "wave": "0 1 2 3 2 1 0 1 2 3 2 1 0 1 2 3",
    # Eighths, for the entry.
    "eighths": "0 . 1 . 2 . 3 . 2 . 1 . 0 . 2 .",
    # Rising in threes.
    "threes": "0 1 2 0 1 2 0 1 2 0 1 2 0 1 3 2",
    # Up, then up from the second note, twice a bar.
    "climb": "0 1 2 3 1 2 3 2 0 1 2 3 1 2 3 2",
}


def arp(chord, shape="wave"):
    notes = VOICINGS[chord]
    return " ".join(t if t == "." else notes[int(t)] for t in ARP_SHAPES[shape].split())


def crash_in(bar):
    """The bar with a crash on its first beat: four rows for the cymbal to ring."""
    return " ".join(["X", ".", ".", "."] + bar.split()[4:])


def roll(rows, first, last, every=1):
    """A snare roll with a crescendo: one hit every `every` rows, its volume rising from
    `first` to `last` in even steps, so that the level climbs instead of jumping."""
    hits = rows // every
    tokens = []
    for i in range(hits):
        volume = round(first + (last - first) * i / max(1, hits - 1))
        tokens += [f"S/C{volume:02X}"] + ["."] * (every - 1)
    return " ".join(tokens)


def with_effect(bar, row, effect):
    """The bar with an effect added to row `row` (0..15)."""
    tokens = bar.split()
    tokens[row] = f"{tokens[row]}/{effect}"
    return " ".join(tokens)


PROGRESSION_A1 = ("Am", "F", "C", "G")
PROGRESSION_A2 = ("Am", "F", "G", "E")
PROGRESSION_B1 = ("F", "G", "Em", "Am")
PROGRESSION_B2 = ("F", "G", "E", "E")
PROGRESSION_BREAK = ("Am", "F", "Dm", "E")

EMPTY = ". . . . . . . . . . . . . . . ."

BARS = {
    # Drums. K kick, S snare, s ghost snare, h hat, o open hat, X crash, T M L toms.
    "four": "K . . . K . . . K . . . K . . .",
    "four end": "K . . . K . . . K . . . K . K K",
    "backbeat": "K . . . S . . . K . . . S . . .",
    "backbeat end": "K . . . S . . . K . . K S . S S",
    "offbeat hats": ". . o . . . o . . . o . . . o .",
    "hats": "h h o h h h o h h h o h h h o h",
    "hats end": "h h o h h h o h h h o h o . o .",
    "beat": "K . h . S . h . K . h K S . h .",
    "beat ghost": "K . h . S . h s K . h K S . h s",
    "beat fill": "K . h . S . h . K . S . S S S S",
    "beat push": "K . h . S . h K . K h . S . h h",
    "beat push end": "K . h . S . h K . K h . S S T M",
    "break hats": ". . h . . . h . . . h . . . h h",
    "build kick": "K . h . K . h . K . h . K . h h",
    "build kick end": "K . h . K . h . K . h . K K K K",
    "toms": "K . T . T . M . M . L . S S S S",
}

# Lead melody (32-byte cycle: A-2 is A4).
LEAD = {
    # Theme A: Am F C G | Am F G E
    "a1": "E-3 . . . . . D-3 . C-3 . . . D-3 . E-3 .",
    "a2": "F-3 . . . E-3 . C-3 . . . . . A-2 . . .",
    "a3": "G-3 . . . . . E-3 . C-3 . . . E-3 . G-3 .",
    "a4": "D-3 . . . . . . . . . ./204 ./204 r . B-2 C-3",
    "a5": "E-3 . . . . . D-3 . C-3 . . . D-3 . E-3 .",
    "a6": "A-3 . . . G-3 . F-3 . E-3 . . . C-3 . . .",
    "a7": "D-3 . . E-3 . . F-3 . G-3 . . . F-3 . D-3 .",
    "a8": "E-3 . . . . . . . . . . . ./204 ./204 r .",
    # The ending of the second A'' that leads into B.
    "a8b": "E-3 . . . . . . . B-2 . . . G#2 . B-2 .",
    # Theme B: F G Em Am | F G E E
    "b1": "C-3/C38 . . . A-2 . C-3 . F-3 . . . E-3 . . .",
    "b2": "D-3 . . . B-2 . D-3 . G-3 . . . F-3 . E-3 .",
    "b3": "E-3 . . . . . . . B-2 . . . E-3 . G-3 .",
    "b4": "A-3/C38 . . . r . A-3 . A-3 . . . G-3 . E-3 .",
    "b5": "C-3/C38 . . . A-2 . C-3 . F-3 . . . A-3 . . .",
    "b6": "G-3 . . . F-3 . E-3 . D-3 . . . B-2 . D-3 .",
    "b7": "E-3 . . . . . . . G#3 . . . B-3 . . .",
    "b8": "B-3 . . . . . . . ./204 ./204 ./204 ./204 x . . .",
    # Break: a slow line over Am F Dm E.
    "s1": "E-3 . . . . . . . . . . . D-3 . C-3 .",
    "s2": "C-3 . . . . . . . A-2 . . . . . . .",
    "s3": "D-3 . . . . . . . F-3 . . . E-3 . D-3 .",
    "s4": "B-2 . . . . . . . G#2 . . . ./203 ./203 r .",
    # Return: theme A with a busier rhythm.
    "ra1": "E-3/C38 . . E-3 . . D-3 . C-3 . . D-3 . . E-3 G-3",
    "ra2": "A-3 . . G-3 . . F-3 . E-3 . . C-3 . . A-2 .",
    "ra3": "G-3/C38 . . G-3 . . E-3 . C-3 . . E-3 . . G-3 A-3",
    "ra4": "B-3 . . . A-3 . G-3 . D-3 . . . ./204 ./204 B-2 C-3",
    "ra5": "E-3/C38 . . E-3 . . D-3 . C-3 . . D-3 . . E-3 G-3",
    "ra6": "A-3 . . . B-3 . A-3 . G-3 . F-3 . E-3 . C-3 .",
    "ra7": "D-3 . . E-3 . . F-3 . G-3 . A-3 . B-3 . G-3 .",
    "ra8": "G#3 . . . . . . . B-3 . . . ./204 ./204 r .",
    "ra8b": "E-3 . . . . . . . B-2 . . . G#2 . B-2 .",
    # Outro: the last phrase comes to rest on A.
    "o1": "E-3 . . . . . D-3 . C-3 . . . D-3 . E-3 .",
    "o2": "C-3 . . . . . . . A-2 . . . . . . .",
    "o3": "B-2 . . . C-3 . D-3 . E-3 . . . D-3 . . .",
    "o4": "E-3 . . . . . . . . . . . ./204 ./204 r .",
}
BARS.update(LEAD)


def bars(fn, chords, *args):
    return [fn(c, *args) for c in chords]


def pattern(drums, bass, chords, lead):
    """Four lines: each (instrument, list of bars or token strings)."""
    return {"channels": [(None, drums), ("bass", bass), ("pluck", chords), ("lead", lead)]}


A1, A2, B1, B2, BR = (PROGRESSION_A1, PROGRESSION_A2, PROGRESSION_B1, PROGRESSION_B2,
                      PROGRESSION_BREAK)

PATTERNS = {
    # Intro. Row 1 sets the tempo (132) and the speed (6) every time the song starts.
    "intro1": pattern(
        [with_effect(BARS["four"], 0, "F84"), "four", "four", "four end"],
        [with_effect(pulse("Am"), 0, "F06"), pulse("F"), pulse("C"), pulse("G")],
        ["r " + ". " * 15, EMPTY, EMPTY, EMPTY],
        ["X" + " ." * 15, "offbeat hats", "offbeat hats", "offbeat hats"]),
    "intro2": pattern(
        ["backbeat", "backbeat", "backbeat", "backbeat end"],
        bars(drive, A2),
        [EMPTY, EMPTY, EMPTY, EMPTY],
        ["hats", "hats", "hats", "hats end"]),
    "intro3": pattern(
        ["backbeat", "backbeat", "backbeat", "backbeat"],
        bars(drive, A1),
        bars(arp, A1, "eighths"),
        ["hats", "hats", "hats", "hats"]),
    "intro4": pattern(
        ["backbeat", "backbeat", "backbeat", "backbeat end"],
        bars(drive, A2),
        bars(arp, ("Am", "F", "G"), "wave") + [arp("E", "threes")],
        ["hats", "hats", "hats", "hats end"]),
    # Theme A: the lead enters with a crash on channel 3.
    "themeA1": pattern(
        ["beat", "beat", "beat", "beat"],
        bars(drive, A1),
        [crash_in(arp("Am"))] + bars(arp, A1[1:]),
        ["a1", "a2", "a3", "a4"]),
    "themeA2": pattern(
        ["beat", "beat", "beat", "beat fill"],
        bars(drive, A2),
        bars(arp, A2),
        ["a5", "a6", "a7", "a8"]),
    "themeA3": pattern(
        ["beat ghost", "beat ghost", "beat ghost", "beat fill"],
        bars(drive, A2),
        bars(arp, A2[:3]) + [arp("E", "threes")],
        ["a5", "a6", "a7", "a8b"]),
    # Theme B: octave bass, pushed beat.
    "themeB1": pattern(
        ["beat push", "beat push", "beat push", "beat push"],
        bars(octaves, B1),
        [crash_in(arp("F", "climb"))] + bars(arp, B1[1:], "climb"),
        ["b1", "b2", "b3", "b4"]),
    "themeB2": pattern(
        ["beat push", "beat push", "beat push", "beat fill"],
        bars(octaves, B2[:3]) + ["E-1 . E-2 . E-1 . E-2 . E-1 . E-2 . E-1 ./10C ./10C ."],
        bars(arp, B2[:3], "climb") + ["G#2 B-2 E-3 G#3 E-3 B-2 G#2 B-2 E-3 G#3 E-3 B-2 . . . ."],
        ["b5", "b6", "b7", "b8"]),
    # Break: pads swell in; the crash rings out over them.
    "break1": pattern(
        ["X " + ". " * 15, EMPTY, EMPTY, EMPTY],
        bars(held, BR),
        ["A-1~pad-minor" + " ." * 15, "F-1~pad-major" + " ." * 15,
         "D-1~pad-minor" + " ." * 15, "E-1~pad-major" + " ." * 15],
        ["r " + ". " * 15, EMPTY, EMPTY, EMPTY]),
    "break2": pattern(
        ["break hats", "break hats", "break hats", "break hats"],
        bars(pulse, BR),
        ["A-1~pad-minor/90A" + " ." * 15, "F-1~pad-major/90A" + " ." * 15,
         "D-1~pad-minor/90A" + " ." * 15,
         "E-1~pad-major/90A" + " ." * 15],
        ["s1", "s2", "s3", "s4"]),
    # The build: four on the floor, the arpeggio back, and a sweep rising over two bars.
    "break3": pattern(
        ["build kick", "build kick", "build kick", "build kick end"],
        bars(octaves, A2),
        bars(arp, A2[:3], "threes") + [arp("E", "climb")],
        [EMPTY, EMPTY, "C-1~sweep" + " ./104" * 15, "./104 " * 16]),
    # One bar of drums, then a bar of 32nd notes at speed 3 (32 rows), ending with D.
    "fill": {"channels": [
        (None, ["K . h . S . h . K . h K S . S S",
                roll(16, 0x30, 0x38, 2) + " " + roll(16, 0x39, 0x40)]),
        ("bass", ["E-1 . E-2 . E-1 . E-2 . E-1 . E-2 . E-1 . E-2 .",
                  "E-1/F03 . . . . . . . E-1 . . . . . . . E-1 . . . . . . . E-1 . E-1 . E-2 . E-2 ./D00"]),
        ("pluck", [arp("E", "climb"),
                   "G#2 B-2 E-3 G#3 E-3 B-2 G#2 B-2 E-3 G#3 E-3 B-2 G#2 B-2 E-3 G#3 "
                   "B-2 E-3 G#3 B-3 G#3 E-3 B-2 E-3 G#3 B-3 G#3 E-3 r . . ."]),
        (None, ["./104 " * 16, "./102 " * 32]),
    ]},
    # Return: the themes again, fuller.
    "returnA1": pattern(
        [with_effect(BARS["beat ghost"], 0, "F06"), "beat ghost", "beat ghost", "beat ghost"],
        bars(drive, A1),
        [crash_in(arp("Am", "climb"))] + bars(arp, A1[1:], "climb"),
        ["ra1", "ra2", "ra3", "ra4"]),
    "returnA2": pattern(
        ["beat ghost", "beat ghost", "beat ghost", "beat fill"],
        bars(drive, A2),
        bars(arp, A2, "climb"),
        ["ra5", "ra6", "ra7", "ra8"]),
    "returnA3": pattern(
        ["beat ghost", "beat ghost", "beat ghost", "beat fill"],
        bars(drive, A2),
        bars(arp, A2[:3], "climb") + [arp("E", "threes")],
        ["ra5", "ra6", "ra7", "ra8b"]),
    "returnB1": pattern(
        ["beat push", "beat push", "beat push", "beat push"],
        bars(octaves, B1),
        [crash_in(arp("F", "wave"))] + bars(arp, B1[1:], "wave"),
        ["b1", "b2", "b3", "b4"]),
    "returnB2": pattern(
        ["beat push", "beat push", "beat push", "beat push end"],
        bars(octaves, B2[:3]) + ["E-1 . E-2 . E-1 . E-2 . E-1 . E-2 . E-1 ./10C ./10C ."],
        bars(arp, B2[:3], "wave") + [arp("E", "threes")],
        ["b5", "b6", "b7", "E-3 . . . . . . . B-2 . . . G#2 . B-2 ."]),
    # Outro: the last phrase, a tom fill, and back to the start.
    "outro": pattern(
        ["beat ghost", "beat", "beat", with_effect(BARS["toms"], 15, "B00")],
        bars(drive, A1[:2]) + [drive("G"), "E-1 . . E-1 . . E-2 . E-1 . . . x . . ."],
        [crash_in(arp("Am"))] + [arp("F"), arp("G"), arp("E", "threes")],
        ["o1", "o2", "o3", "o4"]),
}

ORDER = [
    "intro1", "intro2", "intro3", "intro4",
    "themeA1", "themeA2", "themeA1", "themeA3", "themeB1", "themeB2",
    "break1", "break2", "break3", "fill",
    "returnA1", "returnA2", "returnB1", "returnB2", "returnA1", "returnA3",
    "outro",
]
