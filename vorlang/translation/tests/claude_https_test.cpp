// The cloud translator over real HTTPS against the local test server: what goes on the wire,
// error statuses, truncated and malformed answers, and a service that never answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/files.h"
#include "support/testing/https_server.h"
#include "support/testing/temp_dir.h"
#include "vorlang/translation/claude_mt.h"
#include "vorlang/translation/tests/log_capture.h"

namespace vorlang {
namespace {

using support::Json;
using namespace std::chrono_literals;

const std::string KEY = "sk-ant-secret-123";
const std::string PATH = "/v1/messages";

class ClaudeHttpsTest : public ::testing::Test {
 protected:
  ClaudeHttpsTest() : server_(served_.path()) {}

  ClaudeMT make(const std::string& url, std::chrono::seconds timeout = 30s, int retries = 2) {
    ClaudeOptions options;
    options.key = KEY;
    options.prompts = std::make_shared<const Prompts>(make_prompts("/nonexistent/context.txt"));
    options.url = url;
    options.ca_file = server_.ca_file();
    options.timeout = timeout;
    options.retries = retries;
    options.retry_wait = 10ms;
    return ClaudeMT(options);
  }
  void answer_with(const std::string& path, const std::string& body) {
    const auto file = served_.path() / path.substr(1);
    std::filesystem::create_directories(file.parent_path());
    support::write_file_atomic(file, body);
  }
  std::string failure(ClaudeMT& claude) {
    try {
      claude.translate("hola", "es");
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).find(KEY), std::string::npos);
      return e.what();
    }
    return "no failure";
  }

  support::testing::TempDir served_;
  support::testing::HttpsServer server_;
  testing::LogCapture log_;
};

TEST_F(ClaudeHttpsTest, TheKeyTravelsInItsHeaderOnly) {
  const Json text = {{"translation", "hello"}, {"terms", Json::array()}};
  answer_with(PATH, Json({{"content", Json::array({{{"type", "text"}, {"text", text.dump()}}})}, {"stop_reason", "end_turn"}}).dump());
  auto claude = make(server_.url(PATH));
  EXPECT_EQ(claude.translate("hola", "es").text, "hello");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["path"], PATH);
  const Json& headers = requests[0]["headers"];
  EXPECT_EQ(headers["x-api-key"], KEY);
  EXPECT_EQ(headers["anthropic-version"], "2023-06-01");
  EXPECT_EQ(headers["content-type"], "application/json");
  EXPECT_EQ(requests[0]["path"].get<std::string>().find(KEY), std::string::npos);
}

TEST_F(ClaudeHttpsTest, AReplyDraftComesBackTyped) {
  const Json draft = {{"formal", "Le llamo más tarde."},
                      {"simple", "Llamo luego."},
                      {"terms", Json::array({{{"es", "llamar"}, {"en", "to call"}, {"note", ""}}})}};
  answer_with("/reply", Json({{"content", Json::array({{{"type", "text"}, {"text", draft.dump()}}})}, {"stop_reason", "end_turn"}}).dump());
  auto claude = make(server_.url("/reply"));
  EXPECT_EQ(to_json(claude.reply("I'll call you later", {})).dump(), draft.dump());
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(ClaudeHttpsTest, StatusesTruncationsAndBrokenAnswersBecomeTheUsersTexts) {
  struct Case {
    std::function<void(const std::string& path)> arrange;
    std::string want;
    size_t requests;
  };
  const std::vector<Case> cases{
      {[&](auto& path) { server_.fail(path, 401); }, "Anthropic key rejected \u2014 fix ANTHROPIC_API_KEY in .env", 1},
      {[&](auto& path) { server_.fail(path, 429); }, "Claude rate limit \u2014 this line was skipped", 3},
      {[&](auto& path) { server_.fail(path, 500); }, "Claude 500: error", 3},
      {[&](auto& path) { server_.fail(path, 403); }, "Claude 403: error", 1},
      {[&](auto& path) {
         answer_with(path, std::string(5000, ' ') + "{}");
         server_.cut(path, 100);
       },
       "Can't reach Claude \u2014 check the internet connection", 3},
      {[&](auto& path) { answer_with(path, R"({"content":[{"type":"text","text":"{\"translation\":"}],"stop_reason":"end_turn"})"); },
       "Claude answer malformed: the text is not JSON", 1},
      {[&](auto& path) { answer_with(path, "<html>proxy page</html>"); }, "Claude answer malformed: not a JSON object", 1},
      {[&](auto& path) { answer_with(path, std::string(2 << 20, ' ') + "{}"); },
       "Can't reach Claude \u2014 check the internet connection", 3},
  };
  size_t before = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].want);
    const std::string path = "/case" + std::to_string(i);
    cases[i].arrange(path);
    auto claude = make(server_.url(path));
    EXPECT_EQ(failure(claude), cases[i].want);
    const size_t now = server_.requests().size();
    EXPECT_EQ(now - before, cases[i].requests);
    before = now;
  }
  EXPECT_EQ(log_.text().find(KEY), std::string::npos);
}

TEST_F(ClaudeHttpsTest, AServiceThatNeverAnswersTimesOut) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);  // connections are queued, never accepted nor answered
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  auto claude = make("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + PATH, 1s, 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failure(claude), "Can't reach Claude \u2014 check the internet connection");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 2s);  // two attempts of one second each
  EXPECT_LT(took, 60s);
  ::close(listener);
}

}  // namespace
}  // namespace vorlang
