// The cloud recogniser: one finished phrase, sent as a WAV clip with the recent transcript to
// the Gemini generateContent API, comes back as its language, its Spanish transcription, its
// English meaning and up to three key terms. The API key travels only in the request header.
//
//   GeminiEar ear(key, GeminiOptions::from_module());
//   HearAnswer a = ear.hear(samples, {"Ana: Hola.", "Bob: Hi."});
//   if (a.language == "es") show(a.spanish, a.english);
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"
#include "vorlang/recognition/ear.h"

namespace vorlang::recognition {

struct HeardTerm {
  std::string es, en, note;  // the word as said, its short meaning, an optional note ("" when none)
  bool operator==(const HeardTerm&) const = default;
};

struct HearAnswer {
  std::string language;  // "es", "en" or "none" (as the service says it)
  std::string spanish;
  std::string english;
  std::vector<HeardTerm> terms;
};

struct GeminiOptions {
  std::string model = "gemini-3.8-flash";
  // The request address; "{}" takes the model name, percent-encoded as one path segment.
  std::string api = "https://generativelanguage.googleapis.com/v1beta/models/{}:generateContent";
  std::string hear_prompt;    // the system instruction of hear()
  support::Json hear_schema;  // the answer schema of hear()
  std::chrono::seconds timeout{20};
  std::optional<std::filesystem::path> ca_file;  // an extra certificate authority (tests)
  // The loaded program module's model name, address, prompt and schema.
  static GeminiOptions from_module();
};

// A request that failed: an error status ("Gemini <status>: <body>"), no answer, or an answer
// of the wrong shape. The text never holds the key.
class GeminiError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class GeminiEar {
 public:
  GeminiEar(std::string key, GeminiOptions options);

  // "Gemini " and the model name.
  std::string label() const { return "Gemini " + options_.model; }
  // The request address with the model name in its path.
  std::string url() const;

  // One request: the parsed JSON of the answer text. A refusal of the minimal thinking level
  // turns it off for good and sends the request once more without it.
  support::Json ask(const std::string& system, const support::Json& parts, const support::Json& schema);

  // The phrase (16 kHz) and the recent transcript, one line per entry.
  HearAnswer hear(Pcm16 audio, const std::vector<std::string>& context);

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
