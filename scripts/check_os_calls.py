#!/usr/bin/python3
"""Checks that operating-system calls stay in the two folders that hold them, so that a port to
another system touches those folders only: no source outside platforms/ and support/ includes a
system header (POSIX, Linux, macOS or Windows) or branches on the system with the preprocessor.

Tests, fuzz targets and benchmarks are outside the rule: they drive the program from outside
(signals, sockets, child processes, resource limits) and run on the build machine only.

usage: check_os_calls.py [ROOT]     (ROOT defaults to the project folder)
"""
import os
import re
import subprocess
import sys

# Folders that are the system layer.
SYSTEM_LAYER = ("platforms/", "support/")

# Code that checks or exercises the program rather than being part of it.
TEST_FOLDERS = ("tests", "testing")
TEST_ROOTS = ("fuzz/", "benchmarks/")

# Sources outside the system layer that may keep a system header or branch, each with why
# ("path": "reason"). None needs to today.
ALLOWED = {}

SOURCE_ENDINGS = (".c", ".cc", ".cpp", ".h", ".hpp", ".mm")

SYSTEM_HEADER = re.compile(
    r"""^[ \t]*\#[ \t]*include[ \t]*<(
        (sys|arpa|netinet|net|mach|mach-o|linux|asm)/[^>]+
      | (unistd|fcntl|signal|dirent|poll|netdb|pwd|grp|dlfcn|spawn|termios|pthread|sched|syslog
        |ifaddrs|copyfile|libproc|windows|winsock2|ws2tcpip|shellapi|shlobj|objbase|combaseapi
        |knownfolders|io|direct|process|tlhelp32|psapi|wincrypt|bcrypt)\.h
    )>""",
    re.VERBOSE | re.MULTILINE)
SYSTEM_BRANCH = re.compile(r"^[ \t]*\#[ \t]*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|__APPLE__|__linux__|__unix__)\b",
                           re.MULTILINE)


def under_rule(path):
    if path.startswith(SYSTEM_LAYER) or path.startswith(TEST_ROOTS):
        return False
    folders = path.split("/")[:-1]
    return not any(folder in TEST_FOLDERS for folder in folders)


def problems(files):
    """files: (path relative to the root, text) pairs. Returns one line per problem."""
    found = []
    for path, text in files:
        if not path.endswith(SOURCE_ENDINGS) or not under_rule(path) or path in ALLOWED:
            continue
        for match in SYSTEM_HEADER.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            found.append(f"{path}:{line}: includes <{match.group(1)}>; system calls belong in platforms/ or support/")
        for match in SYSTEM_BRANCH.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            found.append(f"{path}:{line}: branches on {match.group(2)}; pass the platform as a value instead")
    return found


def tracked_files(root):
    listing = subprocess.run(["git", "-C", root, "ls-files"], check=True, capture_output=True, text=True).stdout
    for path in listing.splitlines():
        if path.endswith(SOURCE_ENDINGS):
            full = os.path.join(root, path)
            if os.path.isfile(full):
                with open(full, encoding="utf-8", errors="replace") as f:
                    yield path, f.read()


def main():
    if len(sys.argv) > 2 or (len(sys.argv) == 2 and sys.argv[1].startswith("-")):
        sys.exit(__doc__)
    root = sys.argv[1] if len(sys.argv) == 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    files = list(tracked_files(root))
    found = problems(files)
    stale = sorted(path for path in ALLOWED if path not in dict(files))
    found += [f"{path}: allowed but no longer in the tree" for path in stale]
    for line in found:
        print(line)
    print(f"{len(files)} sources, {len(found)} system calls outside platforms/ and support/")
    sys.exit(1 if found or not files else 0)


if __name__ == "__main__":
    main()
