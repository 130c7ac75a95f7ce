#!/usr/bin/python3
"""Tests of windows_sources.py on small generated trees: which sources the Windows checks compile
(a planted new one with a Windows branch among them, named by no list; none from a build folder of
any name, in a git checkout or not), and the faults of the list of exceptions (a stale line, a line
without a reason, a source left out that has a Windows branch). Last, the real tree passes."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "windows_sources.py")
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

BASE_FILES = {
    "lib/plain.cpp": "int f() { return 1; }\n",
    "lib/posix.cpp": "#include <unistd.h>\nint g() { return ::getpid(); }\n",
    "lib/lib.h": "#pragma once\n",
    "lib/tests/lib_test.cpp": "#include <unistd.h>\n",
    "lib/testing/fake.cpp": "",
    "app/sub/main.cpp": "int main() {}\n",
    "fuzz/lib_fuzz.cpp": "",
    "benchmarks/lib_bench.cpp": "",
    ".fetched/lib/other.cpp": "",
}
BASE_LISTING = ("# Written by scripts/windows_sources.py; do not edit.\n"
                "set(VORLANG_WINDOWS_SOURCES\n  app/sub/main.cpp\n  lib/plain.cpp)\n"
                "set(VORLANG_WINDOWS_SOURCE_FOLDERS app lib)\n")


def build_folder(name):
    """A configured build folder: its cache, a generated source and a patched copy of a fetched
    library's source that includes a header beside the original only."""
    return {f"{name}/CMakeCache.txt": "CMAKE_GENERATOR:INTERNAL=Ninja\n", f"{name}/lib/generated.cpp": "",
            f"{name}/patched_ggml/ggml/src/ggml-cpu/amx/mmq.cpp": '#include "../ggml-cpu-impl.h"\n'}
BASE_EXCLUSIONS = "# what cannot compile for Windows\nlib/posix.cpp   # getpid from unistd.h\n"


def git(*args):
    subprocess.run(["git", *args], check=True, capture_output=True, timeout=60)


def run(files, exclusions=BASE_EXCLUSIONS, *options, tree="plain", tracked=(), build=None):
    """Runs the script on a tree of files. tree: "plain" (no git), "git" (a checkout in which the
    tracked paths are added and the rest is left untracked), or "inside" (a plain tree unpacked in
    a folder of another checkout). build: the folder passed as --build."""
    with tempfile.TemporaryDirectory() as top:
        root = os.path.join(top, "unpacked") if tree == "inside" else top
        for path, text in {**files, "scripts/windows_exclusions.txt": exclusions}.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as file:
                file.write(text)
        if tree != "plain":
            git("init", "-q", top)
        if tracked:
            git("-C", root, "add", "--", *tracked)
        args = [sys.executable, SCRIPT, root, *(["--build", os.path.join(root, build)] if build else []), *options]
        if "--cmake" in options:
            args.append(os.path.join(root, "out.cmake"))
        result = subprocess.run(args, capture_output=True, text=True, timeout=60)
        listing = None
        if "--cmake" in options:
            with open(os.path.join(root, "out.cmake")) as file:
                listing = file.read()
        return result, listing


class WindowsSourcesTest(unittest.TestCase):
    def test_every_source_of_the_program_is_listed_and_a_new_one_without_naming_it(self):
        files = {**BASE_FILES, "lib/new_windows.cpp": "#if defined(_WIN32)\n#include <windows.h>\n#endif\n"}
        result, listing = run(files, BASE_EXCLUSIONS, "--cmake")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(listing, BASE_LISTING.replace("  lib/plain.cpp", "  lib/new_windows.cpp\n  lib/plain.cpp"))

    def test_a_build_folder_of_any_name_adds_no_source(self):
        tracked = [*BASE_FILES, "scripts/windows_exclusions.txt"]
        for folder in ("build", "out", "cmake-build-debug", "lib/out/release"):
            for tree in ("plain", "git", "inside"):
                with self.subTest(folder=folder, tree=tree):
                    # In the checkout the build folder is neither tracked nor ignored.
                    result, listing = run({**BASE_FILES, **build_folder(folder)}, BASE_EXCLUSIONS, "--cmake",
                                          tree=tree, tracked=tracked if tree == "git" else ())
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(listing, BASE_LISTING)

    def test_the_build_folder_in_its_first_configure_step_is_left_out_when_named(self):
        # No CMakeCache.txt yet: the configure step names its own build folder.
        first = {path: text for path, text in build_folder("out").items() if not path.endswith("CMakeCache.txt")}
        for tree in ("plain", "git"):
            with self.subTest(tree):
                result, listing = run({**BASE_FILES, **first}, BASE_EXCLUSIONS, "--cmake", tree=tree,
                                      tracked=list(BASE_FILES) if tree == "git" else (), build="out")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(listing, BASE_LISTING)

    def test_in_a_checkout_a_new_source_counts_before_it_is_added_and_an_ignored_one_never(self):
        files = {**BASE_FILES, "lib/new.cpp": "", "lib/scratch.cpp": "", ".gitignore": "scratch.cpp\n"}
        result, listing = run(files, BASE_EXCLUSIONS, "--cmake", tree="git", tracked=list(BASE_FILES))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(listing, BASE_LISTING.replace("  lib/plain.cpp", "  lib/new.cpp\n  lib/plain.cpp"))

    def test_what_is_left_out_is_printed_with_its_reason(self):
        result, _ = run(BASE_FILES)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stdout.splitlines(), [
            "left out: lib/posix.cpp: getpid from unistd.h",
            "2 sources compiled for Windows, 1 left out, 0 problems"])

    def test_faults_of_the_list_of_exceptions(self):
        cases = [
            # (what the case shows, file changed or added, the list, the problem expected)
            ("a line that matches no source", {}, BASE_EXCLUSIONS + "lib/gone.cpp  # was POSIX-only\n",
             "scripts/windows_exclusions.txt:3: lib/gone.cpp matches no source; remove the line"),
            ("a line without a reason", {}, "lib/posix.cpp\n",
             "scripts/windows_exclusions.txt:1: lib/posix.cpp is left out without a reason; say why after '#'"),
            ("a left-out source with a preprocessor branch for Windows",
             {"lib/posix.cpp": "#ifndef _WIN32\n#include <unistd.h>\n#endif\n"}, BASE_EXCLUSIONS,
             "lib/posix.cpp: has a Windows branch (_WIN32) but scripts/windows_exclusions.txt leaves it out; "
             "make it compile for Windows"),
            ("a compiler's macro for Windows counts", {"lib/posix.cpp": "#if defined(_MSC_VER)\n#endif\n"},
             BASE_EXCLUSIONS, "lib/posix.cpp: has a Windows branch (_MSC_VER)"),
            ("the platform as a value counts", {"lib/posix.cpp": "bool w = p == platforms::Platform::windows;\n"},
             "lib/*.cpp  # a pattern\nlib/plain.cpp  # twice is fine\n",
             "lib/posix.cpp: has a Windows branch (Platform::windows)"),
        ]
        for what, changed, exclusions, expected in cases:
            with self.subTest(what):
                result, _ = run({**BASE_FILES, **changed}, exclusions, "--quiet")
                self.assertEqual(result.returncode, 1, result.stdout)
                problems = result.stdout.splitlines()[:-1]
                self.assertEqual(len(problems), 1, result.stdout)
                self.assertTrue(problems[0].startswith(expected), problems)

    def test_windows_in_a_comment_or_a_text_is_no_branch(self):
        posix = '// #ifdef _WIN32 would go here\nconst char* n = "Platform::windows";\n#include <unistd.h>\n'
        result, _ = run({**BASE_FILES, "lib/posix.cpp": posix}, BASE_EXCLUSIONS, "--quiet")
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_the_real_tree_passes(self):
        result = subprocess.run([sys.executable, SCRIPT, ROOT, "--quiet"], capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
