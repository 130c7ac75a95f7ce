#!/usr/bin/python3
"""Writes the differential tests' cases and reference.py's answers to them, once, when the tests
are built: the signals as raw files, the settings and answers as JSON.

usage: make_references.py OUT_DIR

OUT_DIR/clip_search.json   {"cases": [{"name", "L", "lo", "hi", "t", "final", "want"}, ...]}
OUT_DIR/clip_search/N.x.f32, N.stream.f32
    case N's clip and the stream heard after it (float32). Positions count from the stream's first
    sample; a negative "lo" is a search that starts before anything kept. "want" is the verdict,
    the gain known before each case being the one the cases before it left.
OUT_DIR/echo_score.json    {"trials": [{"start", "want"}, ...]}
OUT_DIR/echo_score/N.mic.i16, N.far.i16
    trial N's microphone (16 kHz from "start" seconds) and the far side, sent in blocks of 480
    samples, the block at sample i stamped 50 + i / 16000 seconds.
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference  # noqa: E402

# name, clip length, where its echo starts (None: not in the stream), echo gain, taps of the
# loudspeaker's moving average, noise RMS, searched span [lo, hi), final search
CLIP_CASES = [
    ("clean echo", 30000, 40000, 0.6, 1, 20, 30000, 110000, True),
    ("second clip, gain known", 30000, 60000, 0.55, 1, 20, 50000, 100000, False),
    ("muffled and noisy", 40000, 50000, 0.5, 6, 300, 40000, 130000, True),
    ("under 30 ms", 1000, 20000, 0.8, 1, 10, 15000, 30000, True),
    ("search starts before the history", 30000, 30000, 0.6, 1, 20, -500000, 90000, True),
    ("not there, final", 30000, None, 0.0, 1, 500, 20000, 100000, True),
    ("not there, narrow", 30000, None, 0.0, 1, 500, 20000, 100000, False),
]
STREAM_SAMPLES = 133 * 1440  # just under the four seconds the search keeps
ECHO_TRIALS = 12


def noise(n, rms, rng):
    return rng.normal(0.0, rms, n).astype(np.float32)


def muffled(x, taps):
    """A moving average over `taps` samples: a crude loudspeaker."""
    return np.convolve(x.astype(np.float64), np.full(taps, 1.0 / taps))[: len(x)]


def clip_search(out):
    os.makedirs(os.path.join(out, "clip_search"), exist_ok=True)
    rng = np.random.default_rng(10)
    stream_gain = None
    cases = []
    for i, (name, clip_n, echo_at, echo_gain, taps, noise_rms, lo, hi, final) in enumerate(CLIP_CASES):
        x = noise(clip_n, 3000, rng)
        stream = noise(STREAM_SAMPLES, noise_rms, rng)
        if echo_at is not None:
            heard = muffled(x, taps)[: STREAM_SAMPLES - echo_at]
            stream[echo_at:echo_at + len(heard)] += (heard * echo_gain).astype(np.float32)
        t = (echo_at if echo_at is not None else 40000) - 250
        L = min(clip_n, 19200)
        start = max(lo, 0)
        want = reference.align(stream[start:hi], x, L, start, t, stream_gain, final)
        if want["mode"] == "subtract":
            stream_gain = want["stream_gain"]
        x.tofile(os.path.join(out, "clip_search", "%d.x.f32" % i))
        stream.tofile(os.path.join(out, "clip_search", "%d.stream.f32" % i))
        cases.append({"name": name, "L": L, "lo": lo, "hi": hi, "t": t, "final": final, "want": want})
    with open(os.path.join(out, "clip_search.json"), "w") as f:
        json.dump({"cases": cases}, f)


def echo_score(out):
    os.makedirs(os.path.join(out, "echo_score"), exist_ok=True)
    rng = np.random.default_rng(100)
    trials = []
    for i in range(ECHO_TRIALS):
        far_n = 480 * int(60 + rng.integers(60))
        far = muffled(noise(far_n, 2000, rng), int(1 + rng.integers(4)))
        mic_n = int(4000 + rng.integers(24000))
        delay = int(rng.integers(far_n - min(far_n - 1, mic_n)))
        mix = int(rng.integers(3)) / 2.0  # 0: unrelated, 0.5 and 1: an echo
        other = noise(mic_n, 1500, rng).astype(np.float64)
        echo = np.zeros(mic_n)
        m = min(mic_n, far_n - delay)
        echo[:m] = far[delay:delay + m]
        later = np.arange(mic_n) > mic_n // 2
        mic = mix * echo * 0.5 + (1 - mix) * other + np.where(later, other * 0.3, 0.0)
        mic = np.clip(mic, -32768, 32767).astype(np.int16)
        far_all = np.clip(far, -32768, 32767).astype(np.int16)
        start = 50.0 + delay / 16000 + (int(rng.integers(3)) - 1) * 0.2
        stamps = [(50.0 + j / 16000, 480) for j in range(0, far_n, 480)]
        mic.tofile(os.path.join(out, "echo_score", "%d.mic.i16" % i))
        far_all.tofile(os.path.join(out, "echo_score", "%d.far.i16" % i))
        trials.append({"start": start, "mix": mix, "want": reference.echo(mic, far_all, stamps, start)["score"]})
    with open(os.path.join(out, "echo_score.json"), "w") as f:
        json.dump({"trials": trials}, f)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    clip_search(sys.argv[1])
    echo_score(sys.argv[1])


if __name__ == "__main__":
    main()
