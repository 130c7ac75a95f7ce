#!/usr/bin/python3
"""The sources that the Windows checks compile (cmake/WindowsChecks.cmake, target "mingw_checks"),
found from the tree and not from a list kept by hand: every source of the program, a Windows
branch or not, so a new file is checked the day it is added. Tests, testing/ helpers, fuzz
targets and benchmarks run on the build machine only and are not sources of the program. The
tree's files are those source_tree.py lists: a build folder inside the tree, whatever its name,
adds none.

What cannot compile for Windows is left out by scripts/windows_exclusions.txt, one path or glob
pattern a line, each with its reason after "#". The list is checked with the tree: a line that
matches no source fails (the exception is gone, so is its line), a line without a reason fails,
and so does a source that the list leaves out while it has a Windows branch (a preprocessor test
of a Windows macro, or the platform as a value): a Windows branch is always compiled for Windows.

usage: windows_sources.py ROOT [--exclusions FILE] [--build DIR] [--cmake OUT | --quiet]
  ROOT        the project's source folder
  FILE        the list of exceptions (default: scripts/windows_exclusions.txt under ROOT)
  --cmake OUT writes the sources as the CMake list VORLANG_WINDOWS_SOURCES, and the top folders
              they lie in as VORLANG_WINDOWS_SOURCE_FOLDERS, to OUT (rewritten only when it changes);
              problems are printed but do not fail, the build's check reports them
  --quiet     prints the problems and the counts only, not each source left out
  --build DIR the build folder that runs the script, left out as any build folder is: in its first
              configure step it holds no CMakeCache.txt yet
Without --cmake prints what is left out and why, then the problems; exits 1 when there is any.
"""
import argparse
import fnmatch
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_os_calls import WINDOWS_MACROS  # noqa: E402
from source_tree import code_only, file_paths, is_test_code  # noqa: E402

SOURCE_ENDING = ".cpp"
# Top folders that hold no source of the program (build files, the check scripts).
TOP_SKIPPED = {"cmake", "scripts"}

PREPROCESSOR_BRANCH = re.compile(
    rf"^[ \t]*#[ \t]*(?:if|ifdef|ifndef|elif|elifdef|elifndef)\b.*?\b({'|'.join(WINDOWS_MACROS)})\b", re.MULTILINE)
# The platform passed as a value (platforms/platform.h, support/files.h).
VALUE_BRANCH = re.compile(r"\b(Platform::windows|platforms::WINDOWS|platforms::PLATFORM|OWNER_ONLY_MODES)\b")


def program_sources(root, build_folders=()):
    """Every source of the program in the tree (source_tree.py says which files are the tree's),
    as sorted root-relative paths, and the top folders they lie in."""
    sources = [path for path in file_paths(root, (SOURCE_ENDING,), build_folders)
               if "/" in path and path.split("/")[0] not in TOP_SKIPPED and not is_test_code(path)]
    return sources, sorted({path.split("/")[0] for path in sources})


def windows_branch(text):
    """How a source takes a Windows branch ("_WIN32", "Platform::windows"), or None."""
    code = code_only(text)
    found = PREPROCESSOR_BRANCH.search(code) or VALUE_BRANCH.search(code)
    return found.group(1) if found else None


def read_exclusions(path):
    """(line number, pattern, reason) for each line that is not blank or only a comment."""
    entries = []
    with open(path, encoding="utf-8") as file:
        for number, line in enumerate(file, 1):
            pattern, _, reason = line.partition("#")
            if pattern.strip():
                entries.append((number, pattern.strip(), reason.strip()))
    return entries


def select(root, exclusions_file, build_folders=()):
    """(sources to compile, {left-out source: reason}, problems, the top folders searched)."""
    sources, folders = program_sources(root, build_folders)
    name = os.path.relpath(exclusions_file, root).replace(os.sep, "/")
    left_out, problems = {}, []
    for number, pattern, reason in read_exclusions(exclusions_file):
        matched = [path for path in sources if fnmatch.fnmatchcase(path, pattern)]
        if not reason:
            problems.append(f"{name}:{number}: {pattern} is left out without a reason; say why after '#'")
        if not matched:
            problems.append(f"{name}:{number}: {pattern} matches no source; remove the line")
        for path in matched:
            left_out.setdefault(path, reason)
    for path in sorted(left_out):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as file:
            branch = windows_branch(file.read())
        if branch:
            problems.append(f"{path}: has a Windows branch ({branch}) but {name} leaves it out; "
                            "make it compile for Windows")
    return [path for path in sources if path not in left_out], left_out, problems, folders


def write_if_changed(path, text):
    if os.path.isfile(path):
        with open(path, encoding="utf-8") as file:
            if file.read() == text:
                return
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("root")
    parser.add_argument("--exclusions")
    parser.add_argument("--cmake")
    parser.add_argument("--quiet", action="store_true")
    parser.add_argument("--build")
    args = parser.parse_args()
    exclusions = args.exclusions or os.path.join(args.root, "scripts", "windows_exclusions.txt")
    checked, left_out, problems, folders = select(args.root, exclusions, [args.build] if args.build else [])
    if args.cmake:
        listed = "".join(f"\n  {path}" for path in checked)
        write_if_changed(args.cmake, "# Written by scripts/windows_sources.py; do not edit.\n"
                         f"set(VORLANG_WINDOWS_SOURCES{listed})\n"
                         f"set(VORLANG_WINDOWS_SOURCE_FOLDERS {' '.join(folders)})\n")
        for line in problems:
            print(f"windows_sources.py: {line}", file=sys.stderr)
        return
    for path, reason in sorted(left_out.items()) if not args.quiet else ():
        print(f"left out: {path}: {reason}")
    for line in problems:
        print(line)
    print(f"{len(checked)} sources compiled for Windows, {len(left_out)} left out, {len(problems)} problems")
    sys.exit(1 if problems or not checked else 0)


if __name__ == "__main__":
    main()
