// The cloud recogniser: one finished phrase, sent as a WAV clip with the recent transcript to
// the Gemini generateContent API, comes back as its language, its Spanish transcription, its
// English meaning and up to three key terms. The API key travels only in the request header.
//
//   GeminiEar ear(key, GeminiOptions::from_module());
//   HearAnswer a = ear.hear(samples, {"Ana: Hola.", "Bob: Hi."});
//   if (a.language == "es") show(a.spanish, a.english);
//
// Threads: one caller of ask and hear at a time (the engine's worker); `thinking` is its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"
#include "vorlang/recognition/cloud_ear.h"

namespace vorlang::recognition {

struct GeminiOptions {
  std::string model = "gemini-3.8-flash";
  // The request address; "{}" takes the model name, percent-encoded as one path segment.
  std::string api = "https://generativelanguage.googleapis.com/v1beta/models/{}:generateContent";
  std::string hear_prompt;    // the system instruction of hear()
  support::Json hear_schema;  // the answer schema of hear()
  std::chrono::seconds timeout{20};
  std::optional<std::filesystem::path> ca_file;  // the only authorities trusted; else the system's
  // The loaded program module's model name, address (on the service's host, or on the one the
  // environment names), certificate authority, prompt and schema. Throws GeminiError when the
  // named host is not an https:// address: the key must never travel in clear.
  static GeminiOptions from_module();
};

// A request that failed: an error status ("Gemini <status>: <body>"), no answer, or an answer
// of the wrong shape. The text never holds the key.
class GeminiError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class GeminiEar : public CloudEar {
 public:
  GeminiEar(std::string key, GeminiOptions options);

  // "Gemini " and the model name.
  std::string label() const override { return "Gemini " + options_.model; }
  // The request address with the model name in its path.
  std::string url() const;

  // One request: the parsed JSON of the answer text. A refusal of the minimal thinking level
  // turns it off for good and sends the request once more without it.
  support::Json ask(const std::string& system, const support::Json& parts, const support::Json& schema);

  // The phrase (16 kHz) and the recent transcript, one line per entry.
  HearAnswer hear(Pcm16 audio, const std::vector<std::string>& context) override;

  bool thinking() const { return thinking_; }

 private:
  std::string key_;
  GeminiOptions options_;
  bool thinking_ = true;  // only the engine's worker calls hear, one phrase at a time
};

// The answer of hear() as a typed record; throws GeminiError for a value of the wrong shape.
HearAnswer hear_answer(const support::Json& value);

// `text` percent-encoded as one URL path segment (only A-Z a-z 0-9 - . _ ~ stay as they are).
std::string percent_encode(std::string_view text);

}  // namespace vorlang::recognition
