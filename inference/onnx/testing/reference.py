"""Reference implementations in numpy, written from the published descriptions of Kaldi's
filter-bank features, NeMo's mel spectrogram, the ONNX operators the test models use, and greedy
RNN-T / TDT decoding. They share nothing with the C++ code they check."""

import numpy as np


# --- Kaldi filter banks (compute-fbank-feats, dither 0, use-energy false) ---------------------

def kaldi_mel(f):
    return 1127.0 * np.log(1.0 + f / 700.0)


def kaldi_fbank(x, sample_rate=16000, num_bins=80, frame_ms=25.0, shift_ms=10.0, low=20.0, high=-400.0,
                preemph=0.97, snip_edges=False):
    x = np.asarray(x, dtype=np.float64)
    n = len(x)
    length = int(round(sample_rate * frame_ms / 1000))
    shift = int(round(sample_rate * shift_ms / 1000))
    padded = 1 << (length - 1).bit_length()
    if snip_edges:
        frames = 0 if n < length else 1 + (n - length) // shift
    else:
        frames = (n + shift // 2) // shift
    nyquist = sample_rate / 2
    high = nyquist + high if high <= 0 else high
    mel_low, mel_high = kaldi_mel(low), kaldi_mel(high)
    delta = (mel_high - mel_low) / (num_bins + 1)
    fft_mels = kaldi_mel(np.arange(padded // 2) * sample_rate / padded)
    banks = np.zeros((num_bins, padded // 2 + 1))
    for b in range(num_bins):
        left, center, right = mel_low + b * delta, mel_low + (b + 1) * delta, mel_low + (b + 2) * delta
        up = (fft_mels - left) / (center - left)
        down = (right - fft_mels) / (right - center)
        w = np.where(fft_mels <= center, up, down)
        w[(fft_mels <= left) | (fft_mels >= right)] = 0.0
        banks[b, :padded // 2] = w
    window = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(length) / (length - 1))) ** 0.85
    out = np.zeros((frames, num_bins))
    for f in range(frames):
        start = f * shift if snip_edges else f * shift + shift // 2 - length // 2
        idx = np.arange(start, start + length)
        # reflect around the ends: -1 -> 0, n -> n - 1
        for _ in range(4):
            idx = np.where(idx < 0, -idx - 1, idx)
            idx = np.where(idx >= n, 2 * n - 1 - idx, idx)
        w = x[idx].copy()
        w -= w.mean()
        w[1:] = w[1:] - preemph * w[:-1]
        w[0] -= preemph * w[0]
        w *= window
        spec = np.abs(np.fft.rfft(w, padded)) ** 2
        out[f] = np.log(np.maximum(banks @ spec, np.finfo(np.float32).eps))
    return out


# --- NeMo mel spectrogram (AudioToMelSpectrogramPreprocessor, inference) --------------------

def slaney_hz_to_mel(f):
    f = np.asarray(f, dtype=np.float64)
    lin = f / (200.0 / 3)
    log = 15.0 + np.log(np.maximum(f, 1e-10) / 1000.0) / (np.log(6.4) / 27.0)
    return np.where(f >= 1000.0, log, lin)


def slaney_mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    lin = m * (200.0 / 3)
    log = 1000.0 * np.exp((np.log(6.4) / 27.0) * (m - 15.0))
    return np.where(m >= 15.0, log, lin)


def librosa_mel(sr, n_fft, n_mels, fmin=0.0, fmax=None):
    """librosa.filters.mel(htk=False, norm='slaney')."""
    fmax = sr / 2 if fmax is None else fmax
    fftfreqs = np.linspace(0, sr / 2, 1 + n_fft // 2)
    mel_f = slaney_mel_to_hz(np.linspace(slaney_hz_to_mel(fmin), slaney_hz_to_mel(fmax), n_mels + 2))
    fdiff = np.diff(mel_f)
    ramps = mel_f[:, None] - fftfreqs[None, :]
    weights = np.zeros((n_mels, len(fftfreqs)))
    for i in range(n_mels):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (mel_f[2:n_mels + 2] - mel_f[:n_mels]))[:, None]
    return weights


def nemo_features(x, n_mels=128, normalize="per_feature", sr=16000, n_fft=512, win=400, hop=160, preemph=0.97):
    x = np.asarray(x, dtype=np.float64)
    x = np.concatenate([x[:1], x[1:] - preemph * x[:-1]])
    # torch.stft(center=True, pad_mode="constant") with a symmetric Hann window padded to n_fft
    window = np.zeros(n_fft)
    left = (n_fft - win) // 2
    window[left:left + win] = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(win) / (win - 1))
    padded = np.concatenate([np.zeros(n_fft // 2), x, np.zeros(n_fft // 2)])
    # the valid frames: the centred transform's last frame reaches past the signal
    frames = len(x) // hop
    spec = np.stack([np.abs(np.fft.rfft(padded[t * hop:t * hop + n_fft] * window)) ** 2 for t in range(frames)])
    mel = np.log(spec @ librosa_mel(sr, n_fft, n_mels).T + 2.0 ** -24)  # [frames, n_mels]
    if normalize == "per_feature":
        mean = mel.mean(axis=0)
        std = mel.std(axis=0, ddof=1) if frames > 1 else np.zeros(n_mels)
        mel = (mel - mean) / (std + 1e-5)
    elif normalize == "all_features":
        mel = (mel - mel.mean()) / (mel.std(ddof=1) + 1e-5)
    return mel


# --- ONNX operators used by the test models -------------------------------------------------

def sigmoid(v):
    return 1.0 / (1.0 + np.exp(-v))


def dynamic_quantize_linear(x):
    """ONNX DynamicQuantizeLinear, in float32 as the operator specifies."""
    x = x.astype(np.float32)
    x_min = np.float32(min(0.0, float(x.min())))
    x_max = np.float32(max(0.0, float(x.max())))
    scale = np.float32((x_max - x_min) / np.float32(255))
    zero_point = np.clip(np.round(np.float32(0) - x_min / scale), 0, 255)
    q = np.clip(np.round(x / scale) + zero_point, 0, 255)
    return q.astype(np.int32), scale, int(zero_point)


def lstm_step(x, h, c, W, R, B):
    """ONNX LSTM, one direction, one time step; gate order i, o, f, c."""
    hidden = h.shape[-1]
    gates = x @ W.T + h @ R.T + B[:4 * hidden] + B[4 * hidden:]
    i, o, f, g = (gates[k * hidden:(k + 1) * hidden] for k in range(4))
    c = sigmoid(f) * c + sigmoid(i) * np.tanh(g)
    h = sigmoid(o) * np.tanh(c)
    return h, c


# --- Greedy transducer decoding (Graves' RNN-T; TDT as in Xu et al., 2023) ------------------

def greedy_decode(encoded, predictor, joiner, blank, vocab, max_symbols=10):
    """encoded: [frames, dim]. predictor(token, state) -> (output, state); joiner(frame, out) ->
    scores of the vocabulary (blank included), followed for TDT by scores of durations 0, 1, 2...
    Returns the emitted tokens and the frame of each."""
    out, state = predictor(blank, None)
    tokens, frames = [], []
    t, emitted = 0, 0
    while t < len(encoded):
        scores = joiner(encoded[t], out)
        k = int(np.argmax(scores[:vocab]))
        if len(scores) > vocab:
            duration = int(np.argmax(scores[vocab:]))
        else:
            duration = 1 if k == blank else 0
        if k != blank:
            tokens.append(k)
            frames.append(t)
            out, state = predictor(k, state)
            emitted += 1
        if duration == 0 and (k == blank or emitted >= max_symbols):
            duration = 1
        if duration > 0:
            t += duration
            emitted = 0
    return tokens, frames


def sentencepiece_text(pieces):
    """SentencePiece detokenisation: control pieces dropped, U+2581 becomes a space."""
    text = "".join(p for p in pieces if not (len(p) >= 3 and p.startswith("<") and p.endswith(">")))
    return text.replace("\u2581", " ").strip(" ")
