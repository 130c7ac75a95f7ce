/*
 * Tests GeminiEar against the fake HTTPS service. They cover the request's body and headers, the
 * transcript context, dropping a refused thinking level, and the exact error texts with the key
 * blanked. They also cover trusting only the named authority, joining answer parts and time-outs,
 * plus the WAV header and base64 helpers. Each fixture test starts its own fake server process,
 * and the failure helper checks that every error text is free of the key.
 */
#include "vorlang/recognition/gemini_ear.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/base64.h"
#include "support/testing/secret_runs.h"
#include "support/testing/system_store.h"
#include "support/testing/temp_dir.h"
#include "vorlang/recognition/tests/fake_gemini.h"
#include "vorlang/recognition/wav_clip.h"

namespace vorlang::recognition {
namespace {

using support::Json;
using support::testing::json_escaped;
using support::testing::url_escaped;
using testing::FakeAnswer;
using testing::FakeGemini;
using testing::service_answer;

const std::string KEY = "SECRET-KEY-123";
// Three samples including the 16-bit maximum, so the encoded WAV can be compared byte for byte.
const std::vector<int16_t> CLIP{1, -2, 32767};
const std::string HEARD =
    R"({"language": "es", "spanish": "Hola, se\u00f1or.", "english": "Hello, sir.", "terms": []})";

struct GeminiFixture : ::testing::Test {
  // Points the ear at the fixture's server and trusts that server's test certificate.
  GeminiEar ear(std::chrono::seconds timeout = std::chrono::seconds(20), std::string model = "gemini-3.8-flash") {
    return GeminiEar(KEY, options(timeout, std::move(model)));
  }
  GeminiOptions options(std::chrono::seconds timeout = std::chrono::seconds(20), std::string model = "gemini-3.8-flash") {
    GeminiOptions o;
    o.model = std::move(model);
    o.api = server.api();
    o.ca_file = server.ca_file();
    o.timeout = timeout;
    o.hear_prompt = "Listen, se\u00f1or.";
    o.hear_schema = {{"type", "object"}};
    return o;
  }
  // The error text of a failing hear(), checked to hold no key.
  std::string failure(GeminiEar& e) {
    // hear must throw GeminiError. Any other exception escapes and fails the test; no exception
    // adds a failure and returns "".
    try {
      e.hear(CLIP, {});
    } catch (const GeminiError& error) {
      const std::string text = error.what();
      EXPECT_EQ(support::testing::key_run_in(text, KEY), "") << text;
      return text;
    }
    ADD_FAILURE() << "no failure";
    return "";
  }

  FakeGemini server;
};

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST_F(GeminiFixture, RequestShape) {
  server.answer({{200, service_answer({{{"text", HEARD}}})}});
  // A model name with '/', '?' and '#' must be percent-escaped in the path and kept as given in
  // the label.
  auto e = ear(std::chrono::seconds(20), "gemini/x?y#z");
  const HearAnswer a = e.hear(CLIP, {});
  EXPECT_EQ(a.language, "es");
  EXPECT_EQ(a.spanish, "Hola, se\u00F1or.");
  EXPECT_EQ(a.english, "Hello, sir.");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Json& r = requests[0];
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(r["path"], "/v1beta/models/gemini%2Fx%3Fy%23z:generateContent");
  EXPECT_EQ(r["headers"]["x-goog-api-key"], KEY);
  EXPECT_EQ(r["headers"]["Content-Type"], "application/json");
  const std::string raw = r["body"];
  // The key travels only in the header, never in the body.
  EXPECT_EQ(raw.find(KEY), std::string::npos);
  EXPECT_NE(raw.find("Listen, se\\u00f1or."), std::string::npos);
  EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));

  const Json body = Json::parse(raw);
  // keys_of keeps the order of items(), so the fields are checked in this order.
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"systemInstruction", "contents", "generationConfig"}));
  EXPECT_EQ(body["systemInstruction"], Json::parse(R"({"parts": [{"text": "Listen, se\u00f1or."}]})"));
  EXPECT_EQ(body["contents"][0]["role"], "user");
  const Json& parts = body["contents"][0]["parts"];
  ASSERT_EQ(parts.size(), 2u);
  // With no context lines, the transcript reads "(start of call)".
  EXPECT_EQ(parts[0], Json({{"text", "Recent transcript:\n(start of call)\n\nNew clip:"}}));
  EXPECT_EQ(parts[1]["inline_data"]["mime_type"], "audio/wav");
  // The WAV of the three samples, as Python's wave and base64 modules write it.
  EXPECT_EQ(parts[1]["inline_data"]["data"], "UklGRioAAABXQVZFZm10IBAAAAABAAEAgD4AAAB9AAACABAAZGF0YQYAAAABAP7//38=");
  const Json& config = body["generationConfig"];
  EXPECT_EQ(keys_of(config),
            (std::vector<std::string>{"responseMimeType", "responseSchema", "temperature", "thinkingConfig"}));
  EXPECT_EQ(config["responseMimeType"], "application/json");
  EXPECT_EQ(config["responseSchema"], Json({{"type", "object"}}));
  EXPECT_EQ(config["temperature"], 0.2);
  EXPECT_EQ(config["thinkingConfig"], Json({{"thinkingLevel", "minimal"}}));
  EXPECT_EQ(e.label(), "Gemini gemini/x?y#z");
}

TEST_F(GeminiFixture, ContextLines) {
  server.answer({{200, service_answer({{{"text", HEARD}}})}});
  auto e = ear();
  e.hear(CLIP, {"Ana: Hola.", "Bob: Hi."});
  EXPECT_EQ(Json::parse(server.requests()[0]["body"].get<std::string>())["contents"][0]["parts"][0]["text"],
            "Recent transcript:\nAna: Hola.\nBob: Hi.\n\nNew clip:");
}

// The four answers are used in order. The first 400 naming thinking makes the ear retry without
// thinkingConfig and turn thinking off. The later 400 is reported, not retried, so three hear
// calls make four requests.
TEST_F(GeminiFixture, ARefusedThinkingLevelIsDroppedOnce) {
  const std::string ok = service_answer({{{"text", HEARD}}});
  server.answer({{400, "Thinking level is not supported"}, {200, ok}, {200, ok}, {400, "thinking again"}});
  auto e = ear();
  EXPECT_EQ(e.hear(CLIP, {}).language, "es");
  EXPECT_FALSE(e.thinking());
  e.hear(CLIP, {});
  EXPECT_EQ(failure(e), "Gemini 400: thinking again");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  const auto has_thinking = [&](size_t i) {
    return Json::parse(requests[i]["body"].get<std::string>())["generationConfig"].contains("thinkingConfig");
  };
  EXPECT_TRUE(has_thinking(0));
  EXPECT_FALSE(has_thinking(1));
  EXPECT_FALSE(has_thinking(2));
  EXPECT_FALSE(has_thinking(3));
}

TEST_F(GeminiFixture, FailuresAreClearErrorsWithoutRetry) {
  const std::string long_body(1000, 'x');
  const std::string accented = std::string(299, 'a') + "\u00E9\u00E9\u00E9";
  const std::string whole = service_answer({{{"text", HEARD}}});
  // Bodies are cut to 300 characters after the key is blanked. 1000 x's show as 300; 299 a's
  // followed by three é keep one é, so a character counts as one whatever its bytes. An invalid
  // byte becomes U+FFFD.
  const struct {
    FakeAnswer answer;
    std::string message;
  } cases[] = {
      {{400, "Bad request"}, "Gemini 400: Bad request"},
      {{403, "API key not valid"}, "Gemini 403: API key not valid"},
      // A service that echoes the key: blanked before the body is cut, so no part of it shows.
      {{400, "API key " + KEY + " not valid"}, "Gemini 400: API key [key] not valid"},
      {{401, std::string(290, 'k') + KEY + KEY}, "Gemini 401: " + std::string(290, 'k') + "[key][key]"},
      // Also a key the service escaped, in its JSON error or in an address, and one the cut would
      // have split.
      {{503, R"({"error": {"code": 503, "message": "Overloaded for key )" + json_escaped(KEY) + R"("}})"},
       R"(Gemini 503: {"error": {"code": 503, "message": "Overloaded for key [key]"}})"},
      {{400, "bad request to /v1?key=" + url_escaped(KEY)}, "Gemini 400: bad request to /v1?key=[key]"},
      {{401, std::string(280, 'k') + json_escaped(KEY)}, "Gemini 401: " + std::string(280, 'k') + "[key]"},
      {{500, long_body}, "Gemini 500: " + std::string(300, 'x')},
      {{503, accented}, "Gemini 503: " + std::string(299, 'a') + "\u00E9"},
      {{502, "bad \xFF byte"}, "Gemini 502: bad \uFFFD byte"},
      {{200, "<html>"}, "Gemini answer malformed: the answer is not JSON"},
      {{200, "{}"}, "Gemini answer malformed: no candidates"},
      {{200, R"({"candidates": []})"}, "Gemini answer malformed: no candidates"},
      {{200, R"({"candidates": [{"finishReason": "SAFETY"}]})"}, "Gemini answer malformed: no content"},
      {{200, service_answer({{{"text", "not json"}}})}, "Gemini answer malformed: the answer text is not JSON"},
      {{200, service_answer({{{"text", 5}}})}, "Gemini answer malformed: \"text\" is not a text"},
      {{200, service_answer({{{"text", "[1, 2]"}}})}, "Gemini answer malformed: the answer is not an object"},
      {{200, service_answer({{{"text", R"({"language": 5})"}}})},
       "Gemini answer malformed: \"language\" is not a text"},
      {{200, service_answer({{{"text", R"({"terms": {}})"}}})}, "Gemini answer malformed: \"terms\" is not a list"},
      {{200, whole, 0.0, static_cast<int>(whole.size() / 2)}, "Gemini request failed"},
  };
  for (const auto& c : cases) {
    // Each case replaces the script and gets a fresh ear, and must cost exactly one request.
    server.answer({c.answer});
    auto e = ear();
    const size_t before = server.requests().size();
    const std::string text = failure(e);
    // A cut link fails in the transfer; the rest of its text is the transfer library's.
    EXPECT_EQ(c.answer.cut_after >= 0 ? text.substr(0, c.message.size()) : text, c.message) << c.answer.body;
    EXPECT_EQ(server.requests().size(), before + 1);
  }
}

// Texts of an answer that echo the key, plainly or escaped, reach nobody with it.
TEST_F(GeminiFixture, AnAnswerThatEchoesTheKeyHasItBlanked) {
  // The key is echoed in both text fields; both must come back as "[key]".
  server.answer({{200, service_answer({{{"text", R"({"language": "es", "spanish": ")" + KEY +
                                                     R"(", "english": "SECRET-KEY-123", "terms": []})"}}})}});
  auto e = ear();
  const HearAnswer a = e.hear(CLIP, {});
  EXPECT_EQ(a.spanish, "[key]");
  EXPECT_EQ(a.english, "[key]");
}

// The authority named for the service is the only trust: a host whose authority only the system's
// store holds never gets the key, though without a named authority that store lets it through.
TEST_F(GeminiFixture, TheNamedAuthorityIsTheOnlyTrust) {
  // The named bundle is a copy of the public one. with_system_store runs the lambda with the
  // fake's certificate in the system store.
  support::testing::TempDir bundles;
  std::filesystem::copy_file("/etc/ssl/certs/ca-certificates.crt", bundles / "public.pem");
  server.answer({{200, service_answer({{{"text", HEARD}}})}});
  const auto run = support::testing::with_system_store(server.ca_file(), [&] {
    std::string report;
    GeminiOptions named = options();
    named.ca_file = bundles / "public.pem";
    try {
      GeminiEar(KEY, named).hear(CLIP, {});
      report += "the named authority let the system's store trust the host\n";
    } catch (const GeminiError&) {
    }
    // Failing trust must stop the request before any byte reaches the server.
    if (!server.requests().empty()) report += "the key reached a host the named authority did not sign\n";
    GeminiOptions system = options();
    // Without ca_file the system store decides, so the same host must now be reached.
    system.ca_file.reset();
    try {
      GeminiEar(KEY, system).hear(CLIP, {});
    } catch (const GeminiError& e) {
      report += std::string("the system's store was not used: ") + e.what() + "\n";
    }
    return report;
  });
  // A run that could not change the store is skipped with its reason.
  if (!run.ran) GTEST_SKIP() << run.refusal;
  EXPECT_EQ(run.report, "");
}

// The thought part is dropped, and the other texts are joined into one JSON text. A term with a
// numeric "es" and no "en" is skipped; a missing note and a missing spanish read as "".
TEST_F(GeminiFixture, ThoughtPartsAreSkippedAndTextsJoined) {
  server.answer({{200, service_answer({{{"text", "thinking..."}, {"thought", true}},
                                       {{"text", R"({"language": "en", "english": )"}},
                                       {{"text", R"("Hi.", "terms": [{"es": "hola", "en": "hi"}, {"es": 1}, )"
                                                 R"({"es": "oye", "en": "hey", "note": "casual"}]})"}}})}});
  auto e = ear();
  const HearAnswer a = e.hear(CLIP, {});
  EXPECT_EQ(a.language, "en");
  EXPECT_EQ(a.english, "Hi.");
  EXPECT_EQ(a.spanish, "");
  EXPECT_EQ(a.terms, (std::vector<HeardTerm>{{"hola", "hi", ""}, {"oye", "hey", "casual"}}));
}

TEST_F(GeminiFixture, ASlowServiceTimesOut) {
  // The answer comes long after any busy machine's delay, so only the time-out ends the wait.
  server.answer({{200, service_answer({{{"text", HEARD}}}), 120.0}});
  auto e = ear(std::chrono::seconds(1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(failure(e).find("Gemini request failed"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(GeminiEar, NoServiceIsAnErrorWithoutTheKey) {
  GeminiOptions o;
  // Port 9 on loopback, where the test expects nothing to answer; even this error must not show
  // the key.
  o.api = "https://127.0.0.1:9/v1beta/models/{}:generateContent";
  GeminiEar e(KEY, o);
  try {
    e.hear(CLIP, {});
    FAIL();
  } catch (const GeminiError& error) {
    EXPECT_EQ(std::string(error.what()).find(KEY), std::string::npos);
  }
}

// One second of 16 kHz, 16-bit mono audio is 32000 data bytes after a 44-byte header; the RIFF
// size is 36 plus the data size.
TEST(WavClip, HeaderOfOneSecond) {
  const std::string wav = wav_bytes(std::vector<int16_t>(16000, 0));
  ASSERT_EQ(wav.size(), 44u + 32000u);
  // Reads little-endian fields at byte offsets.
  const auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(wav[at])) | uint32_t(uint8_t(wav[at + 1])) << 8 | uint32_t(uint8_t(wav[at + 2])) << 16 |
           uint32_t(uint8_t(wav[at + 3])) << 24;
  };
  const auto u16 = [&](size_t at) { return uint16_t(uint8_t(wav[at]) | uint8_t(wav[at + 1]) << 8); };
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(u32(4), 36u + 32000u);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u16(20), 1);  // PCM
  EXPECT_EQ(u16(22), 1);  // one channel
  EXPECT_EQ(u32(24), 16000u);
  // Bits per sample at offset 34, data size at offset 40.
  EXPECT_EQ(u16(34), 16);
  EXPECT_EQ(u32(40), 32000u);
  EXPECT_EQ(wav_bytes({}).size(), 44u);
}

// Covers inputs of each padding length and bytes above 0x7F.
TEST(Base64, Padding) {
  EXPECT_EQ(support::base64(""), "");
  EXPECT_EQ(support::base64("f"), "Zg==");
  EXPECT_EQ(support::base64("fo"), "Zm8=");
  EXPECT_EQ(support::base64("foo"), "Zm9v");
  EXPECT_EQ(support::base64("\xFF\xFE\xFD\xFC"), "//79/A==");
}

}  // namespace
}  // namespace vorlang::recognition
