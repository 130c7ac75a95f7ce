/*
 * Sends translation and reply requests to the Messages API and turns failures into short messages
 * for the user. ClaudeMT checks its options once. ask builds a request carrying a strict JSON
 * schema, send posts it with doubling waits between retries, and the parsers of claude_answers
 * read the result. The transport can be replaced; HttpsMessages is the default and posts over
 * HTTPS with fixed headers, a size limit and no redirects. The key is blanked out of reply bodies,
 * error texts and parsed answers before they leave this file.
 */
#include "vorlang/translation/claude_mt.h"

#include <limits>
#include <thread>

#include "support/download.h"
#include "support/secrets.h"
#include "support/text.h"
#include "vorlang/config/helpers.h"
#include "support/utf8.h"
#include "vorlang/translation/claude_answers.h"
#include "vorlang/translation/strict_schema.h"

namespace vorlang {
namespace {

const char* const KEY_REJECTED = "Anthropic key rejected \u2014 fix ANTHROPIC_API_KEY in .env";
const char* const RATE_LIMITED = "Claude rate limit \u2014 this line was skipped";
const char* const UNREACHABLE = "Can't reach Claude \u2014 check the internet connection";
constexpr int MAX_TOKENS = 1024;
constexpr size_t ERROR_TEXT_CHARS = 300;
// An answer holds at most 1024 tokens; anything far larger is not one.
constexpr std::uint64_t MAX_ANSWER_BYTES = 1 << 20;

class HttpsMessages : public MessagesTransport {
 public:
  HttpsMessages(std::string url, const std::string& key, std::optional<std::filesystem::path> ca_file,
                std::chrono::seconds timeout)
      : url_(std::move(url)) {
    options_.headers = {"x-api-key: " + key, "anthropic-version: 2023-06-01", "content-type: application/json"};
    options_.ca_file = std::move(ca_file);
    options_.connect_timeout = timeout;
    options_.stall_timeout = timeout;
    options_.deadline_base = timeout;  // the whole exchange, whatever its size
    options_.deadline_rate = std::numeric_limits<std::uint64_t>::max();
    options_.max_bytes = MAX_ANSWER_BYTES;
    options_.follow_redirects = false;  // the key must reach no other host
  }

  Reply post(const std::string& body) override {
    try {
      const auto response = support::http_request("POST", url_, body, options_);
      return {response.status, response.body};
    } catch (const support::DownloadError& e) {
      // Network failures become ServiceUnreachable, which send retries like a retryable status.
      throw ServiceUnreachable(e.what());
    }
  }

 private:
  std::string url_;
  support::DownloadOptions options_;
};

// Request timeouts (408), conflicts (409), rate limits (429) and every 5xx are retried; other
// statuses fail at once.
bool worth_retrying(int status) { return status == 408 || status == 409 || status == 429 || status >= 500; }

// The service's own words for an error status: its error message, else the start of the body;
// the key blanked before either is cut, so no part of it shows.
std::string error_text(const std::string& body, const std::string& key) {
  if (const auto parsed = support::parse_json(body); parsed && parsed->is_object()) {
    const auto error = parsed->find("error");
    if (error != parsed->end() && error->is_object()) {
      const auto message = error->find("message");
      if (message != error->end() && message->is_string())
        return support::utf8::cut(support::without_secret(message->get<std::string>(), key), ERROR_TEXT_CHARS);
    }
  }
  if (!support::utf8::valid(body)) return "(an answer that is not text)";
  return support::utf8::cut(support::text::strip(support::without_secret(body, key)), ERROR_TEXT_CHARS);
}

std::string joined_or(const std::vector<std::string>& lines, const char* none) {
  std::string joined = support::text::join(lines, "\n");
  return joined.empty() ? none : joined;
}

std::string fill(std::string prompt, const std::string& src, const std::string& tgt) {
  for (const auto& [slot, value] : {std::pair{std::string("{src}"), lang_name(src)}, {std::string("{tgt}"), lang_name(tgt)}}) {
    // The search resumes after the inserted value, so a language name that contains a slot text is
    // not replaced again.
    for (size_t at = prompt.find(slot); at != std::string::npos; at = prompt.find(slot, at + value.size()))
      prompt.replace(at, slot.size(), value);
  }
  return prompt;
}

}  // namespace

std::shared_ptr<MessagesTransport> https_messages(const std::string& url, const std::string& key,
                                                  std::optional<std::filesystem::path> ca_file,
                                                  std::chrono::seconds timeout) {
  return std::make_shared<HttpsMessages>(url, key, std::move(ca_file), timeout);
}

ClaudeMT::ClaudeMT(ClaudeOptions options) : options_(std::move(options)) {
  if (options_.key.empty()) throw std::invalid_argument("no Anthropic key");
  // The key is sent inside the x-api-key header line, which a carriage return or line feed would
  // break, so any control character is refused here.
  for (unsigned char c : options_.key)
    if (c < 0x20 || c == 0x7F) throw std::invalid_argument("the Anthropic key holds a control character");
  if (!options_.prompts) throw std::invalid_argument("ClaudeMT needs its prompts");
  // A negative retry count means a single attempt.
  if (options_.retries < 0) options_.retries = 0;
  if (!options_.transport) options_.transport = https_messages(options_.url, options_.key, options_.ca_file, options_.timeout);
}

MessagesTransport::Reply ClaudeMT::send(const std::string& body) const {
  for (int attempt = 0;; ++attempt) {
    // retries counts extra attempts. With retries 2 there are three attempts, and with a
    // retry_wait of 1 s the waits are 1 s and then 2 s, because each wait is retry_wait times
    // 2^attempt.
    const bool last = attempt >= options_.retries;
    auto wait = [&] { std::this_thread::sleep_for(options_.retry_wait * (1 << attempt)); };
    MessagesTransport::Reply reply;
    try {
      reply = options_.transport->post(body);
    } catch (const ServiceUnreachable&) {
      if (last) throw std::runtime_error(UNREACHABLE);
      wait();
      continue;
    }
    // Whatever the service sends back may echo the key; from here on it is blanked.
    reply.body = support::without_secret(reply.body, options_.key);
    // Only 2xx answers are returned; any other status is retried or turned into an error below.
    if (reply.status >= 200 && reply.status < 300) return reply;
    if (worth_retrying(reply.status) && !last) {
      wait();
      continue;
    }
    // 401 is not retried, so a rejected key fails on the first attempt. 429 is retried, so its
    // message appears only once the retries are spent.
    if (reply.status == 401) throw std::runtime_error(KEY_REJECTED);
    if (reply.status == 429) throw std::runtime_error(RATE_LIMITED);
    throw std::runtime_error("Claude " + std::to_string(reply.status) + ": " + error_text(reply.body, options_.key));
  }
}

support::Json ClaudeMT::ask(const std::string& system, const std::string& user, const support::Json& schema) const {
  support::Json body = support::Json::object();
  body["model"] = options_.model;
  body["max_tokens"] = MAX_TOKENS;
  body["system"] = system;
  support::Json message = support::Json::object();
  message["role"] = "user";
  message["content"] = user;
  body["messages"] = support::Json::array({message});
  support::Json format = support::Json::object();
  format["type"] = "json_schema";
  format["schema"] = strict(schema);
  body["output_config"] = {{"format", format}};
  // Text from recognition may hold broken UTF-8; it is sent with replacement characters.
  const auto reply = send(body.dump(-1, ' ', false, support::Json::error_handler_t::replace));
  return support::json_without_secret(answer_value(reply.body), options_.key);  // also a key sent back escaped
}

Translation ClaudeMT::translate(const std::string& text, const std::string& src, const std::string& tgt_or_empty,
                                const std::vector<std::string>& context) {
  const Prompts& p = *options_.prompts;
  const std::string tgt = default_target(src, tgt_or_empty);
  std::string system;
  // Spanish to English and English to Spanish have their own prompts; every other pair fills the
  // {src} and {tgt} slots of the generic prompt.
  if (src == "es" && tgt == "en") system = p.TRANSLATE_ES_PROMPT;
  else if (src == "en" && tgt == "es") system = p.TRANSLATE_EN_PROMPT;
  else system = fill(p.TRANSLATE_ANY_PROMPT, src, tgt);
  // An empty context is sent as "(start of call)", so the section is never blank.
  const std::string user = "Recent transcript:\n" + joined_or(context, "(start of call)") + "\n\nNew line:\n" + text;
  return translation_answer(ask(system, user, p.TRANSLATE_SCHEMA));
}

ReplyDraft ClaudeMT::reply(const std::string& text, const std::vector<std::string>& context, const std::string& src,
                           const std::string& tgt) {
  const Prompts& p = *options_.prompts;
  // Only English to Spanish has its own reply prompt; other pairs fill the generic one.
  const std::string system = src == "en" && tgt == "es" ? p.REPLY_PROMPT : fill(p.REPLY_ANY_PROMPT, src, tgt);
  const std::string user = "What was said recently:\n" + joined_or(context, "(none yet)") + "\n\nMy message:\n" + text;
  return reply_answer(ask(system, user, p.REPLY_SCHEMA));
}

}  // namespace vorlang
