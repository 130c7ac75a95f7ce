// The cloud translator: each line and each reply draft is one Messages request whose answer must
// follow a closed JSON schema. Holds nothing that changes, so any number of threads may call it.
//
//   ClaudeOptions options;
//   options.key = keys.anthropic;                      // sent in its header only, never logged
//   options.prompts = module().prompts;
//   ClaudeMT claude(options);
//   Translation t = claude.translate("Hola, ¿quién habla?", "es", "", recent_lines);
//   ReplyDraft d = claude.reply("I will call you back", recent_lines);
//
// Failures reach the caller as std::runtime_error with a text fit to show the user: a rejected
// key, a rate limit, another error status, an unreachable service, an early stop, or a malformed
// answer. Connection failures, 408, 409, 429 and 5xx are tried again, at most `retries` times.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/json.h"
#include "vorlang/config/prompts.h"
#include "vorlang/translation/translator.h"

namespace vorlang {

// The service could not be reached, or its whole answer did not arrive in time.
class ServiceUnreachable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Sends one request body; an HTTP error status comes back as it is. Throws ServiceUnreachable.
class MessagesTransport {
 public:
  struct Reply {
    int status = 0;
    std::string body;
  };
  virtual ~MessagesTransport() = default;
  virtual Reply post(const std::string& body) = 0;
};

struct ClaudeOptions {
  std::string key;                         // the Anthropic key
  std::string model = "claude-haiku-4-5";  // the model id, also the translator's label
  std::shared_ptr<const Prompts> prompts;  // CONTEXT-based prompts and the answer schemas
  std::string url = "https://api.anthropic.com/v1/messages";
  std::optional<std::filesystem::path> ca_file;  // the only authorities trusted (tests); else the system's
  std::chrono::seconds timeout{20};              // per attempt
  int retries = 2;
  std::chrono::milliseconds retry_wait{500};  // doubled after each retry
  std::shared_ptr<MessagesTransport> transport;  // null: HTTPS to `url`
};

// HTTPS POSTs to `url` with the key in its header and a time-out on the whole exchange.
std::shared_ptr<MessagesTransport> https_messages(const std::string& url, const std::string& key,
                                                  std::optional<std::filesystem::path> ca_file,
                                                  std::chrono::seconds timeout);

class ClaudeMT final : public Translator {
 public:
  // Throws std::invalid_argument for an empty key, a key that could break its header line, or
  // missing prompts. Sends nothing.
  explicit ClaudeMT(ClaudeOptions options);

  std::string label() const override { return options_.model; }
  bool can(const std::string&, const std::string&) const override { return true; }
  bool ready(const std::string&, const std::string&) const override { return true; }
  void fetch(const std::string&, const std::string&) override {}
  Translation translate(const std::string& text, const std::string& src, const std::string& tgt = "",
                        const std::vector<std::string>& context = {}) override;
  ReplyDraft reply(const std::string& text, const std::vector<std::string>& context, const std::string& src = "en",
                   const std::string& tgt = "es") override;

  // One request: `system` prompt, one user message, the answer schema (closed before sending).
  // Returns the JSON value of the answer's first text block.
  support::Json ask(const std::string& system, const std::string& user, const support::Json& schema) const;

 private:
  MessagesTransport::Reply send(const std::string& body) const;

  ClaudeOptions options_;
};

}  // namespace vorlang
