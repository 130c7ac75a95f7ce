#!/usr/bin/python3
"""Answers a test module's reference requests with reference.py once, when the tests are built, so
that no test starts Python.

usage: make_references.py ARCHIVES CASES OUT_JSON

CASES is a Python file (which may import reference) whose requests(archives) lists the requests:
dicts with "archive" (a folder name under ARCHIVES), "sources" ([[token, ...], ...]), "beam",
"max_length", "exact" and, when a test needs the score of outputs the search may not find,
"also_score" (per sentence, a list of outputs). OUT_JSON holds the requests, each with "results":
per sentence {"tokens", "score", "candidates"}, the candidates being every finished hypothesis and
every output of "also_score", each with its score.
"""
import importlib.util
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference  # noqa: E402


def answer(archives, request):
    model = reference.Model(os.path.join(archives, request["archive"]), request["exact"])
    also = request.get("also_score") or [[] for _ in request["sources"]]
    results = []
    for sentence, outputs in zip(request["sources"], also):
        result = reference.translate(model, sentence, request["beam"], request["max_length"])
        model.current_source = [model.src_ids.get(t, model.src_ids["<unk>"]) for t in sentence] + [model.src_ids["</s>"]]
        for output in outputs:
            result["candidates"].append({"tokens": output, "score": float(reference.forced_score(model, output))})
        results.append(result)
    answered = {k: request[k] for k in ("archive", "sources", "beam", "max_length", "exact")}
    answered["results"] = results
    return answered


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    archives, cases_file, out = sys.argv[1:]
    spec = importlib.util.spec_from_file_location("cases", cases_file)
    cases = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(cases)
    answers = [answer(archives, request) for request in cases.requests(archives)]
    with open(out + ".tmp", "w", encoding="utf-8") as f:
        json.dump(answers, f)
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
