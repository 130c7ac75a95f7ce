"""What the tree checks (check_os_calls.py, check_file_creation.py, check_includes.py,
windows_sources.py) agree on: which tree they look at, which files are the tree's own, which code
only tests the program, how code reads without its comments, and which project file an #include
names.

The tree's files are those git tracks or would track (ignored files are not), or every file when
the tree is not a git checkout (a release archive); either way none in a hidden folder, in
node_modules, or in a folder that holds a CMakeCache.txt or that the caller names as its build
folder: a build folder inside the tree, whatever its name, adds nothing.

  import source_tree
  for path, text in source_tree.read_files(root, source_tree.SOURCE_ENDINGS):
      if not source_tree.is_test_code(path):
          code = source_tree.code_only(text)

Paths are relative to the root and written with "/". Single-threaded; nothing is cached between calls.
"""
import os
import re
import subprocess
import sys

SOURCE_ENDINGS = (".c", ".cc", ".cpp", ".h", ".hpp", ".mm")
# Code that checks or exercises the program rather than being part of it: any folder of these
# names, and these top folders.
TEST_FOLDERS = ("tests", "testing")
TEST_ROOTS = ("fuzz", "benchmarks")
# What makes a folder a build folder, whatever it is called.
BUILD_FOLDER_MARK = "CMakeCache.txt"


def _git_files(root):
    """The files git tracks or would track under root, or None when root is not the top of a git
    checkout (a tree unpacked inside some other checkout is not that checkout's)."""
    try:
        top = subprocess.run(["git", "-C", root, "rev-parse", "--show-toplevel"],
                             capture_output=True, text=True, check=True).stdout.strip()
        if os.path.realpath(top) != os.path.realpath(root):
            return None
        listing = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                                 capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    return [path for path in listing.split("\0") if path]


def _skipped(root, folder, builds):
    """True for a folder (root-relative) that holds none of the tree's files: a hidden folder,
    node_modules, or a build folder."""
    name = folder.rsplit("/", 1)[-1]
    return (name.startswith(".") or name == "node_modules" or folder in builds
            or os.path.isfile(os.path.join(root, folder, BUILD_FOLDER_MARK)))


def _walked_files(root, builds):
    found = []
    for folder, subfolders, files in os.walk(root):
        here = os.path.relpath(folder, root).replace(os.sep, "/")
        here = "" if here == "." else here + "/"
        subfolders[:] = [name for name in subfolders if not _skipped(root, here + name, builds)]
        found += [here + name for name in files]
    return found


def _inside_root(root, folder):
    """A folder as a root-relative path, or None when it lies outside the root (or is the root)."""
    relative = os.path.relpath(os.path.realpath(folder), os.path.realpath(root)).replace(os.sep, "/")
    return None if relative == "." or relative.startswith("../") or relative == ".." else relative


def file_paths(root, endings, build_folders=()):
    """The tree's files whose names end with one of endings, sorted. A new file not yet added to
    git counts (a new source is checked before its first commit); a file git still tracks but that
    is gone from the disk does not, nor does one in a folder that _skipped names. build_folders:
    build folders to leave out besides those marked, such as one in its first configure step, which
    holds no CMakeCache.txt yet."""
    builds = {folder for folder in (_inside_root(root, build) for build in build_folders) if folder}
    listed = _git_files(root)
    if listed is None:
        return sorted(path for path in _walked_files(root, builds) if path.endswith(tuple(endings)))
    skipped = {}

    def kept(path):
        parts = path.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            folder = "/".join(parts[:depth])
            if folder not in skipped:
                skipped[folder] = _skipped(root, folder, builds)
            if skipped[folder]:
                return False
        return os.path.isfile(os.path.join(root, path))

    return sorted(path for path in set(listed) if path.endswith(tuple(endings)) and kept(path))


def root_argument(usage):
    """The tree a check looks at: its one argument, else the project folder this script lies in.
    Any other command line ends the check with `usage` (its docstring)."""
    if len(sys.argv) > 2 or (len(sys.argv) == 2 and sys.argv[1].startswith("-")):
        sys.exit(usage)
    return sys.argv[1] if len(sys.argv) == 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def read_files(root, endings=SOURCE_ENDINGS):
    """(path, text) for each of file_paths(root, endings)."""
    for path in file_paths(root, endings):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as file:
            yield path, file.read()


def is_test_code(path):
    """True for code that tests or measures the program: under a tests/ or testing/ folder, or
    under fuzz/ or benchmarks/ at the top."""
    folders = path.split("/")[:-1]
    return bool(folders) and (folders[0] in TEST_ROOTS or any(folder in TEST_FOLDERS for folder in folders))


def tests_folder(path):
    """The tests/ folder a path lies in ("a/b/tests"), or None. A header there belongs to that
    folder's tests alone."""
    parts = path.split("/")
    if "tests" not in parts[:-1]:
        return None
    return "/".join(parts[: parts.index("tests") + 1])


_NUMBER_END = re.compile(r"(?<![\w'])\d[\w']*$")


def _blank(text):
    return re.sub(r"[^\n]", " ", text)


def _strip(text, literals):
    """The text with comments blanked, and with literals also the contents of string and character
    literals (line breaks kept, so line numbers stay)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(_blank(text[i:end]))
            i = end
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_end = text.find("(", i + 2)
            delimiter = text[i + 2:open_end] if open_end >= 0 else ""
            end = text.find(")" + delimiter + '"', open_end + 1) if open_end >= 0 else -1
            end = n if end < 0 else end + len(delimiter) + 2
            out.append('""' + _blank(text[i + 2:end]) if literals else text[i:end])
            i = end
        elif c in "\"'" and not (c == "'" and _NUMBER_END.search(text[max(0, i - 64):i])):  # 1'000 is a number
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            closed = j < n and text[j] == c
            if literals:
                out.append(c + " " * (min(j, n) - i - 1) + (c if closed else ""))
            else:
                out.append(text[i:j + 1] if closed else text[i:j])
            i = j + 1 if closed else j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def code_only(text):
    """The text with comments and the contents of string and character literals blanked out."""
    return _strip(text, literals=True)


def without_comments(text):
    """The text with its comments blanked out; literals stay as written."""
    return _strip(text, literals=False)


INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*(?:"([^"]+)"|<([^>]+)>)', re.MULTILINE)


def _inside(path):
    """The root-relative form of a path, or None when it leaves the root."""
    path = os.path.normpath(path).replace(os.sep, "/")
    return None if path.startswith("../") or path == ".." or os.path.isabs(path) else path


def included_files(path, text, is_project_file):
    """The project files that the file at path includes, found as the compiler finds them: a quoted
    name beside the including file first, then from the root. Yields (the name as written, the
    project file, True when it was found beside the including file and not from the root).
    is_project_file(root-relative path) says whether the project holds that file."""
    for quoted, angled in INCLUDE.findall(without_comments(text)):
        beside = _inside(os.path.join(os.path.dirname(path), quoted)) if quoted else None
        beside = beside if beside and is_project_file(beside) else None
        from_root = _inside(quoted or angled)
        from_root = from_root if from_root and is_project_file(from_root) else None
        if beside or from_root:
            yield quoted or angled, beside or from_root, beside is not None and beside != from_root
