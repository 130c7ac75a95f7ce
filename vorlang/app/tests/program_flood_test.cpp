// The real program, live on generated models with a test microphone, under a limit of 256
// descriptors while silent connections from 256 loopback addresses flood both of its ports: the
// connections cannot take the descriptors its own files need.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/http/testing/loopback_client.h"
#include "vorlang/app/tests/program_models.h"
#include "vorlang/app/tests/running_program.h"
#include "vorlang/config/values.h"

namespace vorlang {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_testing::RunningProgram;
using support::http::LoopbackClient;

// One silent connection from each of `addresses` loopback addresses to each of `ports`; renew()
// opens again what the program closed, as a flood that keeps its connections up does.
class SilentFlood {
 public:
  SilentFlood(std::vector<std::uint16_t> ports, int addresses) : ports_(std::move(ports)) {
    for (int i = 0; i < addresses; ++i)
      from_.push_back("127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    for (const auto port : ports_)
      for (const auto& from : from_) clients_.push_back(std::make_unique<LoopbackClient>(port, from));
  }

  // Returns how many were opened again.
  int renew() {
    int renewed = 0;
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      if (!clients_[i]->closed_by_server(0ms)) continue;
      clients_[i] = std::make_unique<LoopbackClient>(ports_[i / from_.size()], from_[i % from_.size()]);
      ++renewed;
    }
    return renewed;
  }

 private:
  std::vector<std::uint16_t> ports_;
  std::vector<std::string> from_;
  std::vector<std::unique_ptr<LoopbackClient>> clients_;
};

// This test process holds both ends' worth of the flood: it needs more than the usual soft limit.
void raise_own_descriptor_limit(rlim_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) return;
  limit.rlim_cur = std::min(wanted, limit.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::string request(int port, const std::string& method, const std::string& target, const std::string& cookie,
                    const std::string& body = "") {
  std::string head = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + cookie;
  if (method == "POST")
    head += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return head + "\r\n" + body;
}

// The lines of `events` that arrived translated without an error, by their number.
std::set<long> translated_lines(const std::string& events) {
  std::set<long> seqs;
  const std::string mark = R"("type": "line", "seq": )";
  for (auto at = events.find(mark); at != std::string::npos; at = events.find(mark, at + 1)) {
    const std::string event = events.substr(at, events.find('\n', at) - at);
    if (event.find(R"("translation": "")") == std::string::npos && event.find(R"("error": "")") != std::string::npos)
      seqs.insert(std::atol(event.c_str() + mark.size()));
  }
  return seqs;
}

// Under a limit of 256 descriptors, a call runs while one silent connection from each of 256
// loopback addresses stays open on each port, renewed as the program closes them: every line is
// translated (its model read from disk while the flood holds) and written to the transcript, and
// the log has no file that could not be opened.
TEST(ProgramFlood, SilentConnectionsOnBothPortsCostNoFileUnderALowDescriptorLimit) {
  raise_own_descriptor_limit(4096);
  support::testing::TempDir data;
  const fs::path out = data / "recordings";
  app_testing::put_models(data.path());
  app_testing::write_recording(data / "mic.wav");
  std::ofstream(data / "phone.json") << R"({"on": true, "token": "abcdefghijklmnopqrstuv"})";
  auto env = app_testing::model_env(data.path());
  env.emplace_back("RIRAZOZADEZ_FAKE_LOOP", "1");
  env.emplace_back("RIRAZOZADEZ_PHONE_HOST", "127.0.0.1");
  const int port = app_testing::free_port();
  RunningProgram program(
      "/usr/bin/prlimit",
      {"--nofile=256:256", RIRAZOZADEZ_PROGRAM, "--fake-mic", (data / "mic.wav").string(), "--device", "fake:0",
       "--out", out.string(), "--port", std::to_string(port), "--no-browser", "--stay", "--engine", "local"},
      data.path(), -1, env);
  ASSERT_TRUE(program.wait_for_log("INFO phone view on 127.0.0.1:" + std::to_string(port + 1), 120s)) << program.log();
  ASSERT_TRUE(program.wait_for_log("INFO rirazozadez live on", 120s)) << program.log();
  const std::string cookie = program.page_cookie(port);
  const auto web = static_cast<std::uint16_t>(port);

  // The user's page, open before the flood: its stream, and a connection for its requests that
  // has asked once (the page lists the recordings) and is kept alive. That one is opened as it
  // asks: one left silent past its grace would give way to the flood.
  LoopbackClient stream(web);
  stream.send(request(port, "GET", "/events?page=test", cookie));
  stream.read_until(120s, [](const std::string& got) { return got.find(R"("phase": "ready")") != std::string::npos; });
  ASSERT_NE(stream.received().find(R"("phase": "ready")"), std::string::npos) << program.log();
  LoopbackClient control(web);
  control.send(request(port, "GET", "/recordings", cookie));
  ASSERT_EQ(control.reply().status, 200) << program.log();

  auto flood =
      std::make_unique<SilentFlood>(std::vector<std::uint16_t>{web, static_cast<std::uint16_t>(port + 1)}, 256);
  control.send(request(port, "POST", "/call", cookie, R"({"active": true})"));
  ASSERT_EQ(control.reply().body, R"({"ok": true})") << program.log();
  // Until four lines are translated, in at most 600 renewals of the flood and four minutes.
  constexpr std::size_t LINES = 4;
  const auto until = std::chrono::steady_clock::now() + 240s;
  for (int sweep = 0; sweep < 600 && std::chrono::steady_clock::now() < until; ++sweep) {
    if (translated_lines(stream.received()).size() >= LINES) break;
    flood->renew();
    stream.read_until(300ms, [](const std::string&) { return false; });
  }
  const std::string during = program.log();
  flood.reset();
  EXPECT_GE(translated_lines(stream.received()).size(), LINES) << during;
  for (const char* lost : {"Too many open files", "not written", "cannot be read", "translation failed"})
    EXPECT_EQ(during.find(lost), std::string::npos) << lost << "\n" << during;

  // The program lets the flood's connections go as it notices each one closed; until then a new
  // connection may be turned away, closed at once and unanswered, so the page asks again.
  support::http::Reply ended;
  EXPECT_TRUE(app_testing::wait_until([&] {
    LoopbackClient end(web);
    end.send(request(port, "POST", "/call", cookie, R"({"active": false})"));
    ended = end.reply();
    return ended.status != 0;
  }));
  EXPECT_EQ(ended.body, R"({"ok": true})");
  ASSERT_TRUE(program.wait_for_log("INFO call ended: ")) << program.log();
  std::string transcript;
  for (const auto& entry : fs::directory_iterator(out))
    if (entry.path().extension() == ".txt") transcript = support::read_file(entry.path()).value_or("");
  EXPECT_NE(transcript.find(ENDED_MARK), std::string::npos) << transcript;
  int written = 0;
  for (auto at = transcript.find("\n["); at != std::string::npos; at = transcript.find("\n[", at + 1)) ++written;
  EXPECT_GE(written, static_cast<int>(LINES)) << transcript;
  EXPECT_EQ(transcript.find("(not translated)"), std::string::npos) << transcript;

  // The limit held: the program could not raise it past the hard one.
  const std::string limits = support::read_file("/proc/" + std::to_string(program.pid()) + "/limits").value_or("");
  EXPECT_NE(limits.substr(limits.find("Max open files"), 70).find(" 256 "), std::string::npos) << limits;
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0) << program.log();
}

}  // namespace
}  // namespace vorlang
