#!/usr/bin/python3
"""Writes a tiny OPUS-MT-shaped archive folder with random weights (Marian's naming and layout).

usage: make_archive.py OUT_DIR [--dim N] [--heads N] [--ffn N] [--enc N] [--dec N]
                       [--activation relu|swish] [--separate] [--text-vocab] [--no-eos] [--seed N] [--bias-scale X]
                       [--extra KEY=VALUE ...] [--drop NAME ...] [--no-spm]
"""
import argparse
import json
import os
import shutil
import subprocess
import tempfile

import numpy as np

CORPUS = [
    "hola como estas", "buenos dias senor", "gracias por llamar", "el medico llega manana",
    "necesito ayuda con la factura", "donde esta el hospital", "la cita es a las tres",
    "hello how are you", "good morning sir", "thanks for calling", "the doctor arrives tomorrow",
    "i need help with the bill", "where is the hospital", "the appointment is at three",
]


def train_spm(out_dir, name, seed_text, cache):
    if cache and os.path.exists(os.path.join(cache, name + ".spm")):
        shutil.copyfile(os.path.join(cache, name + ".spm"), os.path.join(out_dir, name + ".spm"))
        with open(os.path.join(cache, name + ".pieces"), encoding="utf-8") as f:
            return f.read().split("\n")
    with tempfile.TemporaryDirectory() as tmp:
        corpus = os.path.join(tmp, "corpus.txt")
        with open(corpus, "w", encoding="utf-8") as f:
            for line in CORPUS:
                f.write(line + " " + seed_text + "\n")
        prefix = os.path.join(tmp, name)
        subprocess.run(["spm_train", "--input=" + corpus, "--model_prefix=" + prefix, "--vocab_size=60",
                        "--model_type=unigram", "--character_coverage=1.0", "--minloglevel=2"],
                       check=True, capture_output=True)
        os.replace(prefix + ".model", os.path.join(out_dir, name + ".spm"))
        with open(prefix + ".vocab", encoding="utf-8") as f:
            pieces = [line.split("\t")[0] for line in f if line.strip()]
    pieces = [p for p in pieces if p not in ("<unk>", "<s>", "</s>")]
    if cache:
        os.makedirs(cache, exist_ok=True)
        shutil.copyfile(os.path.join(out_dir, name + ".spm"), os.path.join(cache, name + ".spm"))
        with open(os.path.join(cache, name + ".pieces"), "w", encoding="utf-8") as f:
            f.write("\n".join(pieces))
    return [p for p in pieces if p not in ("<unk>", "<s>", "</s>")]


def yaml_token(token, escapes):
    if escapes:
        return json.dumps(token)  # YAML double quotes with \uXXXX escapes for every non-ASCII character
    return '"' + token.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_vocab(path, tokens, text, escapes=False):
    with open(path, "w", encoding="utf-8") as f:
        for i, t in enumerate(tokens):
            f.write((t + "\n") if text else "%s: %d\n" % (yaml_token(t, escapes), i))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--dim", type=int, default=32)
    ap.add_argument("--heads", type=int, default=4)
    ap.add_argument("--ffn", type=int, default=64)
    ap.add_argument("--enc", type=int, default=2)
    ap.add_argument("--dec", type=int, default=2)
    ap.add_argument("--activation", default="swish")
    ap.add_argument("--separate", action="store_true")
    ap.add_argument("--text-vocab", action="store_true")
    ap.add_argument("--no-eos", action="store_true")
    ap.add_argument("--eos-bias", type=float, default=6.0)
    ap.add_argument("--emb-scale", type=float, default=0.3)
    ap.add_argument("--bias-scale", type=float, default=1.0, help="spread of the output bias")
    ap.add_argument("--no-spm", action="store_true")
    ap.add_argument("--emb-norm", action="store_true")
    ap.add_argument("--vocab-size", type=int, default=0, help="pad the shared vocabulary to this size")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--spm-cache", default="")
    ap.add_argument("--escapes", action="store_true",
                    help="YAML vocabulary with escaped tokens, and one token with a quote and a backslash")
    ap.add_argument("--extra", action="append", default=[])
    ap.add_argument("--drop", action="append", default=[])
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    rng = np.random.default_rng(a.seed)

    src_pieces = train_spm(a.out, "source", "uno dos", a.spm_cache)
    tgt_pieces = train_spm(a.out, "target", "one two", a.spm_cache)
    if a.no_spm:
        os.remove(os.path.join(a.out, "source.spm"))
    special = ["</s>", "<unk>"]
    if a.separate:
        src_tokens = special + src_pieces
        tgt_tokens = special + tgt_pieces
    else:
        merged = list(dict.fromkeys(src_pieces + tgt_pieces))
        src_tokens = tgt_tokens = special + merged
        src_tokens += ["tok%d" % i for i in range(len(src_tokens), a.vocab_size)]
        if a.escapes:
            src_tokens.append('say "hi" \\ \u00e9')
    ext = "txt" if a.text_vocab else "yml"
    if a.separate:
        vocabs = ["opus.src.vocab." + ext, "opus.tgt.vocab." + ext]
        write_vocab(os.path.join(a.out, vocabs[0]), src_tokens, a.text_vocab, a.escapes)
        write_vocab(os.path.join(a.out, vocabs[1]), tgt_tokens, a.text_vocab)
    else:
        vocabs = ["opus.spm32k-spm32k.vocab." + ext] * 2
        write_vocab(os.path.join(a.out, vocabs[0]), src_tokens, a.text_vocab, a.escapes)

    d, f = a.dim, a.ffn
    config = {
        "type": "transformer", "dim-emb": d, "enc-depth": a.enc, "dec-depth": a.dec,
        "transformer-heads": a.heads, "transformer-dim-ffn": f, "transformer-ffn-depth": 2,
        "transformer-ffn-activation": a.activation, "transformer-preprocess": "",
        "transformer-postprocess": "dan", "transformer-postprocess-emb": "nd" if a.emb_norm else "d",
        "transformer-decoder-autoreg": "self-attention", "transformer-tied-layers": [],
        "transformer-train-position-embeddings": False,
        "tied-embeddings-all": not a.separate, "tied-embeddings": True,
        "dim-vocabs": [len(src_tokens), len(tgt_tokens)],
    }
    for kv in a.extra:
        key, value = kv.split("=", 1)
        if value == "DELETE":
            config.pop(key, None)
        else:
            config[key] = int(value) if value.lstrip("-").isdigit() else value
    lines = []
    for key, value in config.items():
        if isinstance(value, bool):
            value = "true" if value else "false"
        elif isinstance(value, list):
            value = "[" + ", ".join(str(v) for v in value) + "]"
        elif value == "":
            value = "\"\""
        lines.append("%s: %s" % (key, value))
    yml = ("\n".join(lines) + "\n").encode("utf-8")

    def mat(i, o, scale=None):
        s = scale if scale is not None else 1.0 / np.sqrt(i)
        return (rng.standard_normal((i, o), dtype=np.float32) * np.float32(s))

    def vec(n, scale=0.1, base=0.0):
        return (base + rng.standard_normal((1, n)) * scale).astype(np.float32)

    w = {}
    if a.separate:
        w["encoder_Wemb"] = mat(len(src_tokens), d, a.emb_scale)
        w["decoder_Wemb"] = mat(len(tgt_tokens), d, a.emb_scale)
    else:
        w["Wemb"] = mat(len(src_tokens), d, a.emb_scale)
    if a.emb_norm:
        for side in ("encoder", "decoder"):
            w[side + "_emb_ln_scale_pre"] = vec(d, 0.1, 1.0)
            w[side + "_emb_ln_bias_pre"] = vec(d)

    def attention(prefix):
        for p in "qkvo":
            w["%s_W%s" % (prefix, p)] = mat(d, d)
            w["%s_b%s" % (prefix, p)] = vec(d)
        w[prefix + "_Wo_ln_scale"] = vec(d, 0.1, 1.0)
        w[prefix + "_Wo_ln_bias"] = vec(d)

    def ffn(prefix):
        w[prefix + "_W1"] = mat(d, f)
        w[prefix + "_b1"] = vec(f)
        w[prefix + "_W2"] = mat(f, d)
        w[prefix + "_b2"] = vec(d)
        w[prefix + "_ffn_ln_scale"] = vec(d, 0.1, 1.0)
        w[prefix + "_ffn_ln_bias"] = vec(d)

    for i in range(1, a.enc + 1):
        attention("encoder_l%d_self" % i)
        ffn("encoder_l%d_ffn" % i)
    for i in range(1, a.dec + 1):
        attention("decoder_l%d_self" % i)
        attention("decoder_l%d_context" % i)
        ffn("decoder_l%d_ffn" % i)
    bias = vec(len(tgt_tokens), a.bias_scale)
    bias[0, 0] = -1e9 if a.no_eos else a.eos_bias  # </s>: never, or likely enough for short outputs
    w["decoder_ff_logit_out_b"] = bias
    w["special:model.yml"] = np.frombuffer(yml + b"\0", dtype=np.int8)
    for name in a.drop:
        w.pop(name, None)
    np.savez(os.path.join(a.out, "opus.npz"), **w)

    with open(os.path.join(a.out, "decoder.yml"), "w", encoding="utf-8") as f:
        f.write("models:\n  - opus.npz\nvocabs:\n  - %s\n  - %s\nbeam-size: 6\nnormalize: 0.6\n" % tuple(vocabs))


if __name__ == "__main__":
    main()
