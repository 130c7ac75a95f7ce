#!/usr/bin/python3
"""Checks that operating-system calls stay in the two folders that hold them, so that a port to
another system touches those folders only: no source outside platforms/ and support/ includes a
system header (POSIX, Linux, macOS or Windows), branches on the system with the preprocessor (the
system's macros, a compiler's that names one system, _MSC_VER or __MINGW32__, or __has_include of a
system header), or calls a POSIX or Win32 function (a header the C++ library pulls in, <csignal> for
::kill, would otherwise let such a call pass). Comments and string literals are not read.

A POSIX name that C++ code also uses for its own functions (read, close, kill) counts with "::"
always, and written bare when neither the file nor a project header it includes (through others
too) declares a function or variable of that name: then the bare call can only be the system's. __clang__ and __GNUC__ pass: they name a
compiler that every system has.

Tests, fuzz targets and benchmarks are outside the rule: they drive the program from outside
(signals, sockets, child processes, resource limits) and run on the build machine only.

usage: check_os_calls.py [ROOT]     (ROOT defaults to the project folder)
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from source_tree import (SOURCE_ENDINGS, code_only, included_files, is_test_code, read_files,  # noqa: E402
                         root_argument)

# Folders that are the system layer.
SYSTEM_LAYER = ("platforms/", "support/")

# Sources outside the system layer that may keep a system header or branch, each with why
# ("path": "reason"). None needs to today.
ALLOWED = {}

SYSTEM_HEADER = re.compile(
    r"""^[ \t]*\#[ \t]*include[ \t]*<(
        (sys|arpa|netinet|net|mach|mach-o|linux|asm)/[^>]+
      | (unistd|fcntl|signal|dirent|poll|netdb|pwd|grp|dlfcn|spawn|termios|pthread|sched|syslog
        |ifaddrs|copyfile|libproc|windows|winsock2|ws2tcpip|shellapi|shlobj|objbase|combaseapi
        |knownfolders|io|direct|process|tlhelp32|psapi|wincrypt|bcrypt)\.h
    )>""",
    re.VERBOSE | re.MULTILINE)
# POSIX and Linux functions. A name that is also common in C++ code (a member "read", a local
# "open") counts only when it is written from the global namespace, "::read(".
POSIX_GLOBAL_ONLY = """
    access faccessat open openat close read write pread pwrite lseek stat lstat fstat chmod fchmod chown
    link symlink unlink rename mkdir rmdir truncate dup dup2 pipe kill signal raise wait sleep socket bind
    listen accept connect send recv sendto recvfrom shutdown select poll chdir umask sync alarm pause nice
""".split()
POSIX_ANYWHERE = """
    fsync fdatasync ftruncate fileno fdopen fcntl ioctl readlink realpath unlinkat renameat mkdtemp mkstemp
    opendir readdir closedir dup3 pipe2 fork vfork execv execve execvp execvpe execl execlp execle
    posix_spawn posix_spawnp waitpid waitid killpg sigaction sigprocmask sigemptyset sigaddset
    getpid getppid setsid setpgid getuid geteuid getgid isatty sysconf uname gethostname
    setsockopt getsockopt getaddrinfo freeaddrinfo getifaddrs freeifaddrs epoll_create1 epoll_ctl
    epoll_wait eventfd mmap munmap mlock madvise dlopen dlsym dlclose dlerror flock lockf usleep
    nanosleep setenv unsetenv putenv popen pclose setrlimit getrlimit prctl syslog getcwd
    pthread_create pthread_join pthread_kill pthread_self pthread_setname_np pthread_sigmask
    sched_setaffinity sched_getaffinity sched_yield
    localtime_r gmtime_r ctime_r asctime_r strerror_r statvfs fstatvfs statfs fstatfs getpwuid getpwuid_r
    getpwnam getpwnam_r getgrgid getlogin setpriority getpriority sigwait sigsuspend setitimer gettimeofday
    clock_gettime posix_memalign shm_open shm_unlink sem_open inotify_init inotify_init1 inotify_add_watch
    timerfd_create signalfd sendfile getrandom getentropy lchown fchown utimensat futimens mkfifo socketpair
    tcgetattr tcsetattr ttyname wait3 wait4 getloadavg canonicalize_file_name secure_getenv
""".split()
# Win32 functions (the A and W forms count too) and the Windows C runtime's own.
WIN32_NAMES = """
    CreateFile CreateProcess CreatePipe CreateMutex CreateEvent CreateThread CreateDirectory CreateNamedPipe
    CloseHandle ReadFile WriteFile FlushFileBuffers DeleteFile MoveFileEx ReplaceFile CopyFile LockFileEx
    FindFirstFile FindNextFile FindClose GetFileAttributes SetFileAttributes GetFullPathName
    GetModuleFileName GetModuleHandle LoadLibrary LoadLibraryEx GetProcAddress FreeLibrary
    AddDllDirectory RemoveDllDirectory SetDllDirectory SetDefaultDllDirectories
    WaitForSingleObject WaitForMultipleObjects GetExitCodeProcess OpenProcess TerminateProcess
    GetCurrentProcessId GetLastError SetLastError FormatMessage GetEnvironmentVariable
    SetEnvironmentVariable ExpandEnvironmentStrings SetHandleInformation DuplicateHandle
    SetThreadExecutionState SHGetKnownFolderPath SHGetFolderPath ShellExecute ShellExecuteEx
    CoInitializeEx CoUninitialize CoCreateInstance CoTaskMemFree WSAStartup WSACleanup
    GetAdaptersAddresses MultiByteToWideChar WideCharToMultiByte RegOpenKeyEx RegQueryValueEx
    RegCloseKey GetTempPath GetSystemDirectory Sleep
    _waccess _access _wfopen _wopen _wgetenv _wputenv _putenv _wsystem _wpopen _popen _pclose _commit
    _getpid _fileno _get_osfhandle _open_osfhandle _setmode
""".split()
# Not after ".", "->" or another name's "::" (a member or a function of ours with the same name).
_UNQUALIFIED = r"(?<![\w.>:])(?<!->)"
_GLOBAL = r"(?<![\w>:])::"
SYSTEM_CALL = re.compile(
    rf"(?:{_GLOBAL}|{_UNQUALIFIED})({'|'.join(POSIX_ANYWHERE)}|(?:{'|'.join(WIN32_NAMES)})[AW]?)\s*\("
    rf"|{_GLOBAL}({'|'.join(POSIX_GLOBAL_ONLY)})\s*\(")
BARE_CALL = re.compile(rf"{_UNQUALIFIED}({'|'.join(POSIX_GLOBAL_ONLY)})\s*\(")
# A function of ours with a common POSIX name: "void close() override;", "Reply send(const ...)",
# "bool Output::wait(double s) {", or a variable "auto send = [&](...)". The word before is a
# type, not a keyword that starts an expression.
DECLARATION = re.compile(
    rf"(?<![\w.>:])([A-Za-z_](?:[\w:]*[\w>])?|[>*&])(?:\s+|\s*[*&]+\s*)"
    rf"(?:[A-Za-z_]\w*::)*({'|'.join(POSIX_GLOBAL_ONLY)})\s*\("
    rf"|\b({'|'.join(POSIX_GLOBAL_ONLY)})\s*=\s*\[")
NOT_A_TYPE = {"return", "else", "case", "throw", "new", "delete", "co_return", "co_yield", "co_await", "not", "and",
              "or", "sizeof", "typeid", "do", "goto"}
# Macros that name a system, the system's own and those of a compiler made for one system.
WINDOWS_MACROS = ("_WIN32", "_WIN64", "WIN32", "__WIN32__", "__CYGWIN__", "__MINGW32__", "__MINGW64__", "_MSC_VER")
SYSTEM_MACROS = WINDOWS_MACROS + ("__APPLE__", "__MACH__", "__linux__", "__linux", "__unix__", "__unix", "__FreeBSD__",
                                  "__NetBSD__", "__OpenBSD__", "__ANDROID__", "_POSIX_VERSION", r"TARGET_OS_\w+")
SYSTEM_BRANCH = re.compile(
    rf"^[ \t]*\#[ \t]*(?:if|ifdef|ifndef|elif|elifdef|elifndef)\b.*?(?:\b({'|'.join(SYSTEM_MACROS)})\b"
    rf"|__has_include\s*\(\s*(<[^>]+>)\s*\))", re.MULTILINE)


def under_rule(path):
    return not path.startswith(SYSTEM_LAYER) and not is_test_code(path)


def declared_names(code):
    """The common POSIX names that the code declares as its own functions or variables."""
    names = set()
    for match in DECLARATION.finditer(code):
        if match.group(3):
            names.add(match.group(3))
        elif match.group(1) not in NOT_A_TYPE:
            names.add(match.group(2))
    return names


class Declarations:
    """The common POSIX names each source sees declared as its own: in itself and in the project
    headers it includes, directly or through others ("x/y.h" from the root, or from the file's
    own folder as the compiler looks first)."""

    def __init__(self, files):
        self.texts = dict(files)
        self.own = {}
        self.seen = {}

    def includes(self, path):
        for _, header, _ in included_files(path, self.texts.get(path, ""), self.texts.__contains__):
            yield header

    def of(self, path):
        if path not in self.seen:
            names, stack, visited = set(), [path], {path}
            while stack:
                current = stack.pop()
                if current not in self.own:
                    self.own[current] = declared_names(code_only(self.texts.get(current, "")))
                names |= self.own[current]
                for header in self.includes(current):
                    if header not in visited:
                        visited.add(header)
                        stack.append(header)
            self.seen[path] = names
        return self.seen[path]


def problems(files):
    """files: (path relative to the root, text) pairs, every source of the tree (a header of the
    system layer declares names too). Returns one line per problem."""
    files = list(files)
    declarations = Declarations(files)
    checked = [(path, text, code_only(text)) for path, text in files
               if path.endswith(SOURCE_ENDINGS) and under_rule(path) and path not in ALLOWED]
    found = []
    for path, text, code in checked:
        ours = declarations.of(path)
        for match in SYSTEM_HEADER.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            found.append(f"{path}:{line}: includes <{match.group(1)}>; system calls belong in platforms/ or support/")
        for match in SYSTEM_BRANCH.finditer(code):
            line = code.count("\n", 0, match.start()) + 1
            what = match.group(1) or f"__has_include({match.group(2)})"
            found.append(f"{path}:{line}: branches on {what}; pass the platform as a value instead")
        calls = [(match.start(), match.group(1) or match.group(2)) for match in SYSTEM_CALL.finditer(code)]
        calls += [(match.start(), match.group(1)) for match in BARE_CALL.finditer(code) if match.group(1) not in ours]
        for start, name in sorted(calls):
            line = code.count("\n", 0, start) + 1
            found.append(f"{path}:{line}: calls {name}; system calls belong in platforms/ or support/")
    return found


def main():
    root = root_argument(__doc__)
    files = list(read_files(root, SOURCE_ENDINGS))
    found = problems(files)
    stale = sorted(path for path in ALLOWED if path not in dict(files))
    found += [f"{path}: allowed but no longer in the tree" for path in stale]
    for line in found:
        print(line)
    print(f"{len(files)} sources, {len(found)} system calls outside platforms/ and support/")
    sys.exit(1 if found or not files else 0)


if __name__ == "__main__":
    main()
