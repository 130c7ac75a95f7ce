// Child processes on Windows: CreateProcessW from an argument vector quoted for the C runtime's
// parser, the program found on PATH by this code (never in the current folder), only the three
// pipes of the child's standard streams inherited, and the pipes served with overlapped I/O on
// this thread while the time-out runs. No console window opens for a child.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <string_view>
#include <system_error>

#include "support/command_line.h"
#include "support/process.h"

namespace support {
namespace {

using Clock = std::chrono::steady_clock;

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// A handle closed on every path.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      close();
      h_ = other.h_;
      other.h_ = nullptr;
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void close() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// One standard stream of the child: a named pipe whose end here does overlapped I/O and whose
// other end the child inherits.
struct Channel {
  Handle here, child;
  Handle event;
  OVERLAPPED overlapped{};
  bool pending = false;

  bool open(bool child_reads) {
    static std::atomic<unsigned> serial{0};
    wchar_t name[96];
    std::swprintf(name, 96, L"\\\\.\\pipe\\vorlang-child-%lu-%u", GetCurrentProcessId(), serial++);
    const DWORD direction = child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
    here = Handle(CreateNamedPipeW(name, direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536, 0,
                                   nullptr));
    if (!here) return false;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    child = Handle(
        CreateFileW(name, child_reads ? GENERIC_READ : GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr));
    event = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    overlapped.hEvent = event.get();
    return child && event;
  }

  // Ends an operation still in flight before its buffer goes, then closes this end.
  void shut() {
    if (pending) {
      DWORD ignored = 0;
      CancelIoEx(here.get(), &overlapped);
      GetOverlappedResult(here.get(), &overlapped, &ignored, TRUE);
      pending = false;
    }
    here.close();
  }
};

// A pipe being read into `sink` until the child's end closes.
struct Reader {
  Channel channel;
  std::string* sink = nullptr;
  char buffer[65536];

  // Starts the next read; false once the pipe has closed.
  bool next() {
    ResetEvent(channel.event.get());
    if (ReadFile(channel.here.get(), buffer, sizeof buffer, nullptr, &channel.overlapped) ||
        GetLastError() == ERROR_IO_PENDING) {
      channel.pending = true;
      return true;
    }
    channel.here.close();
    return false;
  }
  // Takes what the finished read brought; false once the pipe has closed.
  bool finish() {
    DWORD got = 0;
    channel.pending = false;
    if (!GetOverlappedResult(channel.here.get(), &channel.overlapped, &got, FALSE)) {
      channel.here.close();
      return false;
    }
    sink->append(buffer, got);
    return next();
  }
};

// The input being written to the child until all of it is taken or the child stops reading.
struct Writer {
  Channel channel;
  std::string input;
  std::size_t written = 0;

  void next() {
    if (written >= input.size()) return channel.here.close();
    ResetEvent(channel.event.get());
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(input.size() - written, 1 << 20));
    if (WriteFile(channel.here.get(), input.data() + written, size, nullptr, &channel.overlapped) ||
        GetLastError() == ERROR_IO_PENDING) {
      channel.pending = true;
      return;
    }
    channel.here.close();  // the child has gone: no error of the caller's
  }
  void finish() {
    DWORD put = 0;
    channel.pending = false;
    if (!GetOverlappedResult(channel.here.get(), &channel.overlapped, &put, FALSE)) return channel.here.close();
    written += put;
    next();
  }
};

bool same_name(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

std::wstring name_of(const std::wstring& entry) {
  // Entries such as "=C:=C:\work" keep their leading "=" in the name.
  const std::size_t eq = entry.find(L'=', 1);
  return eq == std::wstring::npos ? entry : entry.substr(0, eq);
}

// This process's environment with `changes` made, as CreateProcessW takes it: sorted by name
// without regard to letter case, each entry ended by a zero, the block by another.
std::wstring environment_block(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
      std::wstring text(entry);
      const std::wstring name = name_of(text);
      bool changed = std::any_of(changes.begin(), changes.end(),
                                 [&](const auto& change) { return same_name(widen(change.first), name); });
      if (!changed) entries.push_back(std::move(text));
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(widen(name) + L"=" + widen(*value));
  }
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring x = name_of(a), y = name_of(b);
    return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()), TRUE) ==
           CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const auto& entry : entries) {
    out += entry;
    out += L'\0';
  }
  if (entries.empty()) out += L'\0';
  out += L'\0';
  return out;
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The program to run: a name with a folder as it is; a bare name in the absolute folders of
// PATH, with ".exe" added when it has no extension. Windows' own search would try the current
// folder first, where anyone may have left a program of that name.
std::optional<std::wstring> find_program(const std::string& program) {
  std::wstring name = widen(program);
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
  if (name.find(L'.') == std::wstring::npos) name += L".exe";
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(size, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring folder = path.substr(start, end - start);
    start = end + 1;
    // Only absolute folders: "C:\x" or "\\server\share".
    const bool absolute = (folder.size() >= 3 && folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/')) ||
                          folder.rfind(L"\\\\", 0) == 0;
    if (!absolute) continue;
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    if (is_file(folder + name)) return folder + name;
  }
  return std::nullopt;
}

// The only handles a child inherits, given to CreateProcessW.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    ready_ = InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
             UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~InheritedHandles() {
    if (ready_) DeleteProcThreadAttributeList(list_);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  bool ready() const { return ready_; }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ready_ = false;
};

// Starts the child with its standard streams on `in`, `out` and `err` (inherited, nothing else
// is); the process and thread handles, or false when it could not start.
bool start(const std::vector<std::string>& argv, HANDLE in, HANDLE out, HANDLE err, DWORD flags,
           const std::optional<std::filesystem::path>& working_dir, std::wstring* environment,
           PROCESS_INFORMATION& info) {
  auto program = find_program(argv[0]);
  if (!program) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  std::wstring line = widen(windows_command_line(argv));
  std::vector<HANDLE> handles{in};
  if (out != in) handles.push_back(out);
  if (err != in && err != out) handles.push_back(err);
  InheritedHandles inherited(std::move(handles));
  if (!inherited.ready()) return false;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in;
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = err;
  startup.lpAttributeList = inherited.list();
  std::wstring folder = working_dir ? working_dir->wstring() : std::wstring();
  return CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, TRUE,
                        flags | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                        environment ? environment->data() : nullptr, working_dir ? folder.c_str() : nullptr,
                        &startup.StartupInfo, &info) != 0;
}

DWORD milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, 0x7fffffff));
}

}  // namespace

void ignore_broken_pipe() {}  // Windows raises no signal for a write to a closed pipe

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  if (argv.empty()) return result;
  Writer in;
  Reader out, err;
  if (!in.channel.open(true) || !out.channel.open(false) || !err.channel.open(false)) return result;
  out.sink = &result.out;
  err.sink = &result.err;

  std::wstring environment = environment_block(options.env);
  PROCESS_INFORMATION info{};
  if (!start(argv, in.channel.child.get(), out.channel.child.get(), err.channel.child.get(), CREATE_NO_WINDOW,
             options.working_dir, &environment, info)) {
    return result;
  }
  result.started = true;
  Handle process(info.hProcess), thread(info.hThread);
  // The child holds its ends now: the pipes close when it (and what it started) is done.
  in.channel.child.close();
  out.channel.child.close();
  err.channel.child.close();

  in.input = options.input.value_or("");
  in.next();
  out.next();
  err.next();
  const auto deadline = Clock::now() + options.timeout;
  while (out.channel.here || err.channel.here) {
    HANDLE events[3];
    Channel* channels[3];
    DWORD n = 0;
    for (Channel* channel : {&out.channel, &err.channel, &in.channel}) {
      if (channel->here && channel->pending) {
        events[n] = channel->event.get();
        channels[n++] = channel;
      }
    }
    if (n == 0) break;
    const DWORD woke = WaitForMultipleObjects(n, events, FALSE, milliseconds_until(deadline));
    if (woke == WAIT_TIMEOUT) {
      result.timed_out = true;
      break;
    }
    if (woke >= WAIT_OBJECT_0 + n) break;
    Channel* done = channels[woke - WAIT_OBJECT_0];
    if (done == &out.channel) {
      out.finish();
    } else if (done == &err.channel) {
      err.finish();
    } else {
      in.finish();
    }
  }
  in.channel.shut();
  out.channel.shut();
  err.channel.shut();

  // Output closed: the child has ended or is about to; wait within what is left of the time-out.
  if (!result.timed_out && WaitForSingleObject(process.get(), milliseconds_until(deadline)) != WAIT_OBJECT_0) {
    result.timed_out = true;
  }
  if (result.timed_out) {
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    result.exit_code = -1;
    return result;
  }
  DWORD code = 0;
  if (GetExitCodeProcess(process.get(), &code)) result.exit_code = static_cast<int>(code);
  return result;
}

int spawn_child(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "no program");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle null(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr));
  if (!null) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "NUL");
  // Without `quiet` the child writes where this process does, when that is a handle it can have.
  HANDLE out = null.get(), err = null.get();
  Handle own_out, own_err;
  if (!options.quiet) {
    HANDLE self = GetCurrentProcess();
    HANDLE copy = nullptr;
    if (DuplicateHandle(self, GetStdHandle(STD_OUTPUT_HANDLE), self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
      own_out = Handle(copy);
      out = own_out.get();
    }
    if (DuplicateHandle(self, GetStdHandle(STD_ERROR_HANDLE), self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
      own_err = Handle(copy);
      err = own_err.get();
    }
  }
  const DWORD flags = CREATE_NO_WINDOW | (options.new_session ? CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS : 0);
  PROCESS_INFORMATION info{};
  if (!start(argv, null.get(), out, err, options.new_session ? flags & ~CREATE_NO_WINDOW : flags, options.working_dir,
             nullptr, info)) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), argv[0]);
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);  // Windows keeps no zombie: nothing is left to reap
  return static_cast<int>(info.dwProcessId);
}

void reap_later(int) {}

}  // namespace support
