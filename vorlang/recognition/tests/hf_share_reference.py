#!/usr/bin/python3
"""Writes the phone/room cue's differential cases when the tests are built: noise shaped by a
one-pole filter (so both bands hold energy), at lengths with small factors, as raw 16-bit
little-endian files at 48 kHz, and each one's cue computed with numpy's real transform: the energy
above 8 kHz over the energy above 100 Hz.

usage: hf_share_reference.py OUT_DIR   (writes OUT_DIR/N.raw and OUT_DIR/cases.json:
                                        [{"file": "N.raw", "share": float}, ...])
"""
import json
import os
import sys

import numpy as np

LENGTHS = [9600, 14400, 72000]


def share(x):
    x = x.astype(np.float64)
    power = np.abs(np.fft.rfft(x)) ** 2
    freq = np.arange(len(power)) * 48000.0 / len(x)
    return float(power[freq > 8000].sum() / (power[freq > 100].sum() + 1e-9))


def shaped_noise(n, rng):
    white = rng.normal(0.0, 2000.0, n)
    x = np.empty(n)
    state = 0.0
    for i in range(n):
        state = 0.7 * state + white[i]
        x[i] = state
    return np.clip(np.round(x), -32768, 32767).astype("<i2")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(9)
    cases = []
    for i, n in enumerate(LENGTHS):
        x = shaped_noise(n, rng)
        x.tofile(os.path.join(out, "%d.raw" % i))
        cases.append({"file": "%d.raw" % i, "share": share(x)})
    with open(os.path.join(out, "cases.json"), "w") as f:
        json.dump(cases, f)


if __name__ == "__main__":
    main()
