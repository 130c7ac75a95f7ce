// The real program hearing with the cloud recogniser: a call in two languages, spoken by
// espeak-ng, is replayed while the project's local HTTPS server stands in for the cloud service
// (trusted through its own certificate authority, with TLS checked as ever). What the stand-in
// answers becomes the page's line events and the call's transcript.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "inference/marian/convert.h"
#include "inference/marian/testing/test_archive.h"
#include "support/files.h"
#include "support/http/testing/loopback_client.h"
#include "support/json.h"
#include "support/testing/https_server.h"
#include "support/testing/secret_runs.h"
#include "support/testing/temp_dir.h"
#include "support/text.h"
#include "vorlang/app/tests/running_program.h"
#include "vorlang/live/testing/spoken_call.h"

namespace vorlang {
namespace {

namespace fs = std::filesystem;
using app_testing::RunningProgram;
using support::Json;
using support::testing::json_escaped;
using support::testing::url_escaped;

const std::string KEY = "test-key-5f1c2a";
const std::string SERVICE_PATH = "/v1beta/models/gemini-3.8-flash:generateContent";

// The service's answer whose text is `heard` as JSON.
std::string service_answer(const Json& heard) {
  return support::dump_json(Json{
      {"candidates",
       Json::array(
           {{{"content", {{"role", "model"}, {"parts", Json::array({{{"text", support::dump_json(heard)}}})}}}}})}});
}

// The events of a page stream received so far.
std::vector<Json> stream_events(const std::string& received) {
  std::vector<Json> events;
  for (const auto& line : support::text::split_lines(received)) {
    if (line.rfind("data: ", 0) != 0) continue;
    if (auto event = support::parse_json(line.substr(6))) events.push_back(*event);
  }
  return events;
}

// A replay of a call in two languages heard by the cloud stand-in: a Spanish phrase, an English
// one, and a third whose request fails.
class ProgramCloudReplay : public ::testing::Test {
 protected:
  void replay() {
    const auto spoken = live::testing::spoken_call(
        data, {{"es+f3", "Necesito la receta."}, {"en", "Here is your prescription."}, {"en", "Goodbye."}});
    if (!spoken) GTEST_SKIP() << "espeak-ng is not installed";

    support::testing::HttpsServer cloud(site.path());
    cloud.answer_in_turn(
        SERVICE_PATH,
        {{200,
          service_answer({{"language", "es"},
                          {"spanish", "Necesito la receta."},
                          {"english", "I need the prescription."},
                          {"terms", Json::array({{{"es", "receta"}, {"en", "prescription"}, {"note", "medical"}}})}})},
         {200, service_answer({{"language", "en"},
                               {"spanish", ""},
                               {"english", "Here is your prescription."},
                               {"terms", Json::array()}})},
         // A service that echoes the key it was sent: escaped, plainly, and escaped in two ways at
         // once, in either order.
         {503, "The service is overloaded (key " + json_escaped(KEY) + ", " + KEY + ", " +
                   url_escaped(json_escaped(KEY)) + ", " + json_escaped(url_escaped(KEY)) + ")."}});
    // Nothing is heard until the page stream is open.
    cloud.hold(SERVICE_PATH);

    std::ofstream(data / ".env") << "GEMINI_API_KEY=" << KEY << "\n";
    RunningProgram program(
        RIRAZOZADEZ_PROGRAM, {"--replay", spoken->string(), "--out", out.string(), "--engine", "gemini"}, data.path(),
        -1,
        {{"RIRAZOZADEZ_GEMINI_HOST", "https://" + cloud.host()}, {"RIRAZOZADEZ_GEMINI_CA", cloud.ca_file().string()}});
    ASSERT_TRUE(program.wait_for_log("INFO rirazozadez replay on ", std::chrono::seconds(120))) << program.log();
    const int port = program.page_port();
    ASSERT_GT(port, 0) << program.log();
    support::http::LoopbackClient page(static_cast<std::uint16_t>(port));
    page.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + program.page_cookie(port) +
              "\r\n");
    page.read_until(std::chrono::seconds(30), [](const std::string& got) { return !stream_events(got).empty(); });
    ASSERT_FALSE(stream_events(page.received()).empty()) << page.received();

    // The first two phrases are answered; the third waits (and then fails), so the replay cannot
    // end before the page has seen their lines.
    cloud.hold(SERVICE_PATH, 2);
    page.read_until(std::chrono::seconds(90), [](const std::string& got) { return finished_lines(got).size() >= 2; });
    lines = finished_lines(page.received());
    cloud.release(SERVICE_PATH);
    page.read_until(std::chrono::seconds(90), [](const std::string& got) {
      for (const auto& event : stream_events(got))
        if (event.value("type", "") == "error") return true;
      return false;
    });
    EXPECT_EQ(program.wait(std::chrono::seconds(120)), 0) << program.log();
    log = program.log();
    err = program.err();
    for (const auto& event : stream_events(page.received()))
      if (event.value("type", "") == "error") errors.push_back(event);
    requests = cloud.requests();
    ASSERT_GE(lines.size(), 2u) << page.received() << log;
  }

  // The line events of the stream, each line's last one, in the order the lines came.
  static std::vector<Json> finished_lines(const std::string& received) {
    std::vector<Json> ordered;
    for (const auto& event : stream_events(received)) {
      if (event.value("type", "") != "line") continue;
      auto same = std::find_if(ordered.begin(), ordered.end(), [&](const Json& e) { return e["seq"] == event["seq"]; });
      if (same == ordered.end()) {
        ordered.push_back(event);
      } else {
        *same = event;
      }
    }
    return ordered;
  }

  std::string transcript() const {
    std::vector<fs::path> transcripts;
    for (const auto& entry : fs::directory_iterator(out))
      if (entry.path().extension() == ".txt") transcripts.push_back(entry.path());
    EXPECT_EQ(transcripts.size(), 1u);
    return transcripts.empty() ? "" : support::read_file(transcripts[0]).value_or("");
  }

  support::testing::TempDir data, site;
  const fs::path out = data / "recordings";
  std::vector<Json> lines;  // as the page last saw each line while the replay ran
  std::string log, err;
  std::vector<Json> errors;  // the page's error events
  std::vector<Json> requests;  // as the stand-in received them
};

TEST_F(ProgramCloudReplay, TheCloudsAnswersBecomeTheLinesAndTheTranscript) {
  replay();
  if (HasFatalFailure() || IsSkipped()) return;
  EXPECT_EQ(lines[0]["lang"], "es");
  EXPECT_EQ(lines[0]["text"], "Necesito la receta.");
  EXPECT_EQ(lines[0]["translation"], "I need the prescription.");
  EXPECT_EQ(lines[0]["target"], "en");
  EXPECT_EQ(lines[0]["terms"], Json::parse(R"([{"es":"receta","en":"prescription","note":"medical"}])"));
  EXPECT_EQ(lines[1]["lang"], "en");
  EXPECT_EQ(lines[1]["text"], "Here is your prescription.");
  EXPECT_EQ(lines[1]["translation"], "");  // no translator here, and the line is shown all the same

  EXPECT_NE(log.find("INFO ready: Gemini gemini-3.8-flash + no translator\n"), std::string::npos) << log;
  // A failed request costs its phrase only, and says why, without the key the service echoed, in
  // any spelling or piece: not in the log, on standard error or on the page.
  const std::string said = "Gemini 503: The service is overloaded (key [key], [key], [key], [key]).";
  EXPECT_NE(log.find("GeminiError: " + said + "\n"), std::string::npos) << log;
  EXPECT_EQ(support::testing::key_run_in(log, KEY), "") << "the key was logged";
  EXPECT_NE(err.find(said), std::string::npos) << err;
  EXPECT_EQ(support::testing::key_run_in(err, KEY), "") << "the key was printed";
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["text"], said);
  EXPECT_EQ(support::testing::key_run_in(errors[0].dump(), KEY), "") << "the key was shown";

  // Every phrase went to the service with the key in its header, as a WAV clip with the recent
  // transcript; the second carried the first line.
  ASSERT_GE(requests.size(), 3u);
  for (const auto& request : requests) {
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], SERVICE_PATH);
    EXPECT_EQ(request["headers"].value("x-goog-api-key", ""), KEY);
  }
  const auto body = [&](std::size_t i) { return support::parse_json(requests[i].value("body", "")).value_or(Json()); };
  const Json first = body(0)["contents"][0]["parts"];
  EXPECT_EQ(first[0]["text"], "Recent transcript:\n(start of call)\n\nNew clip:");
  EXPECT_EQ(first[1]["inline_data"]["mime_type"], "audio/wav");
  EXPECT_EQ(first[1]["inline_data"]["data"].get<std::string>().rfind("UklGR", 0), 0u);  // "RIFF"
  EXPECT_NE(body(1)["contents"][0]["parts"][0]["text"].get<std::string>().find(": Necesito la receta.\n\nNew clip:"),
            std::string::npos);

  const std::string text = transcript();
  for (const char* said : {"Necesito la receta.", "I need the prescription.", "Here is your prescription."})
    EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << text;
}

// With the local translator (generated models) the English phrase is translated on the processor,
// while the Spanish one keeps the cloud's English.
TEST_F(ProgramCloudReplay, AnEnglishPhraseGoesToTheLocalTranslator) {
  inference::marian::testing::make_archive(data / "archive");
  for (const char* pair : {"es-en", "en-es"})
    inference::marian::convert_opus_mt(data / "archive", data / "models" / pair);
  replay();
  if (HasFatalFailure() || IsSkipped()) return;
  EXPECT_NE(log.find("INFO ready: Gemini gemini-3.8-flash + OPUS-MT (local)\n"), std::string::npos) << log;
  EXPECT_EQ(lines[0]["translation"], "I need the prescription.");
  EXPECT_EQ(lines[0]["target"], "en");
  EXPECT_EQ(lines[1]["text"], "Here is your prescription.");
  EXPECT_EQ(lines[1]["target"], "es");  // translated (the generated model's words are noise)
  EXPECT_EQ(lines[1]["error"], "");
}

}  // namespace
}  // namespace vorlang
