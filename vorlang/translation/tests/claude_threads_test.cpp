// Many threads share one cloud translator: each call gets the answer to its own request.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vorlang/translation/claude_mt.h"

namespace vorlang {
namespace {

using support::Json;

// Answers every request with its own new line upper-cased.
class EchoTransport : public MessagesTransport {
 public:
  Reply post(const std::string& body) override {
    const Json request = *support::parse_json(body);
    const std::string user = request["messages"][0]["content"];
    std::string line = user.substr(user.rfind('\n') + 1);
    for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Json text = {{"translation", line}, {"terms", Json::array()}};
    ++calls;
    return {200, Json({{"content", Json::array({{{"type", "text"}, {"text", text.dump()}}})}, {"stop_reason", "end_turn"}}).dump()};
  }
  std::atomic<int> calls{0};
};

TEST(ClaudeThreads, ConcurrentCallsEachGetTheirOwnAnswer) {
  auto transport = std::make_shared<EchoTransport>();
  ClaudeOptions options;
  options.key = "sk-test";
  options.prompts = std::make_shared<const Prompts>(make_prompts("/nonexistent/context.txt"));
  options.transport = transport;
  ClaudeMT claude(options);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const std::string line = "line " + std::to_string(t) + "-" + std::to_string(i);
        if (claude.translate(line, "es", "", {"before"}).text != "LINE " + std::to_string(t) + "-" + std::to_string(i)) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(transport->calls.load(), 300);
}

}  // namespace
}  // namespace vorlang
