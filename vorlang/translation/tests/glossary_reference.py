#!/usr/bin/python3
"""Reference for the glossary tests: finds and replaces terms with Python's own regular expressions.

Each term becomes (?<!\\w) + the escaped term without "¿"/"?" at its ends + (?!\\w), matched without
regard to case; replacements are inserted literally.

stdin:  {"rows": [[term, replacement], ...], "texts": [text, ...]}
stdout: [{"find": [surface or null per row], "normalize": text}, ...]
"""
import json
import re
import sys


def pattern(term):
    core = term.strip("¿?")
    return re.compile(r"(?<!\w)" + re.escape(core) + r"(?!\w)", re.IGNORECASE)


def main():
    req = json.load(sys.stdin)
    rows = [(pattern(term), replacement) for term, replacement in req["rows"]]
    out = []
    for text in req["texts"]:
        found = []
        for p, _ in rows:
            m = p.search(text)
            found.append(m.group(0) if m else None)
        normalized = text
        for p, replacement in rows:
            if replacement:
                normalized = p.sub(lambda m: replacement, normalized)
        out.append({"find": found, "normalize": normalized})
    json.dump(out, sys.stdout)


main()
