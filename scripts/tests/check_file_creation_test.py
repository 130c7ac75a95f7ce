#!/usr/bin/python3
"""Tests of check_file_creation.py on planted sources: each case is one file and the ways of making
a file or folder the check must report for it, and the whole script is run once on a small git tree."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_file_creation  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_file_creation.py")


class ProblemsTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            # (what the case shows, path, text, the "path:line: ... with WAY" each problem line must start with)
            ("the private makers pass", "app/a.cpp",
             "void f() {\n  support::create_private_folders(d);\n  support::create_private_folder(d, e);\n"
             "  support::copy_file_private(a, b);\n  std::ifstream in(p);\n  fs::create_directory_symlink(a, b);\n}\n",
             []),
            ("folders made as the umask says", "app/a.cpp",
             "void f() {\n  fs::create_directories(d);\n  std::filesystem::create_directory(d, ec);\n}\n",
             ["app/a.cpp:2: makes a file or folder with create_directories",
              "app/a.cpp:3: makes a file or folder with create_directory"]),
            ("copies that keep the source's mode", "lib/c.cpp",
             "void f() {\n  fs::copy_file(a, b);\n  fs::copy(a, b, fs::copy_options::recursive);\n}\n",
             ["lib/c.cpp:2: makes a file or folder with copy_file", "lib/c.cpp:3: makes a file or folder with copy"]),
            ("files opened by the C and C++ libraries", "lib/o.cpp",
             "void f() {\n  std::ofstream(p) << x;\n  std::FILE* s = std::fopen(p, \"w\");\n}\n",
             ["lib/o.cpp:2: makes a file or folder with ofstream", "lib/o.cpp:3: makes a file or folder with fopen"]),
            ("raw system calls", "support/r.cpp",
             "int f() {\n  ::mkdir(p, 0755);\n  return ::open(p, O_WRONLY | O_CREAT, 0644);\n}\n",
             ["support/r.cpp:2: makes a file or folder with mkdir", "support/r.cpp:3: makes a file or folder with O_CREAT"]),
            ("libraries' writers by file name", "inference/w.cpp",
             "void f() {\n  gguf_write_to_file(g, p, false);\n  archive_write_open_filename(a, p);\n}\n",
             ["inference/w.cpp:2: makes a file or folder with gguf_write_to_file",
              "inference/w.cpp:3: makes a file or folder with archive_write_open_filename"]),
            ("comments and texts pass", "app/c.cpp",
             "// fs::create_directories(d) follows the umask\nconst char* a = \"std::ofstream(p)\";\n", []),
            ("tests may make what they like", "app/tests/t.cpp", "void f() { fs::create_directories(d); }\n", []),
        ]
        for what, path, text, expected in cases:
            with self.subTest(what):
                found = check_file_creation.problems([(path, text)])
                self.assertEqual(len(found), len(expected), found)
                for line, start in zip(found, expected):
                    self.assertTrue(line.startswith(start + ","), (line, start))

    def test_a_waiver_covers_its_way_in_its_file_alone(self):
        check_file_creation.ALLOWED[("lib/x.cpp", "mkdir")] = "planted for the test"
        try:
            text = "void f() {\n  ::mkdir(p, 0700);\n  fs::create_directories(d);\n}\n"
            found = check_file_creation.problems([("lib/x.cpp", text), ("lib/y.cpp", text)])
            self.assertEqual([line.split(",")[0] for line in found],
                             ["lib/x.cpp:3: makes a file or folder with create_directories",
                              "lib/y.cpp:2: makes a file or folder with mkdir",
                              "lib/y.cpp:3: makes a file or folder with create_directories"])
        finally:
            del check_file_creation.ALLOWED[("lib/x.cpp", "mkdir")]


class ScriptTest(unittest.TestCase):
    def run_on(self, files):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as file:
                    file.write(text)
            subprocess.run(["git", "init", "-q", root], check=True)
            subprocess.run(["git", "-C", root, "add", "."], check=True)
            return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True, timeout=60)

    def test_a_folder_made_as_the_umask_says_fails_the_run(self):
        result = self.run_on({"app/a.cpp": "void f() { fs::create_directories(d); }\n"})
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("app/a.cpp:1: makes a file or folder with create_directories", result.stdout)

    def test_a_waiver_for_a_way_the_file_no_longer_uses_fails_the_run(self):
        result = self.run_on({"support/files.cpp": "int f() { return ::mkdir(p, 0700); }\n",
                              "app/a.cpp": "int main() { return 0; }\n"})
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("support/file_handle.cpp (O_CREAT): allowed but no longer made that way", result.stdout)
        self.assertNotIn("support/files.cpp (mkdir)", result.stdout)


if __name__ == "__main__":
    unittest.main()
