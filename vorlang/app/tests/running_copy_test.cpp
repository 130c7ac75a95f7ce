/*
 * Checks how the program tells whether a copy of itself already answers on a port, and how a
 * second holder of the data folder's lock behaves. A fake server on a free loopback port gives
 * already_running one scripted reply, at once or only after the client hangs up. Timing checks
 * show that a slow or closed port ends in false within its limit. A forked child and a second
 * InstanceMarkers confirm the lock from hold_instance_mutex is held, and that a second holder logs
 * and holds nothing.
 */
#include "vorlang/app/running_copy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platforms/instance.h"
#include "support/testing/log_capture.h"
#include "support/testing/temp_dir.h"
#include "support/thread.h"
#include "vorlang/app/tests/running_program.h"

namespace vorlang {
namespace {

using namespace std::chrono_literals;

// A one-connection server on a free loopback port that sends `answer` to the first client and
// closes; a late one answers only once the client has given up and hung up.
class FakeServer {
 public:
  enum class When { at_once, after_hang_up };
  explicit FakeServer(std::string answer, When when = When::at_once) {
    auto listener = app_testing::listen_on_free_port();
    fd_ = listener.fd;
    port_ = listener.port;
    thread_ = support::start_thread("fake-ping", [this, answer = std::move(answer), when] {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      char buffer[2048];
      (void)::recv(client, buffer, sizeof buffer, 0);
      // In this mode the answer is sent only once recv returns 0 or fails, so a client that waits
      // with a timeout and closes never reads it.
      if (when == When::after_hang_up) {
        while (::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
      }
      (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(client);
    });
  }
  // Shutting the listener down makes a blocked accept4 fail, so the thread ends and join returns
  // even when no client ever connected.
  ~FakeServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

std::string http(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

TEST(AlreadyRunning, OnlyThisApplicationsPingAnswerCounts) {
  struct Case {
    std::string answer;
    bool running;
  };
  // Only a 200 reply whose body is a JSON object with app "talvero" counts; another app, status,
  // an array, non-JSON, a redirect or a non-HTTP banner does not.
  const Case cases[] = {
      {http("200 OK", R"({"app": "talvero", "pid": 12})"), true},
      {http("200 OK", R"({"app": "other"})"), false},
      {http("404 Not Found", R"({"app": "talvero"})"), false},
      {http("200 OK", R"([{"app": "talvero"}])"), false},
      {http("200 OK", "not json"), false},
      {http("302 Found", ""), false},
      {"SSH-2.0-OpenSSH_9.2\r\n", false},
  };
  for (const auto& c : cases) {
    FakeServer server(c.answer);
    EXPECT_EQ(already_running(server.port()), c.running) << c.answer;
  }
}

TEST(AlreadyRunning, ASlowAnswerOrAClosedPortIsNoCopy) {
  FakeServer slow(http("200 OK", R"({"app": "talvero"})"), FakeServer::When::after_hang_up);
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(already_running(slow.port(), 200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);  // a limit only a hang reaches
  int closed_port = 0;
  {
    // The scope destroys the server and closes its listener, so nothing listens on closed_port
    // when it is asked.
    FakeServer gone("");
    closed_port = gone.port();
  }
  EXPECT_FALSE(already_running(closed_port, 200ms));
}

TEST(InstanceMarker, ASecondHolderLogsAndRunsOn) {
  support::testing::TempDir dir;
  support::testing::LogCapture log;
  platforms::Host mac{platforms::Platform::mac};
  const auto data = dir.path() / "new" / "data";
  hold_instance_mutex(data, mac);  // creates the folder and holds the lock for the process
  // Another process: the lock is held by this one (flock locks belong to the open file).
  pid_t child = ::fork();
  if (child == 0) {
    // Exit status 0 means the non-blocking lock was refused, that is, the parent still holds it.
    int fd = ::open((data / "running.lock").c_str(), O_RDWR);
    ::_exit(::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Same process, same folder: hold reports no marker held and logs instead of failing.
  platforms::InstanceMarkers second;
  second.hold(data, mac);
  EXPECT_EQ(second.held(), 0u);
  EXPECT_TRUE(log.contains("INFO running.lock: "));
}

}  // namespace
}  // namespace vorlang
