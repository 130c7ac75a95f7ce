#include "vorlang/translation/claude_mt.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "vorlang/translation/strict_schema.h"

namespace vorlang {
namespace {

using support::Json;

const std::shared_ptr<const Prompts> PROMPTS = std::make_shared<const Prompts>(make_prompts("/nonexistent/context.txt"));

// Answers from a script, one per request, and keeps every request body.
class ScriptedTransport : public MessagesTransport {
 public:
  void then(int status, const std::string& body) { script_.push_back(Reply{status, body}); }
  void then_unreachable() { script_.push_back(std::nullopt); }
  Reply post(const std::string& body) override {
    std::lock_guard lock(mutex_);
    bodies.push_back(body);
    if (script_.empty()) throw ServiceUnreachable("nothing scripted");
    auto next = script_.front();
    script_.pop_front();
    if (!next) throw ServiceUnreachable("refused");
    return *next;
  }
  Json request(size_t i = 0) const { return *support::parse_json(bodies.at(i)); }

  std::vector<std::string> bodies;

 private:
  std::mutex mutex_;
  std::deque<std::optional<Reply>> script_;
};

std::string answer(const Json& value, const std::string& stop = "end_turn") {
  Json body = {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}};
  body["content"] = Json::array({{{"type", "text"}, {"text", value.dump()}}});
  body["stop_reason"] = stop;
  return body.dump();
}

const Json TRANSLATED = {{"translation", "Who is speaking?"}, {"terms", Json::array({{{"es", "quién"}, {"en", "who"}, {"note", ""}}})}};

class ClaudeMTTest : public ::testing::Test {
 protected:
  ClaudeMT make(int retries = 2) {
    ClaudeOptions options;
    options.key = "sk-test-key";
    options.prompts = PROMPTS;
    options.transport = transport_;
    options.retries = retries;
    options.retry_wait = std::chrono::milliseconds(1);
    return ClaudeMT(options);
  }
  std::shared_ptr<ScriptedTransport> transport_ = std::make_shared<ScriptedTransport>();
};

TEST(StrictSchema, ClosesEveryObjectNodeOfACopy) {
  const Json closed = strict(PROMPTS->TRANSLATE_SCHEMA);
  EXPECT_EQ(closed.dump(),
            R"({"type":"object","properties":{"translation":{"type":"string"},"terms":{"type":"array","items":)"
            R"({"type":"object","properties":{"es":{"type":"string"},"en":{"type":"string"},"note":{"type":"string"}},)"
            R"("required":["es","en","note"],"additionalProperties":false}}},"required":["translation","terms"],)"
            R"("additionalProperties":false})");
  EXPECT_EQ(PROMPTS->TRANSLATE_SCHEMA["properties"]["terms"]["items"]["required"], Json::array({"es", "en"}));
  EXPECT_FALSE(PROMPTS->TRANSLATE_SCHEMA.contains("additionalProperties"));

  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"type":"object"})", R"({"type":"object","additionalProperties":false,"required":[]})"},
      {R"({"additionalProperties":true,"type":"object","properties":{"a":{"type":"string"}}})",
       R"({"additionalProperties":false,"type":"object","properties":{"a":{"type":"string"}},"required":["a"]})"},
      {R"({"type":"OBJECT","properties":{"a":{}}})", R"({"type":"OBJECT","properties":{"a":{}}})"},
      {R"([{"type":"object"},"object"])", R"([{"type":"object","additionalProperties":false,"required":[]},"object"])"},
      {R"({"type":"array","items":{"type":"string"}})", R"({"type":"array","items":{"type":"string"}})"},
  };
  for (const auto& [schema, want] : cases) {
    SCOPED_TRACE(schema);
    EXPECT_EQ(strict(*support::parse_json(schema)).dump(), want);
  }
}

TEST_F(ClaudeMTTest, SendsOneClosedRequestAndReadsTheTypedAnswer) {
  transport_->then(200, answer(TRANSLATED));
  const Translation t = make().translate("¿Quién habla?", "es", "", {"Buenos días.", "Hola."});
  EXPECT_EQ(t.text, "Who is speaking?");
  EXPECT_EQ(t.terms, (std::vector<Term>{{"quién", "who", ""}}));

  ASSERT_EQ(transport_->bodies.size(), 1u);
  const Json request = transport_->request();
  std::vector<std::string> keys;
  for (const auto& item : request.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "max_tokens", "system", "messages", "output_config"}));
  EXPECT_EQ(request["model"], "claude-haiku-4-5");
  EXPECT_EQ(request["max_tokens"], 1024);
  EXPECT_EQ(request["system"], PROMPTS->TRANSLATE_ES_PROMPT);
  EXPECT_EQ(request["messages"], Json::parse(R"([{"role":"user","content":"Recent transcript:\nBuenos días.\nHola.\n\nNew line:\n¿Quién habla?"}])"));
  EXPECT_EQ(request["output_config"]["format"]["type"], "json_schema");
  EXPECT_EQ(request["output_config"]["format"]["schema"], strict(PROMPTS->TRANSLATE_SCHEMA));
  EXPECT_EQ(make().label(), "claude-haiku-4-5");
}

TEST_F(ClaudeMTTest, BrokenTextFromRecognitionIsSentRepaired) {
  transport_->then(200, answer(TRANSLATED));
  make().translate("ni\xF1o", "es", "", {"a\xC3"});
  EXPECT_EQ(transport_->request()["messages"][0]["content"], "Recent transcript:\na\uFFFD\n\nNew line:\nni\uFFFDo");
}

TEST_F(ClaudeMTTest, ThePairChoosesTheTargetAndThePrompt) {
  const std::string any = PROMPTS->TRANSLATE_ANY_PROMPT;
  auto filled = [&](const std::string& src, const std::string& tgt) {
    std::string p = any;
    for (size_t at; (at = p.find("{src}")) != std::string::npos;) p.replace(at, 5, src);
    for (size_t at; (at = p.find("{tgt}")) != std::string::npos;) p.replace(at, 5, tgt);
    return p;
  };
  struct Case {
    std::string src, tgt, system;
  };
  const std::vector<Case> cases{
      {"en", "", PROMPTS->TRANSLATE_EN_PROMPT},
      {"es", "", PROMPTS->TRANSLATE_ES_PROMPT},
      {"en", "es", PROMPTS->TRANSLATE_EN_PROMPT},
      {"fr", "", filled("French", "English")},
      {"es", "fr", filled("Spanish", "French")},
      {"es", "es", filled("Spanish", "Spanish")},
      {"qq", "de", filled("qq", "German")},
  };
  auto claude = make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src + " to " + c.tgt);
    transport_->bodies.clear();
    transport_->then(200, answer(TRANSLATED));
    claude.translate("x", c.src, c.tgt);
    const Json request = transport_->request();
    EXPECT_EQ(request["system"], c.system);
    EXPECT_EQ(request["messages"][0]["content"], "Recent transcript:\n(start of call)\n\nNew line:\nx");
  }
  EXPECT_EQ(filled("French", "English").find('{'), std::string::npos);
}

TEST_F(ClaudeMTTest, RepliesAreDraftedInTheirOwnPrompt) {
  struct Case {
    std::string src, tgt, system;
    std::vector<std::string> context;
    std::string user;
  };
  std::string any = PROMPTS->REPLY_ANY_PROMPT;
  any.replace(any.find("{src}"), 5, "Spanish");
  for (size_t at; (at = any.find("{tgt}")) != std::string::npos;) any.replace(at, 5, "English");
  for (size_t at; (at = any.find("{src}")) != std::string::npos;) any.replace(at, 5, "Spanish");
  const std::vector<Case> cases{
      {"en", "es", PROMPTS->REPLY_PROMPT, {}, "What was said recently:\n(none yet)\n\nMy message:\nCall me"},
      {"es", "en", any, {"a", "b"}, "What was said recently:\na\nb\n\nMy message:\nCall me"},
  };
  auto claude = make();
  for (const auto& c : cases) {
    transport_->bodies.clear();
    transport_->then(200, answer({{"formal", "Llámeme, por favor."}, {"simple", "Llámeme."}, {"terms", Json::array()}}));
    const ReplyDraft draft = claude.reply("Call me", c.context, c.src, c.tgt);
    EXPECT_EQ(to_json(draft).dump(), R"({"formal":"Llámeme, por favor.","simple":"Llámeme.","terms":[]})");
    const Json request = transport_->request();
    EXPECT_EQ(request["system"], c.system);
    EXPECT_EQ(request["messages"][0]["content"], c.user);
    EXPECT_EQ(request["output_config"]["format"]["schema"], strict(PROMPTS->REPLY_SCHEMA));
  }
}

TEST_F(ClaudeMTTest, AnswersAreCheckedBeforeTheyAreUsed) {
  const Json tool_first = {{"content", Json::array({{{"type", "tool_use"}, {"id", "t"}},
                                                     {{"type", "text"}, {"text", R"({"translation":"first","terms":[]})"}},
                                                     {{"type", "text"}, {"text", R"({"translation":"second","terms":[]})"}}})},
                           {"stop_reason", "end_turn"}};
  struct Case {
    std::string body;
    std::string want;  // the translation, or the error text
  };
  const std::vector<Case> cases{
      {tool_first.dump(), "first"},
      {answer({{"translation", "t"}}), "t"},
      {answer({{"translation", "t"}, {"terms", {{{"es", "a"}, {"en", "b"}}, {{"es", 1}, {"en", "x"}}, "junk"}}}), "t"},
      {answer(TRANSLATED, "max_tokens"), "Claude stopped early (max_tokens)"},
      {answer({{"terms", Json::array()}}), "Claude answer malformed: no text \"translation\""},
      {answer({{"translation", 5}}), "Claude answer malformed: no text \"translation\""},
      {answer({{"translation", "t"}, {"terms", "many"}}), "Claude answer malformed: \"terms\" is not a list"},
      {answer(Json::array()), "Claude answer malformed: not an object"},
      {R"({"content":[{"type":"text","text":"{\"translation\": \"cut"}],"stop_reason":"end_turn"})",
       "Claude answer malformed: the text is not JSON"},
      {R"({"content":[],"stop_reason":"end_turn"})", "Claude answer malformed: no text block"},
      {R"({"content":[{"type":"text","text":"{}"}]})", "Claude answer malformed: no stop reason"},
      {R"({"content":[{"type":"text)", "Claude answer malformed: not a JSON object"},
      {"", "Claude answer malformed: not a JSON object"},
  };
  auto claude = make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    transport_->then(200, c.body);
    try {
      const Translation t = claude.translate("x", "es");
      EXPECT_EQ(t.text, c.want);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.want);
    }
  }
  transport_->then(200, answer({{"translation", "t"}, {"terms", {{{"es", "a"}, {"en", "b"}}, {{"es", 1}, {"en", "x"}}}}}));
  EXPECT_EQ(claude.translate("x", "es").terms, (std::vector<Term>{{"a", "b", ""}}));
}

TEST_F(ClaudeMTTest, FailuresBecomeTheirOwnTextsAfterTheAllowedRetries) {
  const std::string overloaded = R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
  struct Case {
    std::vector<std::optional<std::pair<int, std::string>>> replies;  // nullopt: unreachable
    std::string want;
    size_t requests;
  };
  const std::vector<Case> cases{
      {{std::pair{401, std::string("{}")}}, "Anthropic key rejected \u2014 fix ANTHROPIC_API_KEY in .env", 1},
      {{std::pair{429, std::string()}, std::pair{429, std::string()}, std::pair{429, std::string()}},
       "Claude rate limit \u2014 this line was skipped", 3},
      {{std::pair{529, overloaded}, std::pair{500, overloaded}, std::pair{500, overloaded}}, "Claude 500: Overloaded", 3},
      {{std::pair{400, std::string("  bad request\n")}}, "Claude 400: bad request", 1},
      {{std::pair{404, std::string(400, 'z')}}, "Claude 404: " + std::string(300, 'z'), 1},
      // A service that echoes the key, plainly or escaped: blanked before the text is cut.
      {{std::pair{400, std::string(R"({"error":{"message":"bad key sk-test-key"}})")}}, "Claude 400: bad key [key]", 1},
      {{std::pair{400, R"({"error":{"message":")" + std::string(295, 'm') + R"(sk-test-key"}})"}},
       "Claude 400: " + std::string(295, 'm') + "[key]", 1},
      {{std::pair{422, std::string("proxy saw sk-test-key")}}, "Claude 422: proxy saw [key]", 1},
      {{std::pair{422, std::string("proxy saw /v1?key=%73%6B%2D%74%65%73%74%2Dkey")}},
       "Claude 422: proxy saw /v1?key=[key]", 1},
      {{std::pair{400, R"({"error":{"message":")" + std::string(295, 'm') +
                           R"(\\u0073\\u006b\\u002d\\u0074\\u0065\\u0073\\u0074\\u002d\\u006b\\u0065\\u0079"}})"}},
       "Claude 400: " + std::string(295, 'm') + "[key]", 1},
      {{std::pair{200, answer({{"translation", "sk-test-key?"}})}}, "[key]?", 1},
      {{std::nullopt, std::nullopt, std::nullopt}, "Can't reach Claude \u2014 check the internet connection", 3},
      {{std::nullopt, std::pair{503, std::string()}, std::pair{200, answer(TRANSLATED)}}, "Who is speaking?", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    transport_ = std::make_shared<ScriptedTransport>();
    for (const auto& r : c.replies) {
      if (r) transport_->then(r->first, r->second);
      else transport_->then_unreachable();
    }
    try {
      EXPECT_EQ(make().translate("x", "es").text, c.want);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.want);
    }
    EXPECT_EQ(transport_->bodies.size(), c.requests);
  }
}

TEST_F(ClaudeMTTest, RefusesKeysThatCouldBreakTheirHeader) {
  for (const std::string& key : {std::string(), std::string("sk\r\nX-Other: 1"), std::string("sk\0x", 4)}) {
    ClaudeOptions options;
    options.key = key;
    options.prompts = PROMPTS;
    try {
      ClaudeMT claude(options);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()).find("X-Other"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vorlang
