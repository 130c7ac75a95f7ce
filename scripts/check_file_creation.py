#!/usr/bin/python3
"""Checks that the programs make folders and files only in ways that make them private whatever
the umask: folders through support::create_private_folders or create_private_folder (mode 0700),
files through support::FileHandle (mode 0600), support::write_file_atomic with owner_only, or
support::copy_file_private. A way of making that follows the umask or copies a source's mode
(std::filesystem's create_directories, create_directory, copy_file and copy, std::ofstream,
fopen, a raw open with O_CREAT, mkdir, ggml's and libarchive's writers by file name) is reported
in every source but tests, unless ALLOWED names the file and the way with its reason. Comments
and string literals are not read.

usage: check_file_creation.py [ROOT]     (ROOT defaults to the project folder)
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from source_tree import SOURCE_ENDINGS, code_only, is_test_code, read_files, root_argument  # noqa: E402

# Ways of making that follow the umask (or keep a copied file's mode), each with a name for the report.
WAYS = {
    "create_directories": r"(?<![\w])create_directories\s*\(",
    "create_directory": r"(?<![\w])create_directory\s*\(",
    "copy_file": r"(?<![\w])copy_file\s*\(",
    "copy": r"(?:fs|filesystem)::copy\s*\(",
    "ofstream": r"(?<![\w])w?ofstream\b",
    "fopen": r"(?<![\w])_?w?fopen\s*\(",
    "O_CREAT": r"(?<![\w])_?O_CREAT\b",
    "mkdir": r"(?<![\w])_?w?mkdir\s*\(",
    "gguf_write_to_file": r"(?<![\w])gguf_write_to_file\s*\(",
    "archive_write_open_filename": r"(?<![\w])archive_write_open_filename(?:_w)?\s*\(",
}
WAY = re.compile("|".join(f"(?P<{name}>{pattern})" for name, pattern in WAYS.items()))

# (source, way): why that source may make things that way.
ALLOWED = {
    ("support/files.cpp", "mkdir"): "the folder maker itself: mkdir with 0700 when owner-only",
    ("support/files.cpp", "O_CREAT"): "the atomic writer's temporary file: 0600 when owner-only",
    ("support/files.cpp", "copy_file"): "copy_file_with_status, which keeps the modes an update's files ship with",
    ("support/file_handle.cpp", "O_CREAT"): "the file opener itself: new files 0600",
    ("support/install/archive_reader.cpp", "O_CREAT"):
        "an archive's member, made 0600 or emptied when a later member has its name",
    ("launcher/installer.cpp", "create_directories"):
        "the update's folders in the application folder, which is no data of the user's",
    ("fetchery/pairs.cpp", "archive_write_open_filename"):
        "the archive a mirror serves, written where the one who packs it names",
}


def problems(files):
    """files: (path relative to the root, text) pairs. Returns one line per way of making that
    follows the umask, outside tests and ALLOWED."""
    found = []
    for path, text in files:
        if not path.endswith(SOURCE_ENDINGS) or is_test_code(path):
            continue
        code = code_only(text)
        for match in WAY.finditer(code):
            if (path, match.lastgroup) in ALLOWED:
                continue
            line = code.count("\n", 0, match.start()) + 1
            found.append(f"{path}:{line}: makes a file or folder with {match.lastgroup}, which follows the umask; "
                         "use support::create_private_folders, support::FileHandle or support::write_file_atomic")
    return found


def main():
    root = root_argument(__doc__)
    files = list(read_files(root, SOURCE_ENDINGS))
    found = problems(files)
    sources = dict(files)
    stale = sorted(f"{path} ({way})" for path, way in ALLOWED
                   if path not in sources or not any(match.lastgroup == way
                                                     for match in WAY.finditer(code_only(sources[path]))))
    found += [f"{entry}: allowed but no longer made that way" for entry in stale]
    for line in found:
        print(line)
    print(f"{len(files)} sources, {len(found)} ways of making files or folders that follow the umask")
    sys.exit(1 if found or not files else 0)


if __name__ == "__main__":
    main()
