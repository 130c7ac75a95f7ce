"""The reference requests of translator_test.cpp (see inference/marian/testing/make_references.py):
its sample sentences, made from each archive's vocabulary as sample_sources() there makes them."""
import os
import subprocess

import reference

SHARED = "opus.spm32k-spm32k.vocab.yml"


def sample_sources(vocab_file):
    """A few sentences of different lengths made of the vocabulary's own tokens, one with an unknown token."""
    vocab = reference.Model.read_vocab(vocab_file)

    def pick(n, seed):
        return [vocab[2 + (seed * 7 + i * 13) % (len(vocab) - 2)] for i in range(n)]

    batch = [pick(3, 1), pick(11, 2), pick(1, 3), pick(6, 4)]
    batch[3][2] = "token-not-in-the-vocabulary"
    return batch


def request(archive, sources, beam=4, exact=False, also_score=None):
    r = {"archive": archive, "sources": sources, "beam": beam, "max_length": 256, "exact": exact}
    if also_score:
        r["also_score"] = also_score
    return r


def requests(archives):
    def folder(name):
        return os.path.join(archives, name)

    default = sample_sources(os.path.join(folder("default"), SHARED))
    separate = "__separate___activation_relu___emb_norm___dim_64___heads_8___enc_1___dec_3___seed_7___emb_scale_0_2___eos_bias_6"
    escapes = sample_sources(os.path.join(folder("__escapes"), SHARED))
    escapes[0].append(reference.Model.read_vocab(os.path.join(folder("__escapes"), SHARED))[-1])
    pieces = subprocess.run(["spm_encode", "--model=" + os.path.join(folder("default"), "source.spm"),
                             "--output_format=piece"], input="hola como estas\n", capture_output=True, text=True,
                            check=True).stdout.split()
    # The exact model also scores the 8-bit model's outputs, which the translator should give.
    eight_bit = reference.Model(folder("default"))
    eight_bit_best = [reference.translate(eight_bit, s, 4, 256)["tokens"] for s in default]
    return [
        request("default", default, beam=1),
        request("default", default),
        request(separate, sample_sources(os.path.join(folder(separate), "opus.src.vocab.yml"))),
        request("__vocab_size_96___seed_5", sample_sources(os.path.join(folder("__vocab_size_96___seed_5"), SHARED))),
        request("__no_eos", sample_sources(os.path.join(folder("__no_eos"), SHARED))[:1]),
        request("default", default, exact=True, also_score=[[b] for b in eight_bit_best]),
        request("default", [pieces]),
        request("__escapes", escapes),
    ]
