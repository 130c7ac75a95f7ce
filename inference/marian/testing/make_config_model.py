#!/usr/bin/python3
"""Writes a model file that holds only its configuration (dim-vocabs) and zero embeddings.

usage: make_config_model.py OUT_NPZ DIM_VOCABS [EMBEDDING_ROWS]

DIM_VOCABS and EMBEDDING_ROWS are YAML lists ("[7, 9]"); EMBEDDING_ROWS defaults to DIM_VOCABS. One
count gives shared embeddings, two give the encoder's and the decoder's.
"""
import json
import os
import sys

import numpy as np


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    out, dim_vocabs = sys.argv[1], sys.argv[2]
    rows = json.loads(sys.argv[3] if len(sys.argv) == 4 else dim_vocabs)
    names = ["Wemb"] if len(rows) == 1 else ["encoder_Wemb", "decoder_Wemb"]
    arrays = {n: np.zeros((r, 2), np.float32) for n, r in zip(names, rows)}
    config = ("dim-vocabs: " + dim_vocabs + "\n").encode()
    arrays["special:model.yml"] = np.frombuffer(config + b"\0", dtype=np.int8)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    np.savez(out, **arrays)


if __name__ == "__main__":
    main()
