#!/usr/bin/python3
"""Tests of check_os_calls.py on planted sources: each case is one file and the problems the check
must report for it (system headers, preprocessor branches on the system, POSIX and Win32 calls),
and the whole script is run once on a small git tree."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_os_calls  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_os_calls.py")


class ProblemsTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            # (what the case shows, path, text, what each problem line must say, in order)
            ("plain C++ passes", "app/a.cpp", "#include <vector>\nint f() { return std::abs(-1); }\n", []),
            ("a POSIX header", "app/a.cpp", "#include <unistd.h>\n", ["app/a.cpp:1: includes <unistd.h>"]),
            ("a branch on the system", "app/a.h", "#if defined(_WIN32)\n#endif\n", ["app/a.h:1: branches on _WIN32"]),
            ("a POSIX call through a C++ header", "app/a.cpp",
             "#include <csignal>\nvoid stop(int pid) {\n  ::kill(pid, SIGTERM);\n}\n", ["app/a.cpp:3: calls kill"]),
            ("a call with the global name", "lib/x.cpp", "bool ok(const char* p) { return ::access(p, 1) == 0; }\n",
             ["lib/x.cpp:1: calls access"]),
            ("a POSIX call that no C++ code names alike", "lib/x.cpp",
             "void f(FILE* f) { fsync(fileno(f)); }\n", ["lib/x.cpp:1: calls fsync", "lib/x.cpp:1: calls fileno"]),
            ("a Win32 call, W and A forms", "lib/w.cpp", "void f() { ::CreateFileW(p); LoadLibraryA(n); }\n",
             ["lib/w.cpp:1: calls CreateFileW", "lib/w.cpp:1: calls LoadLibraryA"]),
            ("the Windows C runtime", "lib/w.cpp", "int f(const wchar_t* p) { return _waccess(p, 0); }\n",
             ["lib/w.cpp:1: calls _waccess"]),
            ("members and our own functions of the same name pass", "lib/m.cpp",
             "void read(char* b);\nvoid f(File& file, Proc* p) {\n  file.read(b, 1);\n  p->kill();\n  file.fsync();\n"
             "  support::fsync(3);\n  read(b);\n  ours::Sleep(1);\n  std::signal(SIGINT, h);\n}\n", []),
            ("a bare POSIX call of a common name", "app/a.cpp",
             "#include <csignal>\nvoid stop(int pid) {\n  kill(pid, SIGTERM);\n}\n", ["app/a.cpp:3: calls kill"]),
            ("bare POSIX calls that the C library of Windows lacks", "app/t.cpp",
             "void f(std::time_t t, std::tm* out) {\n  localtime_r(&t, out);\n  struct statvfs disk;\n"
             "  statvfs(\"/\", &disk);\n}\n", ["app/t.cpp:2: calls localtime_r", "app/t.cpp:4: calls statvfs"]),
            ("GNU C library calls", "app/g.cpp",
             "double f(double* l, const char* p) {\n  getloadavg(l, 1);\n  free(canonicalize_file_name(p));\n"
             "  return secure_getenv(\"HOME\") != nullptr;\n}\n",
             ["app/g.cpp:2: calls getloadavg", "app/g.cpp:3: calls canonicalize_file_name",
              "app/g.cpp:4: calls secure_getenv"]),
            ("a compiler's macro that names a system", "app/c.h", "#if defined(_MSC_VER)\n#elif __MINGW32__\n#endif\n",
             ["app/c.h:1: branches on _MSC_VER", "app/c.h:2: branches on __MINGW32__"]),
            ("a branch on a system header being there", "app/h.cpp", "#if __has_include(<unistd.h>)\n#endif\n",
             ["app/h.cpp:1: branches on __has_include(<unistd.h>)"]),
            ("a compiler every system has, and branches in comments, pass", "app/g.h",
             "#if !defined(__clang__) && defined(__GNUC__)\n#endif\n// #if defined(_WIN32)\n/* #ifdef _MSC_VER */\n", []),
            ("a bare call of our own member passes", "app/p.cpp",
             "class Child {\n public:\n  void kill() noexcept;\n  ~Child() { kill(); }\n};\n"
             "std::string f() { return \"kill(1)\"; }\n", []),
            ("names in comments and texts pass", "lib/c.cpp",
             "// ::kill(pid) would be wrong here\n/* fsync(fd) */\nconst char* a = \"::access(p)\";\n"
             "const char* b = R\"x(fork())x\";\nchar q = '\\'';\nint n = 1'000;\nint m = ::getpid();\n",
             ["lib/c.cpp:7: calls getpid"]),
            ("the system layer may call", "platforms/p.cpp", "#include <unistd.h>\nint f() { return ::getpid(); }\n", []),
            ("tests may call", "lib/tests/t.cpp", "int f() { return ::getpid(); }\n", []),
        ]
        for what, path, text, expected in cases:
            with self.subTest(what):
                found = check_os_calls.problems([(path, text)])
                self.assertEqual(len(found), len(expected), found)
                for line, start in zip(found, expected):
                    self.assertTrue(line.startswith(start + ";") or line.startswith(start + " "), (line, start))

    def test_our_own_function_declared_in_an_included_header(self):
        header = "namespace lib {\nbool kill(long pid);\nauto send = [](int) {};\n}\n"
        cases = [
            # (what the case shows, the include line, problems expected)
            ("from the root", '#include "lib/proc.h"\n', []),
            ("relative to the file", '#include "../lib/proc.h"\n', []),
            ("through another header", '#include "app/a.h"\n', []),
            ("not included: the system's", "", ["app/a.cpp:2: calls kill", "app/a.cpp:2: calls send"]),
        ]
        for what, include, expected in cases:
            with self.subTest(what):
                files = [("lib/proc.h", header), ("app/a.h", '#include "lib/proc.h"\n'),
                         ("app/a.cpp", include + "using namespace lib;\nvoid f() { kill(1); send(2); }\n")]
                found = check_os_calls.problems(files)
                self.assertEqual([line.split(";")[0] for line in found], expected)

    def test_a_waived_file_passes_with_its_reason(self):
        check_os_calls.ALLOWED["lib/x.cpp"] = "planted for the test"
        try:
            self.assertEqual(check_os_calls.problems([("lib/x.cpp", "int f() { return ::getpid(); }\n")]), [])
        finally:
            del check_os_calls.ALLOWED["lib/x.cpp"]


class ScriptTest(unittest.TestCase):
    def run_on(self, files, add=(".",)):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as file:
                    file.write(text)
            subprocess.run(["git", "init", "-q", root], check=True)
            subprocess.run(["git", "-C", root, "add", *add], check=True)
            return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True, timeout=60)

    def test_a_tracked_planted_call_fails_the_run(self):
        result = self.run_on({"app/a.cpp": "#include <csignal>\nvoid f(int p) { ::kill(p, SIGTERM); }\n",
                              "platforms/p.cpp": "#include <unistd.h>\n"})
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("app/a.cpp:2: calls kill", result.stdout)
        self.assertIn("2 sources, 1 system calls", result.stdout)

    def test_a_clean_tree_passes(self):
        result = self.run_on({"app/a.cpp": "int main() { return 0; }\n"})
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_a_build_folder_of_any_name_is_not_read(self):
        for folder in ("out", "cmake-build-debug"):
            with self.subTest(folder):
                planted = "#include <unistd.h>\nint f() { return ::getpid(); }\n"
                result = self.run_on({"app/a.cpp": "int main() { return 0; }\n", f"{folder}/CMakeCache.txt": "",
                                      f"{folder}/app/generated.cpp": planted}, add=["app"])
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertIn("1 sources, 0 system calls", result.stdout)


if __name__ == "__main__":
    unittest.main()
