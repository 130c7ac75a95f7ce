#!/usr/bin/python3
"""Reference translation for the tests: a Marian transformer (post-norm, sinusoidal positions,
tied embeddings, decoder starting from a zero embedding) and beam search, in numpy, read straight
from the archive's .npz and YAML vocabulary.

The matrix products of linear layers are 8-bit: weights and inputs are rounded to int8 in blocks
of 32 values along the input dimension, one float16 scale per block (max |x| / 127).

Beam search: the first step expands one hypothesis; each step takes the 2*beam best continuations
of all hypotheses; among the first `beam` of them, one that ends with </s> (or reaches the length
limit) is a finished hypothesis and is replaced by the next best continuation that does not end;
a sentence is done when `beam` hypotheses are finished. </s> is not allowed as the first token.
The score of a finished hypothesis is its summed log-probability divided by its length (without </s>).

With "exact": true every product is float64 instead (no 8-bit rounding): the model as trained.

stdin: {"archive": DIR, "sources": [[token, ...], ...], "beam": N, "max_length": N, "exact": bool}
stdout: [{"tokens": [...], "score": float, "candidates": [{"tokens": [...], "score": float}, ...]}, ...]
(the candidates: every hypothesis the search finished, the best among them; with "ours": [[token,
...], ...] also "ours_score", the score of each given output)
"""
import json
import os
import sys

import numpy as np
import yaml

EPS = 1e-6


def q8_blocks(x):
    """Rounds the last axis of x to int8 blocks of 32 (float16 scales); returns the dequantised values."""
    shape = x.shape
    b = x.reshape(-1, shape[-1] // 32, 32).astype(np.float32)
    amax = np.abs(b).max(axis=-1, keepdims=True)
    d = amax / 127.0
    with np.errstate(divide="ignore", invalid="ignore"):
        inv = np.where(amax > 0, 127.0 / amax, 0.0).astype(np.float32)
    q = np.clip(np.round(b * inv), -127, 127)
    return (q * d.astype(np.float16).astype(np.float64)).reshape(shape)


class Model:
    def __init__(self, archive, exact=False):
        self.q8 = (lambda x: x.astype(np.float64)) if exact else q8_blocks
        with open(os.path.join(archive, "decoder.yml"), encoding="utf-8") as f:
            dec = yaml.safe_load(f)
        w = np.load(os.path.join(archive, dec["models"][0]))
        self.w = {k: w[k] for k in w.files}
        cfg = yaml.safe_load(self.w["special:model.yml"][:-1].tobytes())
        self.dim = cfg["dim-emb"]
        self.heads = cfg["transformer-heads"]
        self.enc_depth = cfg["enc-depth"]
        self.dec_depth = cfg["dec-depth"]
        self.act = cfg["transformer-ffn-activation"]
        self.emb_norm = "n" in cfg.get("transformer-postprocess-emb", "d")
        self.src_vocab = self.read_vocab(os.path.join(archive, dec["vocabs"][0]))
        self.tgt_vocab = self.read_vocab(os.path.join(archive, dec["vocabs"][-1]))
        self.src_ids = {t: i for i, t in enumerate(self.src_vocab)}
        shared = self.w.get("Wemb")
        self.src_emb = self.w.get("encoder_Wemb", shared)
        self.tgt_emb = self.w.get("decoder_Wemb", shared)
        self.src_emb_q = self.q8(self.src_emb)
        self.tgt_emb_q = self.q8(self.tgt_emb)
        out_w = self.w.get("decoder_ff_logit_out_W")
        self.out_w = self.q8(out_w.T) if out_w is not None else self.tgt_emb_q  # [vocab, dim]
        self.out_b = self.w["decoder_ff_logit_out_b"].reshape(-1).astype(np.float64)
        half = self.dim // 2
        pos = np.arange(2048)[:, None]
        angle = pos / np.power(10000.0, 2 * np.arange(half)[None, :] / self.dim)
        self.pos = np.concatenate([np.sin(angle), np.cos(angle)], axis=1)
        self.qcache = {}

    @staticmethod
    def read_vocab(path):
        items = []
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\r\n")
                if not line:
                    continue
                token, idx = line.rsplit(":", 1)
                if token.startswith('"') and token.endswith('"'):
                    token = json.loads(token)
                items.append((int(idx), token))
        return [t for _, t in sorted(items)]

    def linear(self, x, name, suffix):
        key = name + "_W" + suffix
        if key not in self.qcache:
            self.qcache[key] = self.q8(self.w[key].T)  # [out, in], blocks along in
        return self.q8(x) @ self.qcache[key].T + self.w[name + "_b" + suffix].reshape(-1)

    def norm(self, x, name):
        g = self.w.get(name + "_ln_scale_pre", self.w.get(name + "_ln_scale")).reshape(-1)
        b = self.w.get(name + "_ln_bias_pre", self.w.get(name + "_ln_bias")).reshape(-1)
        mu = x.mean(-1, keepdims=True)
        var = ((x - mu) ** 2).mean(-1, keepdims=True)
        return (x - mu) / np.sqrt(var + EPS) * g + b

    def heads_split(self, x):
        n = x.shape[0]
        return x.reshape(n, self.heads, -1).transpose(1, 0, 2)  # [heads, n, dh]

    def attention(self, name, q_in, kv_in=None, k=None, v=None):
        q = self.heads_split(self.linear(q_in, name, "q"))
        if k is None:
            k = self.heads_split(self.linear(kv_in, name, "k"))
            v = self.heads_split(self.linear(kv_in, name, "v"))
        s = q @ k.transpose(0, 2, 1) / np.sqrt(q.shape[-1])
        s = np.exp(s - s.max(-1, keepdims=True))
        s /= s.sum(-1, keepdims=True)
        o = (s @ v).transpose(1, 0, 2).reshape(q_in.shape[0], -1)
        return self.linear(o, name, "o")

    def ffn(self, x, name):
        h = self.linear(x, name, "1")
        h = np.maximum(h, 0) if self.act == "relu" else h / (1 + np.exp(-h))
        return self.linear(h, name, "2")

    def encode(self, ids):
        x = self.src_emb_q[ids] * np.sqrt(self.dim) + self.pos[: len(ids)]
        if self.emb_norm:
            x = self.norm(x, "encoder_emb")
        for i in range(1, self.enc_depth + 1):
            p = "encoder_l%d" % i
            x = self.norm(x + self.attention(p + "_self", x, x), p + "_self_Wo")
            x = self.norm(x + self.ffn(x, p + "_ffn"), p + "_ffn_ffn")
        return x

    def decoder_state(self, enc):
        cross = []
        for i in range(1, self.dec_depth + 1):
            p = "decoder_l%d_context" % i
            cross.append((self.heads_split(self.linear(enc, p, "k")), self.heads_split(self.linear(enc, p, "v"))))
        return {"cross": cross, "inputs": []}

    def step_logits(self, state, tokens, t):
        """Next-token logits of n hypotheses; tokens is None at the start. state["inputs"][l] holds
        each layer's inputs of the earlier steps, [n, t, dim]."""
        n = len(tokens) if tokens is not None else 1
        if tokens is None:
            x = np.tile(self.pos[t][None, :], (n, 1))
        else:
            x = self.tgt_emb_q[tokens] * np.sqrt(self.dim) + self.pos[t]
        if self.emb_norm:
            x = self.norm(x, "decoder_emb")
        new_inputs = []
        for i in range(1, self.dec_depth + 1):
            p = "decoder_l%d" % i
            prev = state["inputs"][i - 1] if state["inputs"] else np.zeros((n, 0, self.dim))
            history = np.concatenate([prev, x[:, None, :]], axis=1)
            new_inputs.append(history)
            rows = []
            for h in range(n):
                rows.append(self.attention(p + "_self", x[h:h + 1], history[h]))
            x = self.norm(x + np.concatenate(rows), p + "_self_Wo")
            k, v = state["cross"][i - 1]
            x = self.norm(x + self.attention(p + "_context", x, k=k, v=v), p + "_context_Wo")
            x = self.norm(x + self.ffn(x, p + "_ffn"), p + "_ffn_ffn")
        logits = self.q8(x) @ self.out_w.T + self.out_b
        return logits, {"cross": state["cross"], "inputs": new_inputs}


def log_softmax(v):
    m = v.max()
    return v - (m + np.log(np.exp(v - m).sum()))


def log_softmax_rows(v):
    m = v.max(axis=1, keepdims=True)
    return v - (m + np.log(np.exp(v - m).sum(axis=1, keepdims=True)))


def translate(model, tokens, beam, max_length):
    ids = [model.src_ids.get(t, model.src_ids["<unk>"]) for t in tokens] + [model.src_ids["</s>"]]
    eos = model.tgt_vocab.index("</s>")
    state = model.decoder_state(model.encode(np.array(ids)))
    vocab = len(model.tgt_vocab)
    scores = np.zeros(1)
    seqs = [[]]
    finished = []
    for t in range(max_length):
        logits, state = model.step_logits(state, [s[-1] for s in seqs] if t > 0 else None, t)
        if t == 0:
            logits[:, eos] = -np.inf
        total = (scores[:, None] + log_softmax_rows(logits)).reshape(-1)
        order = np.argsort(-total, kind="stable")[: 2 * beam]
        last = t + 1 == max_length
        chosen = []
        secondary = beam
        for k in range(min(beam, len(order))):
            nxt = k
            h, v = divmod(int(order[k]), vocab)
            if v == eos or last:
                finished.append((float(total[order[k]]), seqs[h] + ([] if v == eos else [v])))
                for j in range(secondary, len(order)):
                    if int(order[j]) % vocab != eos:
                        nxt, secondary = j, j + 1
                        break
            chosen.append(nxt)
        if last or len(finished) >= beam:
            break
        origins = [int(order[c]) // vocab for c in chosen]
        seqs = [seqs[int(order[c]) // vocab] + [int(order[c]) % vocab] for c in chosen]
        scores = np.array([total[order[c]] for c in chosen])
        state = {"cross": state["cross"], "inputs": [h[origins] for h in state["inputs"]]}
    best = max(((s / len(toks), toks) for s, toks in finished), key=lambda x: x[0])
    candidates = [{"tokens": [model.tgt_vocab[i] for i in toks], "score": float(s / len(toks))} for s, toks in finished]
    return {"tokens": [model.tgt_vocab[i] for i in best[1]], "score": float(best[0]), "candidates": candidates}


def forced_score(model, tokens):
    """Length-normalised log-probability of one given output (the end token follows it unless it
    is 256 tokens long)."""
    ids = [model.tgt_vocab.index(t) for t in tokens]
    eos = model.tgt_vocab.index("</s>")
    state = model.decoder_state(model.encode(np.array(model.current_source)))
    total = 0.0
    prev = None
    steps = ids + ([eos] if len(ids) < 256 else [])
    for t, tok in enumerate(steps):
        logits, state = model.step_logits(state, [prev] if prev is not None else None, t)
        if t == 0:
            logits[:, eos] = -np.inf
        total += log_softmax_rows(logits)[0, tok]
        prev = tok
    return total / len(ids)


def main():
    req = json.load(sys.stdin)
    model = Model(req["archive"], req.get("exact", False))
    out = []
    for i, s in enumerate(req["sources"]):
        r = translate(model, s, req["beam"], req["max_length"])
        if "ours" in req:
            model.current_source = [model.src_ids.get(t, model.src_ids["<unk>"]) for t in s] + [model.src_ids["</s>"]]
            r["ours_score"] = forced_score(model, req["ours"][i])
        out.append(r)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
