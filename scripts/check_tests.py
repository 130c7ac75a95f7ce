#!/usr/bin/python3
"""Checks what CTest knows of every test in a build folder: each has a time limit, and no label is
a property name that slipped into the labels (a sign of a broken property list).

usage: check_tests.py BUILD_DIR
"""
import json
import re
import subprocess
import sys


def problems(tests):
    found = []
    for test in tests:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        if not properties.get("TIMEOUT"):
            found.append(f"{test['name']}: no TIMEOUT")
        for label in properties.get("LABELS", []):
            if re.fullmatch(r"[A-Z][A-Z_]+", label):
                found.append(f"{test['name']}: label {label!r} looks like a property name")
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    listing = subprocess.run(["ctest", "--test-dir", sys.argv[1], "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    tests = json.loads(listing)["tests"]
    found = problems(tests)
    for line in found:
        print(line)
    print(f"{len(tests)} tests, {len(found)} problems")
    sys.exit(1 if found or not tests else 0)


if __name__ == "__main__":
    main()
