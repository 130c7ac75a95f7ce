"""Writes a Whisper model with random weights in the ggml file format that whisper.cpp loads.

The output is meaningless by design: it exercises the whole load and decode path at any size.
Layout: magic, 11 int32 hyper-parameters, the mel filter bank, the vocabulary, then one record
per tensor (n_dims, name length, type, shape innermost first, name, data).
"""
import argparse
import struct

import numpy as np

MAGIC = 0x67676D6C
GGML_F32, GGML_F16, GGML_Q8_0 = 0, 1, 8
FTYPES = {"f32": (0, GGML_F32), "f16": (1, GGML_F16), "q8_0": (7, GGML_Q8_0)}
TEXT_TOKENS = 50257  # the byte-pair tokens; whisper.cpp adds the special ones itself


def q8_0(values):
    """Blocks of 32 values: a float16 scale, then 32 signed bytes."""
    blocks = values.reshape(-1, 32)
    scale = np.abs(blocks).max(axis=1) / 127.0
    inverse = np.divide(1.0, scale, out=np.zeros_like(scale), where=scale > 0)
    out = np.empty(len(blocks), dtype=np.dtype([("d", "<f2"), ("q", "i1", (32,))]))
    out["d"] = scale.astype(np.float16)
    out["q"] = np.clip(np.rint(blocks * inverse[:, None]), -127, 127).astype(np.int8)
    return out.tobytes()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--state", type=int, default=64)
    parser.add_argument("--heads", type=int, default=2)
    parser.add_argument("--layers", type=int, default=1)
    parser.add_argument("--vocab", type=int, default=51865)
    parser.add_argument("--mels", type=int, default=80)
    parser.add_argument("--ftype", choices=sorted(FTYPES), default="f16")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--hears-silence", action="store_true",
                        help="a decoder whose output is always nearly one direction: the no-speech token is "
                             "almost sure, and every text token about as probable as any other")
    parser.add_argument("--language", type=int, default=None,
                        help="the index of a language (0 English, 3 Spanish, ...) that detection finds "
                             "almost surely in any audio, as a real model finds the one spoken; "
                             "text tokens stay random")
    parser.add_argument("--ends-after", type=int, default=None,
                        help="text tokens after which the end of text is almost sure, as a real model ends "
                             "a phrase (counted after a multilingual model's four-token prompt); the text "
                             "tokens before it stay random")
    args = parser.parse_args()
    if args.ends_after is not None and (args.hears_silence or args.language is not None):
        parser.error("--ends-after shapes the plain decoder only")

    rng = np.random.default_rng(args.seed)
    ftype, wtype = FTYPES[args.ftype]
    conv_type = GGML_F32 if wtype == GGML_F32 else GGML_F16
    n, audio_ctx, text_ctx = args.state, 1500, 448

    with open(args.out, "wb") as f:
        f.write(struct.pack("<I", MAGIC))
        f.write(struct.pack("<11i", args.vocab, audio_ctx, n, args.heads, args.layers,
                            text_ctx, n, args.heads, args.layers, args.mels, ftype))
        n_fft = 201
        f.write(struct.pack("<2i", args.mels, n_fft))
        f.write(rng.uniform(0.0, 0.02, (args.mels, n_fft)).astype("<f4").tobytes())

        f.write(struct.pack("<i", TEXT_TOKENS))
        for i in range(TEXT_TOKENS):
            word = b" " if i == 220 else (" w%d" % i).encode()
            f.write(struct.pack("<I", len(word)) + word)

        # The final layer norm's output is close to `direction` at every step when its weights are
        # tiny and its bias is that direction; the no-speech row of the tied output embedding
        # points the same way.
        direction = np.random.default_rng(args.seed + 1).standard_normal(n).astype(np.float32)
        direction /= np.linalg.norm(direction)
        no_speech_token = args.vocab - 1503  # five specials below the first timestamp (1501 of them)
        end_of_text_token = TEXT_TOKENS
        first_language_token = TEXT_TOKENS + 2  # after end-of-text and start-of-transcript

        # With --ends-after, the decoder's residual stream holds nothing along `end` (made free of any
        # mean, so the layer norms keep it) until the position whose output picks the end of text:
        # from there the positional embedding is `end` itself, and the end-of-text row of the tied
        # output embedding points the same way, with a logit of about 160 against others below 1.
        end = direction - direction.mean()
        end /= np.linalg.norm(end)
        ends = args.ends_after is not None

        def rows_off_end(value):
            """`value` (rows of width n) with no part along `end`."""
            return value - np.outer(value @ end, end) if ends else value

        def outputs_off_end(value):
            """A layer's weight (outputs outermost) or bias whose outputs have no part along `end`."""
            if not ends:
                return value
            return value - np.outer(end, end @ value) if value.ndim == 2 else value - end * (end @ value)

        def tensor(name, shape, kind, value=None):
            """`shape` is numpy's (outermost first); ggml stores it innermost first."""
            if isinstance(value, np.ndarray):
                pass
            elif value is None:
                value = rng.standard_normal(shape, dtype=np.float32) * 0.02
            else:
                value = np.full(shape, value, dtype=np.float32)
            encoded = name.encode()
            f.write(struct.pack("<3i", len(shape), len(encoded), kind))
            f.write(struct.pack("<%di" % len(shape), *reversed(shape)))
            f.write(encoded)
            if kind == GGML_F32:
                f.write(value.astype("<f4").tobytes())
            elif kind == GGML_F16:
                f.write(value.astype("<f2").tobytes())
            else:
                f.write(q8_0(value))

        def norm(prefix):
            tensor(prefix + ".weight", (n,), GGML_F32, 1.0)
            tensor(prefix + ".bias", (n,), GGML_F32, 0.0)

        def random(shape):
            return rng.standard_normal(shape, dtype=np.float32) * 0.02

        def attention(prefix, shape_out=lambda value: value):
            for part in ("query", "key", "value", "out"):
                out = shape_out if part == "out" else (lambda value: value)
                tensor("%s.%s.weight" % (prefix, part), (n, n), wtype, out(random((n, n))))
                if part != "key":
                    tensor("%s.%s.bias" % (prefix, part), (n,), GGML_F32, out(random((n,))))

        def mlp(prefix, shape_out=lambda value: value):
            tensor(prefix + ".mlp.0.weight", (4 * n, n), wtype)
            tensor(prefix + ".mlp.0.bias", (4 * n,), GGML_F32)
            tensor(prefix + ".mlp.2.weight", (n, 4 * n), wtype, shape_out(random((n, 4 * n))))
            tensor(prefix + ".mlp.2.bias", (n,), GGML_F32, shape_out(random((n,))))
            norm(prefix + ".mlp_ln")

        tensor("encoder.positional_embedding", (audio_ctx, n), GGML_F32)
        tensor("encoder.conv1.weight", (n, args.mels, 3), conv_type)
        tensor("encoder.conv1.bias", (n, 1), GGML_F32)
        tensor("encoder.conv2.weight", (n, n, 3), conv_type)
        tensor("encoder.conv2.bias", (n, 1), GGML_F32)
        norm("encoder.ln_post")
        for layer in range(args.layers):
            block = "encoder.blocks.%d" % layer
            attention(block + ".attn")
            norm(block + ".attn_ln")
            mlp(block)

        positions = random((text_ctx, n))
        if ends:
            positions = rows_off_end(positions)
            positions[args.ends_after + 3:] = 20.0 * end  # the output at 3 + k picks the end
        tensor("decoder.positional_embedding", (text_ctx, n), GGML_F32, positions)
        if args.hears_silence:
            embedding = rng.standard_normal((args.vocab, n), dtype=np.float32) * 0.02
            embedding[no_speech_token] = 20.0 * direction
            tensor("decoder.token_embedding.weight", (args.vocab, n), wtype, embedding)
            tensor("decoder.ln.weight", (n,), GGML_F32, 0.001)
            tensor("decoder.ln.bias", (n,), GGML_F32, direction)
        elif args.language is not None:
            # The final layer norm's output leans toward `direction` at every step and so does the
            # language's row: its logit leads the others by about a hundred.
            embedding = rng.standard_normal((args.vocab, n), dtype=np.float32) * 0.02
            embedding[first_language_token + args.language] = 20.0 * direction
            tensor("decoder.token_embedding.weight", (args.vocab, n), wtype, embedding)
            tensor("decoder.ln.weight", (n,), GGML_F32, 1.0)
            tensor("decoder.ln.bias", (n,), GGML_F32, 5.0 * direction)
        else:
            embedding = rows_off_end(random((args.vocab, n)))
            if ends:
                embedding[end_of_text_token] = 20.0 * end
            tensor("decoder.token_embedding.weight", (args.vocab, n), wtype, embedding)
            norm("decoder.ln")
        for layer in range(args.layers):
            block = "decoder.blocks.%d" % layer
            attention(block + ".attn", outputs_off_end)
            norm(block + ".attn_ln")
            attention(block + ".cross_attn", outputs_off_end)
            norm(block + ".cross_attn_ln")
            mlp(block, outputs_off_end)


if __name__ == "__main__":
    main()
