#!/usr/bin/python3
"""Tests of check_includes.py on small generated trees: three libraries in a line (low <- mid <- top,
mid linking low publicly and top linking mid), a private dependency below low, and one test.
Each case adds one file or changes one link and says how many problems the check must find."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_includes.py")


def library(name, folder, headers, links=(), public=(), sources=()):
    return {"name": name, "kind": "library", "folder": folder, "sources": list(sources),
            "headers": list(headers), "links": list(links), "public_links": list(public)}


def base_targets():
    return [
        library("hidden", "hidden", ["hidden/hidden.h"]),
        library("low", "low", ["low/low.h"], links=["hidden"], public=["$<LINK_ONLY:hidden>"]),
        library("mid", "mid", ["mid/mid.h"], links=["low"], public=["low"], sources=["mid/mid.cpp"]),
        library("top", "top", ["top/top.h"], links=["mid"], public=["$<LINK_ONLY:mid>"]),
        {"name": "top_tests", "kind": "test", "folder": "top/tests", "sources": ["top/tests/top_test.cpp"],
         "headers": [], "links": ["top", "GTest::gtest"], "public_links": []},
    ]


BASE_FILES = {
    "hidden/hidden.h": "",
    "low/low.h": '#include "hidden/hidden.h"\n',
    "mid/mid.h": '#include "low/low.h"\n',
    "mid/mid.cpp": '#include "mid/mid.h"\n#include <vector>\n#include "not/in/project.h"\n',
    "top/top.h": '#include "mid/mid.h"\n#include "low/low.h"\n',
    "top/tests/helper.h": '#include "top/top.h"\n',
    "top/tests/top_test.cpp": '#include "top/tests/helper.h"\n',
    "other/tests/shared.h": "",
}


def run_check(files, targets, waivers=None):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as file:
                file.write(text)
        map_file = os.path.join(root, "include_map.json")
        with open(map_file, "w") as file:
            json.dump({"targets": targets}, file)
        args = [sys.executable, SCRIPT, root, map_file]
        if waivers is not None:
            args.append(os.path.join(root, "waivers.txt"))
            with open(args[-1], "w") as file:
                file.write(waivers)
        return subprocess.run(args, capture_output=True, text=True, timeout=60)


class CheckIncludesTest(unittest.TestCase):
    def problems_in(self, result):
        return [line for line in result.stdout.splitlines()
                if line and not line.startswith("waived:") and not line.endswith("include problems")]

    def test_cases(self):
        cases = [
            # (what the case shows, files changed, change to the targets, problems expected)
            ("the clean tree passes", {}, None, 0),
            ("a header including upwards", {"low/low.h": '#include "mid/mid.h"\n'}, None, 1),
            ("a library's private dependency stays private",
             {"top/top.cpp": '#include "hidden/hidden.h"\n'}, ("top", "sources", ["top/top.cpp"]), 1),
            ("a direct link gives the headers", {"top/top.cpp": '#include "low/low.h"\n'},
             ("top", "sources", ["top/top.cpp"]), 0),
            ("a test reaching into another folder's tests",
             {"top/tests/top_test.cpp": '#include "other/tests/shared.h"\n'}, None, 1),
            ("a test helper's own includes count as the test's",
             {"top/tests/helper.h": '#include "hidden/hidden.h"\n'}, None, 1),
            ("a project header written in angle brackets",
             {"low/low.h": '#include <vector>\n#include <mid/mid.h>\n'}, None, 1),
            ("a header claimed by two libraries", {}, ("top", "headers", ["top/top.h", "mid/mid.h"]), 1),
            ("a listed header that is not there", {}, ("top", "headers", ["top/top.h", "top/gone.h"]), 1),
            ("a relative include upwards: the include and its form",
             {"low/low.h": '#include "../mid/mid.h"\n'}, None, 2),
            ("a relative include beside the file: its form", {"mid/mid.cpp": '#include "mid.h"\n'}, None, 1),
            ("libraries linking round a loop", {}, ("low", "links", ["hidden", "top"]), 1),
        ]
        for what, files, change, expected in cases:
            with self.subTest(what):
                targets = base_targets()
                if change:
                    name, field, value = change
                    next(t for t in targets if t["name"] == name)[field] = value
                result = run_check({**BASE_FILES, **files}, targets)
                self.assertEqual(len(self.problems_in(result)), expected, result.stdout)
                self.assertEqual(result.returncode, 1 if expected else 0, result.stdout)

    def test_a_header_no_library_claims_in_a_folder_of_two(self):
        targets = base_targets() + [library("mid_extra", "mid", ["mid/extra.h"])]
        result = run_check({**BASE_FILES, "mid/extra.h": "", "mid/stray.h": ""}, targets)
        self.assertEqual(self.problems_in(result), [
            "mid/stray.h: mid holds mid and mid_extra; list the header in one library's HEADERS"])

    def test_a_waived_path_is_named_but_not_counted(self):
        files = {**BASE_FILES, "top/tests/top_test.cpp": '#include "other/tests/shared.h"\n'}
        result = run_check(files, base_targets(), waivers="# moves later\nother/tests/shared.h\n")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("waived: top/tests/top_test.cpp (top_tests): includes other/tests/shared.h", result.stdout)

    def test_every_library_has_its_row_in_the_readme(self):
        readme = ("# x\n\n### Libraries and what each uses\n\n| library | uses |\n| --- | --- |\n"
                  "| `hidden` | — |\n| `low` | `hidden` |\n| `mid` | `low` |\n\n## Next\n| `top` | `mid` |\n")
        result = run_check({**BASE_FILES, "README.md": readme}, base_targets())
        self.assertEqual(self.problems_in(result), ["top: missing from README.md's table of libraries"])

    def test_each_row_says_what_its_library_links(self):
        head = "# x\n\n### Libraries and what each uses\n\n| library | folder | holds | uses |\n| --- | --- | --- | --- |\n"
        good = {"hidden": "(outside libraries only)", "low": "— (privately `hidden`)", "mid": "`low`",
                "top": "(privately `mid`; the program also `hidden`)"}
        cases = [
            # (what the case shows, rows changed, problems expected)
            ("rows that match the links pass", {}, []),
            ("a public link left out", {"mid": "—"}, ["mid: README.md's row leaves out that it links low"]),
            ("a private link left out", {"top": "(the program also `mid`)"},
             ["top: README.md's row leaves out that it links privately mid"]),
            ("a link the build does not have", {"mid": "`low`, `hidden`"},
             ["mid: README.md's row says it links hidden, which the build does not"]),
            ("a private link written as public", {"low": "`hidden`"},
             ["low: README.md's row says it links hidden; the build links it privately"]),
            ("a link of an optional part may be missing", {"mid": "`low` (and `top` when built)"}, []),
        ]
        for what, rows, expected in cases:
            with self.subTest(what):
                table = "".join(f"| `{name}` | `{name}/` | code | {uses} |\n" for name, uses in {**good, **rows}.items())
                result = run_check({**BASE_FILES, "README.md": head + table}, base_targets())
                self.assertEqual(self.problems_in(result), expected)

    def test_a_relative_include_is_named_with_the_file_it_reaches(self):
        result = run_check({**BASE_FILES, "top/tests/top_test.cpp": '#include "../../hidden/hidden.h"\n'},
                           base_targets())
        self.assertEqual(self.problems_in(result), [
            "top/tests/top_test.cpp (top_tests): includes hidden/hidden.h of hidden, which top_tests does not link",
            'top/tests/top_test.cpp: includes "../../hidden/hidden.h" (hidden/hidden.h) from its own folder; '
            "write it from the project root"])

    def test_the_table_lists_each_library_below_what_it_links(self):
        head = "# x\n\n### Libraries and what each uses\n\n| library | folder | holds | uses |\n| --- | --- | --- | --- |\n"
        rows = {"hidden": "(outside libraries only)", "low": "— (privately `hidden`)", "mid": "`low`",
                "top": "(privately `mid`)"}
        cases = [
            # (what the case shows, the rows' order, problems expected)
            ("lowest first passes", ["hidden", "low", "mid", "top"], []),
            ("a library above what it links", ["hidden", "mid", "low", "top"],
             ["mid: links low, which README.md's table lists below it; a library uses only libraries above it"]),
            ("a private link counts too", ["low", "hidden", "mid", "top"],
             ["low: links hidden, which README.md's table lists below it; a library uses only libraries above it"]),
        ]
        for what, order, expected in cases:
            with self.subTest(what):
                table = "".join(f"| `{name}` | `{name}/` | code | {rows[name]} |\n" for name in order)
                result = run_check({**BASE_FILES, "README.md": head + table}, base_targets())
                self.assertEqual(self.problems_in(result), expected)

    def test_a_cmake_file_reaching_into_another_folders_tests(self):
        files = {**BASE_FILES,
                 "top/tests/CMakeLists.txt": "set(own ${CMAKE_CURRENT_SOURCE_DIR}/make.py)\n"
                                             "set(mine ${CMAKE_SOURCE_DIR}/top/tests/make.py)\n"
                                             "set(shared ${CMAKE_SOURCE_DIR}/low/testing/make.py)\n",
                 "mid/CMakeLists.txt": "set(model ${CMAKE_BINARY_DIR}/other/tests/model.bin)\n"}
        result = run_check(files, base_targets())
        self.assertEqual(self.problems_in(result), [
            "mid/CMakeLists.txt: uses other/tests/model.bin by path from another folder's tests; "
            "move it into a testing/ folder"])

    def test_a_build_folder_of_any_name_is_not_read(self):
        for folder in ("out", "cmake-build-debug"):
            with self.subTest(folder):
                files = {**BASE_FILES, f"{folder}/CMakeCache.txt": "",
                         f"{folder}/mid/CMakeLists.txt": "set(model ${CMAKE_BINARY_DIR}/other/tests/model.bin)\n"}
                result = run_check(files, base_targets())
                self.assertEqual(result.returncode, 0, result.stdout)

    def test_an_empty_map_fails(self):
        result = run_check(BASE_FILES, [])
        self.assertEqual(result.returncode, 1, result.stdout)


if __name__ == "__main__":
    unittest.main()
