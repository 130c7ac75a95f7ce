"""The reference requests of local_mt_marian_test.cpp (see inference/marian/testing/make_references.py):
each sentence the tests translate, cut into pieces by SentencePiece's own command-line tool, with
its target tag when it has one, translated by the default archive with a beam of four."""
import os
import subprocess

SENTENCES = [
    ("hola como estas.", ""),
    ("gracias por ayuda!", ""),
    ("good morning sir?", ">>pob<<"),
    ("the doctor arrives tomorrow", ">>pob<<"),
]


def requests(archives):
    model = os.path.join(archives, "default", "source.spm")
    found = []
    for sentence, tag in SENTENCES:
        pieces = subprocess.run(["spm_encode", "--model=" + model, "--output_format=piece"], input=sentence + "\n",
                                capture_output=True, text=True, check=True).stdout.split()
        found.append({"archive": "default", "sources": [([tag] if tag else []) + pieces], "beam": 4,
                      "max_length": 256, "exact": False})
    return found
