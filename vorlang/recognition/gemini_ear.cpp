/*
 * Sends one phrase to the Gemini generateContent API and turns the reply into a HearAnswer. hear
 * builds the parts (transcript text, then the WAV clip as base64). ask wraps them with the system
 * prompt, schema and generation settings, posts them, and parses the first candidate's text as
 * JSON; hear_answer then checks that JSON's shape. The key is blanked from every error text and
 * answer that passes through. The only state kept across calls is thinking_, which is switched off
 * once the service refuses the thinking setting.
 */
#include "vorlang/recognition/gemini_ear.h"

#include <cstdint>

#include "support/base64.h"
#include "support/download.h"
#include "support/secrets.h"
#include "support/text.h"
#include "support/utf8.h"
#include "vorlang/config/constants.h"
#include "vorlang/config/module.h"
#include "vorlang/config/prompts.h"
#include "vorlang/recognition/wav_clip.h"

namespace vorlang::recognition {
namespace {

using support::Json;

// Far above any hearing answer; a larger one is refused before it is parsed.
constexpr std::uint64_t MAX_ANSWER_BYTES = 8 << 20;

// Every shape problem in the answer ends here, so callers see one GeminiError type with a prefixed
// reason.
[[noreturn]] void malformed(const std::string& what) { throw GeminiError("Gemini answer malformed: " + what); }

// A non-object value or a missing key is fatal; `what` only names the member in the message.
const Json& member(const Json& object, const char* key, const char* what) {
  if (!object.is_object() || !object.contains(key)) malformed(std::string("no ") + what);
  return object[key];
}

// An absent field reads as empty text, but a present field of another type is malformed:
// {"spanish": 3} throws.
std::string text_field(const Json& object, const char* key) {
  if (!object.contains(key)) return "";
  if (!object[key].is_string()) malformed(std::string("\"") + key + "\" is not a text");
  return object[key].get<std::string>();
}

}  // namespace

GeminiOptions GeminiOptions::from_module() {
  GeminiOptions o;
  const Constants& c = constants();
  o.model = c.GEMINI_MODEL;
  std::string host = c.GEMINI_HOST.empty() ? GEMINI_SERVICE_HOST : c.GEMINI_HOST;
  if (host.rfind("https://", 0) != 0) {
    throw GeminiError("RIRAZOZADEZ_GEMINI_HOST must be an https:// address, not \"" + host + "\".");
  }
  while (host.size() > 8 && host.back() == '/') host.pop_back();
  o.api = host + GEMINI_PATH;
  if (!c.GEMINI_CA.empty()) o.ca_file = std::filesystem::path(c.GEMINI_CA);
  o.hear_prompt = module().prompts->HEAR_PROMPT;
  o.hear_schema = module().prompts->HEAR_SCHEMA;
  return o;
}

// Each byte outside the unreserved set becomes % and two upper-case hex digits. A space gives %20,
// and the UTF-8 bytes C3 A9 give %C3%A9.
std::string percent_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', HEX[c >> 4], HEX[c & 15]};
    }
  }
  return out;
}

GeminiEar::GeminiEar(std::string key, GeminiOptions options) : key_(std::move(key)), options_(std::move(options)) {}

std::string GeminiEar::url() const {
  std::string address = options_.api;
  // Only the first "{}" is replaced; an address without one is used unchanged.
  const auto slot = address.find("{}");
  if (slot != std::string::npos) address.replace(slot, 2, percent_encode(options_.model));
  return address;
}

Json GeminiEar::ask(const std::string& system, const Json& parts, const Json& schema) {
  Json body = Json::object();
  body["systemInstruction"] = {{"parts", Json::array({{{"text", system}}})}};
  body["contents"] = Json::array({{{"role", "user"}, {"parts", parts}}});
  Json config = Json::object();
  config["responseMimeType"] = "application/json";
  config["responseSchema"] = schema;
  config["temperature"] = 0.2;
  // thinking_ starts true; once a refused request clears it, every later body omits
  // thinkingConfig.
  if (thinking_) config["thinkingConfig"] = {{"thinkingLevel", "minimal"}};
  body["generationConfig"] = config;

  support::DownloadOptions request;
  request.headers = {"Content-Type: application/json", "x-goog-api-key: " + key_};
  request.ca_file = options_.ca_file;
  request.connect_timeout = options_.timeout;
  request.stall_timeout = options_.timeout;
  request.deadline_base = options_.timeout;
  request.deadline_rate = UINT64_MAX;  // the answer's size adds no time
  request.max_bytes = MAX_ANSWER_BYTES;
  request.follow_redirects = false;  // the key must reach no other host
  support::HttpResponse response;
  try {
    response = support::http_request("POST", url(), support::dump_json(body), request);
  } catch (const support::DownloadError& e) {
    // The transport's message may quote the request, so the key is stripped before it reaches the
    // error.
    throw GeminiError("Gemini request failed: " + support::without_secret(e.what(), key_));
  }
  // Whatever the service sends back may echo the key; from here on it is blanked.
  response.body = support::without_secret(response.body, key_);

  if (response.status < 200 || response.status >= 300) {
    const std::string text = support::utf8::repair(response.body);
    // A 400 whose body mentions thinking is taken as a refusal of the thinking level. The flag is
    // cleared before the retry, so this recursion happens at most once per object.
    if (response.status == 400 && thinking_ && support::text::lower(text).find("thinking") != std::string::npos) {
      thinking_ = false;
      return ask(system, parts, schema);
    }
    // Any other status outside 200..299 throws with the repaired body, cut to 300.
    throw GeminiError("Gemini " + std::to_string(response.status) + ": " +
                      support::utf8::cut(support::without_secret(text, key_), 300));
  }

  const auto answer = support::parse_json(response.body);
  if (!answer) malformed("the answer is not JSON");
  // The path read is candidates[0].content.parts; later candidates are ignored.
  const Json& candidates = member(*answer, "candidates", "candidates");
  if (!candidates.is_array() || candidates.empty()) malformed("no candidates");
  const Json& answer_parts = member(member(candidates[0], "content", "content"), "parts", "parts");
  if (!answer_parts.is_array()) malformed("no parts");
  std::string text;
  for (const auto& part : answer_parts) {
    if (!part.is_object()) malformed("a part is not an object");
    // Parts flagged as thoughts are skipped. The remaining text pieces are joined in order,
    // because the JSON answer may be split across parts.
    if (part.contains("thought") && part["thought"] == true) continue;
    text += text_field(part, "text");
  }
  auto value = support::parse_json(text);
  if (!value) malformed("the answer text is not JSON");
  return support::json_without_secret(*value, key_);  // also a key sent back in escaped form
}

HearAnswer hear_answer(const Json& value) {
  if (!value.is_object()) malformed("the answer is not an object");
  HearAnswer a;
  a.language = text_field(value, "language");
  a.spanish = text_field(value, "spanish");
  a.english = text_field(value, "english");
  if (value.contains("terms")) {
    if (!value["terms"].is_array()) malformed("\"terms\" is not a list");
    for (const auto& term : value["terms"]) {
      // Terms without a text es and en are dropped silently rather than failing the whole answer;
      // a missing or non-text note becomes empty.
      if (!term.is_object() || !term.contains("es") || !term["es"].is_string() || !term.contains("en") ||
          !term["en"].is_string())
        continue;
      const std::string note = term.contains("note") && term["note"].is_string() ? term["note"].get<std::string>() : "";
      a.terms.push_back({term["es"].get<std::string>(), term["en"].get<std::string>(), note});
    }
  }
  return a;
}

HearAnswer GeminiEar::hear(Pcm16 audio, const std::vector<std::string>& context) {
  std::string recent = support::text::join(context, "\n");
  // An empty transcript still gets a marker line, so the prompt always has something after its
  // heading.
  if (recent.empty()) recent = "(start of call)";
  Json parts = Json::array();
  parts.push_back({{"text", "Recent transcript:\n" + recent + "\n\nNew clip:"}});
  parts.push_back({{"inline_data", {{"mime_type", "audio/wav"}, {"data", support::base64(wav_bytes(audio))}}}});
  return hear_answer(ask(options_.hear_prompt, parts, options_.hear_schema));
}

}  // namespace vorlang::recognition
