/*
 * Starts child processes with posix_spawn from argument vectors. run_process connects three
 * close-on-exec pipes to the child's standard streams and feeds input while collecting output in
 * one poll loop. The loop runs until both output pipes close or the deadline passes, then the
 * child is reaped. spawn_child starts a child without waiting and leaves reaping to the caller or
 * to reap_later. Both go through launch, which closes descriptors from 3 up in the child, resets
 * SIGPIPE to default there and clears its signal mask.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "support/fd.h"
#include "support/thread.h"

extern char** environ;

namespace support {
namespace {

using Clock = std::chrono::steady_clock;

// Each inherited entry whose key appears in `changes` is dropped, whether the change sets or
// unsets it, and set values are appended after. For example, {"LANG": "C", "TZ": nullopt} removes
// both and adds "LANG=C". An entry without '=' is keyed by the whole entry.
std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    std::string key = eq == std::string::npos ? entry : entry.substr(0, eq);
    if (!changes.count(key)) out.push_back(entry);
  }
  for (const auto& [key, value] : changes) {
    if (value) out.push_back(key + "=" + *value);
  }
  return out;
}

// The pointers point into `strings`, which must outlive the result and must not grow. The trailing
// null ends the list as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct Pipe {
  UniqueFd read, write;
  bool open() {
    int fds[2];
    // Both ends close on exec, so the child holds them only through the dup2 actions onto 0-2,
    // whose copies do not keep the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = UniqueFd(fds[0]);
    write = UniqueFd(fds[1]);
    return true;
  }
};

// Starts argv[0] (looked up on PATH when it has no slash) with every descriptor from 3 up
// closed, default handling of SIGPIPE and no signal blocked. Returns 0 and the pid, or the spawn error.
int launch(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions, short extra_flags,
           char* const* envp, pid_t& pid) {
  // File actions run in the order added, so this comes after any dup2 onto 0-2 and those survive.
  posix_spawn_file_actions_addclosefrom_np(actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling whatever this process ignores.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Nor does it inherit the signals this thread blocks (the program blocks its stop signals in
  // every thread but one).
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extra_flags));
  std::vector<std::string> args = argv;
  auto arg_ptrs = pointers(args);
  // posix_spawn returns an errno value rather than setting errno; pid is valid only when it
  // returns 0.
  int rc = argv[0].find('/') == std::string::npos
               ? posix_spawnp(&pid, argv[0].c_str(), actions, &attr, arg_ptrs.data(), envp)
               : posix_spawn(&pid, argv[0].c_str(), actions, &attr, arg_ptrs.data(), envp);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// Writes to a pipe on this thread with SIGPIPE held back: a reader that has gone gives EPIPE,
// and the signal the write raised is taken off this thread's queue so it never arrives.
ssize_t write_without_sigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_only, old_mask, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE);
  ssize_t w = ::write(fd, data, size);
  int saved = errno;
  // A SIGPIPE already pending before this write was not raised by it and is left for normal
  // delivery.
  if (w < 0 && errno == EPIPE && !was_pending) {
    timespec none{0, 0};
    // A zero time-out takes the pending signal without waiting.
    while (::sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  // Restored because the mask and wait calls may change errno, and callers test it for EPIPE and
  // EAGAIN.
  errno = saved;
  return w;
}

}  // namespace

// Process-wide; launch's signal-default attribute undoes it in each child.
void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  // An empty argv or a failed pipe leaves started false and exit_code -1.
  if (argv.empty()) return result;
  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) return result;

  FileActions fa;
  posix_spawn_file_actions_adddup2(&fa.actions, in.read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa.actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa.actions, err.write.get(), STDERR_FILENO);
  if (options.working_dir) posix_spawn_file_actions_addchdir_np(&fa.actions, options.working_dir->c_str());

  std::vector<std::string> env = child_environment(options.env);
  auto env_ptrs = pointers(env);
  pid_t pid = -1;
  if (launch(argv, &fa.actions, 0, env_ptrs.data(), pid) != 0) return result;
  result.started = true;
  // Without closing the parent's copies of the child's ends, the output reads would never see
  // end-of-file.
  in.read.close();
  out.write.close();
  err.write.close();

  std::string input = options.input.value_or("");
  size_t written = 0;
  // Empty input closes stdin at once, so the child sees end-of-file. Otherwise non-blocking writes
  // let a full pipe return EAGAIN instead of stalling output reads.
  if (input.empty()) in.write.close();
  else ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);

  auto deadline = Clock::now() + options.timeout;
  char buffer[65536];
  while (out.read || err.read) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd fds[3];
    int n = 0;
    UniqueFd* owners[3];
    if (out.read) { fds[n] = {out.read.get(), POLLIN, 0}; owners[n++] = &out.read; }
    if (err.read) { fds[n] = {err.read.get(), POLLIN, 0}; owners[n++] = &err.read; }
    if (in.write) { fds[n] = {in.write.get(), POLLOUT, 0}; owners[n++] = &in.write; }
    // Waits at most one second per round; with 250 ms left, it waits 250.
    int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < n && ready > 0; ++i) {
      if (!fds[i].revents) continue;
      if (owners[i] == &in.write) {
        ssize_t w = write_without_sigpipe(in.write.get(), input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // Any error but EAGAIN, such as EPIPE from a child that stopped reading, counts the input
        // as written, so stdin is closed and nothing is reported.
        if (w < 0 && errno != EAGAIN) written = input.size();
        if (written >= input.size()) in.write.close();
        continue;
      }
      ssize_t got = ::read(owners[i]->get(), buffer, sizeof buffer);
      if (got > 0) (owners[i] == &out.read ? result.out : result.err).append(buffer, static_cast<size_t>(got));
      else if (got == 0 || errno != EINTR) owners[i]->close();
    }
  }
  in.write.close();

  int status = 0;
  // A blocking wait after SIGKILL leaves no zombie.
  if (result.timed_out) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    result.exit_code = -1;
    return result;
  }
  // Output closed: the child has ended or is about to; wait within what is left of the time-out.
  while (true) {
    // Polled every 2 ms, so a child that closed its output but keeps running is killed at the
    // deadline.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return result;
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.timed_out = true;
      return result;
    }
    ::usleep(2000);
  }
  // A child ended by a signal also gives -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

int spawn_child(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "no program");
  FileActions fa;
  if (options.quiet) {
    posix_spawn_file_actions_addopen(&fa.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (options.working_dir) posix_spawn_file_actions_addchdir_np(&fa.actions, options.working_dir->c_str());
  pid_t pid = -1;
  // Uses this process's environment unchanged.
  int rc = launch(argv, &fa.actions, options.new_session ? POSIX_SPAWN_SETSID : 0, environ, pid);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), argv[0]);
  return pid;
}

void reap_later(int pid) {
  // Retries on EINTR; the thread ends when the child does.
  start_background("reap", [pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
}

}  // namespace support
