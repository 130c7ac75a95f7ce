#!/usr/bin/python3
"""Checks that every project #include stays within what its target links.

The build writes include_map.json (cmake/VorlangModules.cmake, vorlang_write_include_map): each
library's and each test's folder, sources, public headers and linked targets. A file of target T
may include a project header owned by library L only when T is L, or T links L, or L comes with
a library T links through that library's public links. A header under a tests/ folder belongs to
the tests of that folder alone: shared test helpers live in a module's testing/ library. In a
folder that holds two libraries every header names its library (HEADERS in the CMake file).
README.md's table "Libraries and what each uses" names every library, lowest first: a library links
only libraries whose rows stand above its own, and no two libraries link each other round a loop.
No CMake file reaches into another folder's tests/ by path (a generator script, a source, a made
model). A quoted include is found as the compiler finds it, beside the including file first: one
written from that folder ("../engine/listener.h") is checked like any other, and named, because
the project writes every include from its root.

usage: check_includes.py ROOT INCLUDE_MAP [WAIVERS]
  ROOT         the project's source folder (includes are written from it: "support/log.h")
  INCLUDE_MAP  include_map.json from a configured build folder
  WAIVERS      a file of project paths, one a line ("#" starts a comment saying why): a problem
               about including or building one of them is printed as waived and not counted
Prints one line per problem and exits 1 when there is any.
"""
import json
import os
import re
import sys
from collections import defaultdict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from source_tree import file_paths, included_files, tests_folder  # noqa: E402

CMAKE_TESTS_PATH = re.compile(r"\$\{CMAKE_(?:SOURCE|BINARY)_DIR\}/([A-Za-z0-9_./-]+)")
CMAKE_FILE_ENDINGS = ("CMakeLists.txt", ".cmake")
README_ROW = re.compile(r"^\| `([A-Za-z0-9_]+)` \|[^|\n]*\|[^|\n]*\|([^|\n]*)\|\s*$", re.MULTILINE)
NAME = re.compile(r"`([A-Za-z0-9_]+)`")
LINK_ONLY = re.compile(r"^\$<LINK_ONLY:(.+)>$")


def link_names(entries, names, public_only=False):
    """Our own targets among CMake link entries; $<LINK_ONLY:x> is a private link of a static library."""
    found = []
    for entry in entries:
        private = LINK_ONLY.match(entry)
        if private:
            if public_only:
                continue
            entry = private.group(1)
        if entry in names:
            found.append(entry)
    return found


def visible_libraries(targets):
    """For each target, the libraries whose headers it may include."""
    names = set(targets)
    public = {name: link_names(t["public_links"], names, public_only=True) for name, t in targets.items()}
    visible = {}
    for name, target in targets.items():
        seen = {name}
        # A header-only (INTERFACE) library has public links alone.
        stack = link_names(target["links"] + target["public_links"], names)
        while stack:
            library = stack.pop()
            if library not in seen:
                seen.add(library)
                stack.extend(public.get(library, []))
        visible[name] = seen
    return visible


class Ladder:
    def __init__(self, root, targets):
        self.root = root
        self.targets = targets
        self.visible = visible_libraries(targets)
        self.problems = []
        self.relative = set()  # (file, include as written, the file it names)
        self.owner = {}
        libraries = [t for t in targets.values() if t["kind"] == "library"]
        self.folder_libraries = defaultdict(list)
        for library in libraries:
            self.folder_libraries[library["folder"]].append(library["name"])
        claims = defaultdict(list)
        for library in libraries:
            for header in library["headers"]:
                claims[header].append(library["name"])
        for header, owners in sorted(claims.items()):
            if not os.path.isfile(os.path.join(root, header)):
                self.problems.append(f"{header}: listed by {' and '.join(sorted(owners))} but not there")
            if len(owners) > 1:
                self.problems.append(f"{header}: claimed by {' and '.join(sorted(owners))}; list it in one HEADERS")
            self.owner[header] = owners[0]
        for folder, owners in sorted(self.folder_libraries.items()):
            if len(owners) > 1:
                for header in self.headers_in(folder):
                    if header not in self.owner:
                        self.problems.append(f"{header}: {folder} holds {' and '.join(sorted(owners))}; "
                                             "list the header in one library's HEADERS")
        for library in libraries:
            if tests_folder(library["folder"] + "/x"):
                self.problems.append(f"{library['name']}: a library in a tests/ folder; "
                                     "shared test helpers go in the module's testing/ library")

    def headers_in(self, folder):
        path = os.path.join(self.root, folder)
        if not os.path.isdir(path):
            return []
        return sorted(f"{folder}/{name}" for name in os.listdir(path) if name.endswith(".h"))

    def owner_of(self, header):
        """The library owning a project header, or None for a test helper or a folder of no library."""
        if header in self.owner:
            return self.owner[header]
        if tests_folder(header):
            return None
        owners = self.folder_libraries.get(os.path.dirname(header), [])
        return owners[0] if len(owners) == 1 else None

    def is_project_file(self, path):
        return os.path.isfile(os.path.join(self.root, path))

    def includes(self, path):
        """The project files `path` includes (a header written <support/log.h> is one too), found
        as the compiler finds them: a quoted name beside the including file first, then from the
        root."""
        try:
            with open(os.path.join(self.root, path), encoding="utf-8", errors="replace") as file:
                text = file.read()
        except OSError:
            return []
        found = []
        for written, header, beside in included_files(path, text, self.is_project_file):
            if beside:
                self.relative.add((path, written, header))
            found.append(header)
        return found

    def check_target(self, target):
        name = target["name"]
        own_tests = tests_folder(target["folder"] + "/x") if target["kind"] == "test" else None
        queue = list(target["sources"]) + list(target["headers"])
        for source in target["sources"]:
            place = tests_folder(source)
            if place and place != own_tests:
                self.problems.append(f"{name}: builds {source} from another folder's tests; "
                                     "move it into a testing/ library")
        done = set()
        while queue:
            path = queue.pop()
            if path in done:
                continue
            done.add(path)
            for header in self.includes(path):
                place = tests_folder(header)
                if place:
                    if place != own_tests:
                        self.problems.append(f"{path} ({name}): includes {header} from another folder's tests; "
                                             "move it into a testing/ library")
                    else:
                        queue.append(header)  # a test helper of its own: its includes count as the test's
                    continue
                owner = self.owner_of(header)
                if owner and owner not in self.visible[name]:
                    self.problems.append(f"{path} ({name}): includes {header} of {owner}, "
                                         f"which {name} does not link")

    def check_readme(self):
        """Every library has its row in README.md's library table (when the tree has a README), and
        the row's "uses" says what the library links: its public links first, then in brackets
        "privately `a`, `b`"; "and `x` when built" is a public link of an optional part, "... when
        built" may be missing, and a bracket of anything else ("the program also `x`") is read as
        prose."""
        path = os.path.join(self.root, "README.md")
        if not os.path.isfile(path):
            return
        with open(path, encoding="utf-8") as file:
            text = file.read()
        table = text.split("### Libraries and what each uses", 1)[-1].split("\n#", 1)[0]
        rows = dict(README_ROW.findall(table))
        order = re.findall(r"^\| `([A-Za-z0-9_]+)` \|", table, re.MULTILINE)
        listed = set(order)
        for name, target in sorted(self.targets.items()):
            if target["kind"] != "library":
                continue
            if name not in listed:
                self.problems.append(f"{name}: missing from README.md's table of libraries")
                continue
            if name in rows:
                self.check_uses(name, target, rows[name])
            for used in sorted(set(link_names(target["links"] + target["public_links"], set(self.targets)))):
                if used in listed and order.index(used) > order.index(name):
                    self.problems.append(f"{name}: links {used}, which README.md's table lists below it; "
                                         "a library uses only libraries above it")

    def check_loops(self):
        """No libraries link each other round a loop: then no order of the ladder exists."""
        libraries = {name for name, t in self.targets.items() if t["kind"] == "library"}
        links = {name: sorted(set(link_names(self.targets[name]["links"] + self.targets[name]["public_links"],
                                             libraries))) for name in libraries}
        state = {}  # name -> "open" while its links are walked, "done" after
        reported = set()

        def walk(name, path):
            state[name] = "open"
            for used in links[name]:
                if state.get(used) == "open":
                    chain = path + [name]
                    loop = chain[chain.index(used):]
                    if frozenset(loop) not in reported:
                        reported.add(frozenset(loop))
                        self.problems.append(f"{' -> '.join(loop + [used])}: libraries link each other round a "
                                             "loop; the ladder has no order")
                elif used not in state:
                    walk(used, path + [name])
            state[name] = "done"

        for name in sorted(libraries):
            if name not in state:
                walk(name, [])

    def check_relative(self):
        for path, written, named in sorted(self.relative):
            self.problems.append(f'{path}: includes "{written}" ({named}) from its own folder; '
                                 "write it from the project root")

    def check_uses(self, name, target, uses):
        names = set(self.targets)
        public = set(link_names(target["public_links"], names, public_only=True))
        private = set(link_names(target["links"] + target["public_links"], names)) - public
        said = {"public": set(NAME.findall(uses.split("(", 1)[0])), "private": set()}
        optional = set()
        notes = (part for bracket in re.findall(r"\(([^)]*)\)", uses) for part in bracket.split(";"))
        for note in notes:
            words = note.split()
            kind = {"privately": "private", "and": "public"}.get(words[0] if words else "")
            if kind is None:
                continue  # prose about something else than this library's links
            said[kind] |= set(NAME.findall(note))
            if note.rstrip().endswith("when built"):
                optional |= set(NAME.findall(note))
        linked = {"public": public, "private": private}
        word = {"public": "", "private": "privately "}
        for kind, other in (("public", "private"), ("private", "public")):
            for wrong in sorted(said[kind] & linked[other] - said[other]):
                self.problems.append(f"{name}: README.md's row says it links {word[kind]}{wrong}; "
                                     f"the build links it {word[other].strip() or 'publicly'}")
            for missing in sorted(linked[kind] - said[kind] - said[other]):
                self.problems.append(f"{name}: README.md's row leaves out that it links {word[kind]}{missing}")
            for extra in sorted(said[kind] - public - private - optional):
                self.problems.append(f"{name}: README.md's row says it links {word[kind]}{extra}, "
                                     "which the build does not")

    def check_cmake_paths(self):
        """No CMake file names a path inside another folder's tests/."""
        for path in file_paths(self.root, CMAKE_FILE_ENDINGS):
            own = os.path.dirname(path)
            own_tests = tests_folder(own + "/x") or own + "/tests"
            with open(os.path.join(self.root, path), encoding="utf-8", errors="replace") as file:
                text = file.read()
            for named in sorted(set(CMAKE_TESTS_PATH.findall(text))):
                place = tests_folder(named + "/x")
                if place and place != own_tests:
                    self.problems.append(f"{path}: uses {named} by path from another folder's tests; "
                                         "move it into a testing/ folder")

    def check(self):
        for target in self.targets.values():
            self.check_target(target)
        self.check_readme()
        self.check_loops()
        self.check_cmake_paths()
        self.check_relative()
        return self.problems


def read_waivers(path):
    with open(path, encoding="utf-8") as file:
        lines = (line.split("#", 1)[0].strip() for line in file)
        return {line for line in lines if line}


def waived(problem, waivers):
    """True when the problem is about including or building a waived path."""
    return any(f"{verb} {path} " in problem for path in waivers for verb in ("includes", "builds", "uses"))


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    root, map_file = sys.argv[1:3]
    waivers = read_waivers(sys.argv[3]) if len(sys.argv) == 4 else set()
    with open(map_file, encoding="utf-8") as file:
        targets = {t["name"]: t for t in json.load(file)["targets"]}
    problems = []
    for line in Ladder(root, targets).check():
        if waived(line, waivers):
            print(f"waived: {line}")
        else:
            problems.append(line)
            print(line)
    print(f"{len(targets)} targets, {len(problems)} include problems")
    sys.exit(1 if problems or not targets else 0)


if __name__ == "__main__":
    main()
