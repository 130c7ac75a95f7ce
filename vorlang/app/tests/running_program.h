// The real program started by a test: its own data folder, a free port, standard streams
// captured to files, and helpers to wait for log lines and end it.
//
//   RunningProgram program(RIRAZOZADEZ_PROGRAM, {"--no-browser"});
//   ASSERT_TRUE(program.wait_for_log("INFO rirazozadez live on"));
//   program.signal(SIGINT);
//   EXPECT_EQ(program.wait(), 0);
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/http/testing/loopback_client.h"
#include "support/testing/eventually.h"
#include "support/testing/temp_dir.h"

namespace vorlang::app_testing {

// A socket listening on a free loopback port, and that port.
struct LoopbackListener {
  int fd = -1;
  int port = 0;
};

inline LoopbackListener listen_on_free_port() {
  LoopbackListener listener;
  listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::listen(listener.fd, 4);
  listener.port = ntohs(address.sin_port);
  return listener;
}

// True when a loopback socket can be bound to `port` now.
inline bool can_bind(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// A port for the program's page server, with the next one free for its phone server, that no
// other test process gets while this one runs. The pair lies below the system's range for
// outgoing connections, so no client socket of a parallel test takes it meanwhile, and each
// pair is reserved by a lock on a file of its own that this process holds until it ends.
inline int free_port() {
  int below = 32768;
  if (std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%d", &below) != 1) below = 32768;
    std::fclose(range);
  }
  const int first = 12000, pairs = std::max(1, (std::min(below, 65535) - first) / 2);
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "rirazozadez-test-ports";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const int start = static_cast<int>((static_cast<unsigned>(::getpid()) * 2654435761u) % static_cast<unsigned>(pairs));
  for (int i = 0; i < pairs; ++i) {
    const int port = first + 2 * ((start + i) % pairs);
    const int lock = ::open((folder / std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock < 0) continue;
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
      ::close(lock);
      continue;
    }
    // The lock stays held (its descriptor open) for the rest of this test process.
    if (can_bind(port) && can_bind(port + 1)) return port;
    ::close(lock);
  }
  return 0;
}

// How long a test waits for a state of the program before it calls it hung. A start of the
// program takes some 6 s on a machine at load 30, and many times that under ThreadSanitizer:
// only a hang reaches this.
inline constexpr std::chrono::seconds HANG_LIMIT{180};

// True once `done` holds, polling until `limit`; false when it never did.
template <typename Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds limit = HANG_LIMIT) {
  return support::testing::eventually(done, limit);
}

// A request to the program's page server as the page sends it.
inline support::http::Reply ask(int port, const std::string& method, const std::string& target,
                                const std::string& body = "", const std::string& headers = "") {
  support::http::LoopbackClient client(static_cast<std::uint16_t>(port));
  std::string request =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + headers;
  if (method == "POST") {
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  client.send(request + "\r\n" + body);
  return client.reply(HANG_LIMIT);
}

// The built programs in `built` with what lies beside them (their libraries, the page, the
// certificate bundle), linked into `folder` (copied from another disk), but for the names in
// `left_out`: a folder of the test's own that the programs take for theirs.
inline void link_built_programs(const std::filesystem::path& built, const std::filesystem::path& folder,
                                const std::vector<std::string>& left_out) {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::directory_iterator(built)) {
    const std::string name = entry.path().filename().string();
    if (std::find(left_out.begin(), left_out.end(), name) != left_out.end()) continue;
    if (entry.is_symlink()) {
      fs::copy_symlink(entry.path(), folder / name);
    } else if (entry.is_regular_file()) {
      std::error_code other_disk;
      fs::create_hard_link(entry.path(), folder / name, other_disk);
      if (other_disk) fs::copy_file(entry.path(), folder / name);
    }
  }
}

// The process id of the last "rirazozadez live on ... (pid N)" line of a log; 0 when none.
inline int last_live_pid(const std::string& log) {
  const auto line = log.rfind("INFO rirazozadez live on ");
  if (line == std::string::npos) return 0;
  const auto pid = log.find("(pid ", line);
  return pid == std::string::npos ? 0 : std::atoi(log.c_str() + pid + 5);
}

class RunningProgram {
 public:
  // Starts `program` with `args`; the data folder is `data` (a fresh one when empty).
  // `extra_env`: further environment variables (NAME, value), replacing the defaults of the same name.
  RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                 std::filesystem::path data = {}, int stderr_fd = -1,
                 const std::vector<std::pair<std::string, std::string>>& extra_env = {})
      : data_(data.empty() ? own_data_.path() : data) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env{"DIZAVERUDIZ_OVOD=" + data_.string(), "HOME=" + own_data_.path().string(),
                                 "PATH=/usr/bin:/bin",
                                 // The program ends at once without joining finished connection
                                 // threads; that is its design, not a leak to report.
                                 "TSAN_OPTIONS=report_thread_leaks=0"};
    for (const auto& [name, value] : extra_env) {
      // A variable given again replaces the default one.
      std::erase_if(env, [&name](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; });
      env.push_back(name + "=" + value);
    }
    std::vector<char*> c_argv, c_env;
    for (auto& a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    for (auto& e : env) c_env.push_back(e.data());
    c_env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string out = (own_data_.path() / "stdout.txt").string();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (stderr_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, stderr_fd, STDERR_FILENO);
    } else {
      std::string err = (own_data_.path() / "stderr.txt").string();
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // the program starts with its standard streams only
    if (::posix_spawn(&pid_, c_argv[0], &actions, nullptr, c_argv.data(), c_env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~RunningProgram() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  int pid() const { return pid_; }
  const std::filesystem::path& data() const { return data_; }
  std::string log() const { return support::read_file(data_ / "rirazozadez.log").value_or(""); }
  std::string out() const { return support::read_file(own_data_.path() / "stdout.txt").value_or(""); }
  std::string err() const { return support::read_file(own_data_.path() / "stderr.txt").value_or(""); }

  bool wait_for_log(const std::string& part, std::chrono::milliseconds limit = HANG_LIMIT) const {
    return support::testing::eventually([&] { return log().find(part) != std::string::npos; }, limit);
  }
  void signal(int number) const { ::kill(pid_, number); }

  // The "Cookie" header line (with its line end) that lets a request through the page server's
  // access check, made from the token of the address the program printed (a replay's own), else
  // from the one saved in its data folder.
  std::string page_cookie(int port) const { return "Cookie: rirazozadez-" + std::to_string(port) + "=" + page_token() + "\r\n"; }
  std::string page_token() const {
    const std::string printed = out();
    const std::string mark = "/?token=";
    if (const auto at = printed.find(mark); at != std::string::npos)
      return printed.substr(at + mark.size(), printed.find('\n', at) - at - mark.size());
    const std::string token = support::read_file(data_ / "page-token").value_or("");
    return token.substr(0, token.find('\n'));
  }
  // The port of the page server, from the log line that announces it; 0 before that line.
  int page_port() const {
    const std::string text = log();
    const std::string mark = " on http://127.0.0.1:";
    const auto at = text.find(mark);
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + mark.size());
  }

  // The exit status; -signal when a signal ended it; -1000 when it did not end within `limit`.
  int wait(std::chrono::milliseconds limit = HANG_LIMIT) {
    if (status_) return *status_;
    const auto ended = [&] {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) != pid_) return false;
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
      return true;
    };
    return support::testing::eventually(ended, limit) ? *status_ : -1000;
  }

 private:
  support::testing::TempDir own_data_;
  std::filesystem::path data_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace vorlang::app_testing
