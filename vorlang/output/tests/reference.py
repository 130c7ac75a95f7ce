#!/usr/bin/python3
"""An independent numpy reading of the clip search and the echo score, for the differential tests
(make_references.py calls it when the tests are built)."""
import numpy as np


def align(seg, x, L, lo, t, stream_gain, final):
    """The verdict on clip x (float32) searched in seg (the stream from position lo on), its first
    L samples compared; t is where the clip was played, stream_gain the gain known before."""
    seg = np.asarray(seg, dtype=np.float64)
    x = np.asarray(x, dtype=np.float32).astype(np.float64)
    ref = x[:L]
    eref = float(ref @ ref)
    if len(seg) < L or eref < 1000.0 * L or not seg.any():
        return {"mode": "absent" if final else ""}
    nfft = 1 << int(np.ceil(np.log2(len(seg) + L)))
    rf = np.fft.rfft(ref, nfft)
    g = np.fft.rfft(seg, nfft) * np.conj(rf)
    band = np.abs(rf) > 0.001 * np.abs(rf).max()
    w = np.where(band, g / (np.abs(g) + 1e-06 * np.abs(g).max()), 0)
    phat = np.fft.irfft(w, nfft)[: len(seg) - L + 1]
    k = int(np.argmax(phat))
    mid = float(np.median(phat))
    spread = 1.4826 * float(np.median(np.abs(phat - mid)))
    spike = (phat[k] - mid) / spread if spread > 0 else 0.0
    part = seg[k:k + L]
    whole = seg[k:]
    m = min(len(whole), len(x))
    whole, xs = whole[:m], x[:m]
    dot = float(whole @ xs)
    best = dot / np.sqrt(max(float(whole @ whole), 1e-4 * float(xs @ xs)) * float(xs @ xs))
    gain = dot / float(xs @ xs)
    level = stream_gain is not None and best > 0.03 and 0.7 < gain / stream_gain < 1.3
    if (spike >= 12 and best >= 0.15) or (spike >= 20 and level):
        r_gain = gain
        new_stream_gain = stream_gain
        if best >= 0.9:
            new_stream_gain = gain
        elif stream_gain is not None and abs(gain / stream_gain - 1) < 0.5:
            r_gain = stream_gain
        B = 1440
        n = L // B
        own = r_gain * ref
        res = part - own
        mine = np.array([float(own[j * B:(j + 1) * B] @ own[j * B:(j + 1) * B]) for j in range(n)])
        left = np.array([float(res[j * B:(j + 1) * B] @ res[j * B:(j + 1) * B]) for j in range(n)])
        loud = mine > 0.1 * mine.mean() if n else np.zeros(0, bool)
        leak = float((left[loud] / mine[loud]).min()) if loud.any() else 1.0
        return {"mode": "subtract", "at": lo + k, "gain": r_gain, "leak": leak, "lag": lo + k - t,
                "stream_gain": new_stream_gain}
    return {"mode": "absent" if final else ""}


def echo(mic, far_all, stamps, start):
    """The share of the microphone's loud stretches (int16, from time start) that echo the far
    side: far_all (int16) in blocks given as (time, samples) in stamps."""
    if len(mic) < 4800:
        return {"score": 0.0}
    end = start + len(mic) / 16000
    blocks, at = [], 0
    for t, n in stamps:
        if start - 0.6 <= t <= end + 0.25:
            blocks.append(far_all[at:at + n])
        at += n
    if not blocks:
        return {"score": 0.0}
    b = np.concatenate(blocks).astype(np.float64)
    if len(b) <= len(mic):
        return {"score": 0.0}
    a = np.diff(mic.astype(np.float64), prepend=mic[0])
    b = np.diff(b, prepend=b[0])
    L = len(a)
    ea = float(a @ a)
    if ea <= 0:
        return {"score": 0.0}
    nfft = 1 << int(np.ceil(np.log2(len(b) + L)))
    c = np.fft.irfft(np.fft.rfft(b, nfft) * np.conj(np.fft.rfft(a, nfft)), nfft)[: len(b) - L + 1]
    s = np.concatenate([[0.0], np.cumsum(b * b)])
    e = np.maximum(s[L:L + len(c)] - s[:len(c)], 0)
    k = int(np.argmax(np.abs(c) / np.sqrt(np.maximum(e, 1e-4 * ea) * ea)))
    half = 8000
    loud = [float(np.sqrt(np.mean(mic[j:j + half].astype(np.float64) ** 2))) for j in range(0, L, half)]
    hits = []
    for p, j in enumerate(range(0, L, half)):
        x = a[j:j + half]
        y = b[k + j:k + j + len(x)]
        if len(x) < half // 2 or loud[p] < 0.25 * max(loud):
            continue
        hits.append(abs(float(x @ y)) / np.sqrt(float(x @ x) * float(y @ y) + 1e-9) >= 0.3)
    return {"score": float(np.mean(hits)) if hits else 0.0}

