"""The phone/room cue of a raw 16-bit little-endian file at 48 kHz, computed with numpy's real
transform: the energy above 8 kHz over the energy above 100 Hz. Prints the share.

usage: hf_share_reference.py SAMPLES_FILE
"""
import sys

import numpy as np

x = np.fromfile(sys.argv[1], dtype="<i2").astype(np.float64)
power = np.abs(np.fft.rfft(x)) ** 2
freq = np.arange(len(power)) * 48000.0 / len(x)
print(repr(power[freq > 8000].sum() / (power[freq > 100].sum() + 1e-9)))
