// The real program replaying a generated recording on generated models: a tiny random-weight
// Whisper model in the model cache and tiny random-weight Marian pairs in the data folder. The
// words are noise; the path from the command line to the transcript is the product's.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "support/http/testing/loopback_client.h"
#include "support/testing/eventually.h"
#include "vorlang/app/tests/program_models.h"
#include "vorlang/app/tests/running_program.h"

namespace vorlang {
namespace {

namespace fs = std::filesystem;
using app_testing::put_models;
using app_testing::put_translation_models;
using app_testing::RunningProgram;
using app_testing::write_recording;

// With the translation models there, a first start fetches the speech model itself; when that
// download fails (here through a proxy on a closed loopback port) the page says what failed and
// how to fetch the model by hand.
TEST(ProgramFirstStart, AFailedSpeechModelDownloadSaysHowToFetchIt) {
  support::testing::TempDir data;
  put_translation_models(data.path());
  const std::string closed = "http://127.0.0.1:" + std::to_string(app_testing::free_port());
  RunningProgram program(RIRAZOZADEZ_PROGRAM, {"--port", std::to_string(app_testing::free_port()), "--no-browser"},
                         data.path(), -1,
                         {{"RIRAZOZADEZ_ASR", "parakeet"}, {"https_proxy", closed}, {"HTTPS_PROXY", closed},
                          {"no_proxy", ""}, {"NO_PROXY", ""}});
  ASSERT_TRUE(program.wait_for_log("ERROR startup failed: ")) << program.log();
  const std::string log = program.log();
  EXPECT_NE(log.find("INFO fetching Parakeet (~490 MB)\n"), std::string::npos) << log;
  const std::string failed = "ERROR startup failed: The speech recognition model could not be downloaded: ";
  const auto at = log.find(failed);
  ASSERT_NE(at, std::string::npos) << log;
  const std::string advice = "Missing in " + (data / "models").string() +
                             ": the speech recognition model Parakeet (~490 MB). Fetch it with: DIZAVERUDIZ_OVOD=" +
                             data.path().string() + " ";
  EXPECT_NE(log.find(advice, at), std::string::npos) << log;
  EXPECT_NE(log.find(" --parakeet \u2014 then start rirazozadez again.\n", at), std::string::npos) << log;
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0);
}

TEST(ProgramReplay, ARecordingIsWorkedThroughAndTheTranscriptWritten) {
  support::testing::TempDir data;
  put_models(data.path());
  write_recording(data / "call.wav");
  const fs::path out = data / "recordings";
  RunningProgram program(RIRAZOZADEZ_PROGRAM,
                         {"--replay", (data / "call.wav").string(), "--out", out.string(), "--port", "1"}, data.path(),
                         -1, {{"RIRAZOZADEZ_WHISPER_MODEL", "tiny"}, {"HF_HUB_CACHE", (data / "hf").string()},
                              {"RIRAZOZADEZ_PREFETCH", "0"}});
  EXPECT_EQ(program.wait(std::chrono::seconds(180)), 0) << program.log();
  const std::string log = program.log();
  EXPECT_NE(log.find("INFO rirazozadez replay on http://127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO ready: "), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.rfind('\n', log.size() - 2) + 1).substr(20), "INFO closed\n") << log;
  // Each phrase's end stops its partial transcript on purpose: that is no error.
  EXPECT_EQ(log.find(" ERROR "), std::string::npos) << log;
  std::vector<fs::path> transcripts;
  for (const auto& entry : fs::directory_iterator(out)) {
    if (entry.path().extension() == ".txt") transcripts.push_back(entry.path());
  }
  ASSERT_EQ(transcripts.size(), 1u);
  EXPECT_GT(fs::file_size(transcripts[0]), 0u);
}

// A replay that cannot read its file ends with status 1, naming the file and the cause, and
// leaves no transcript behind.
TEST(ProgramReplay, AFileThatCannotBeReadEndsTheReplayWithItsCause) {
  support::testing::TempDir data;
  put_models(data.path());
  write_recording(data / "good.wav");
  const std::string whole = support::read_file(data / "good.wav").value_or("");
  std::ofstream(data / "cut.wav", std::ios::binary) << whole.substr(0, 30);
  const struct {
    std::string file;
    std::string cause;
  } rows[] = {
      {"missing.wav", "No such file or directory"},
      {"cut.wav", "the WAV file is damaged or of a kind this copy cannot read (file ends inside the fmt chunk)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const fs::path out = data / ("out-" + row.file);
    const std::string path = (data / row.file).string();
    RunningProgram program(RIRAZOZADEZ_PROGRAM, {"--replay", path, "--out", out.string()}, data.path(), -1,
                           {{"RIRAZOZADEZ_WHISPER_MODEL", "tiny"}, {"HF_HUB_CACHE", (data / "hf").string()},
                            {"RIRAZOZADEZ_PREFETCH", "0"}});
    EXPECT_EQ(program.wait(std::chrono::seconds(180)), 1) << program.log();
    EXPECT_NE(program.log().find("can't read " + path + ": " + row.cause + "\n"), std::string::npos) << program.log();
    std::error_code ec;
    for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
      EXPECT_NE(it->path().extension(), ".txt") << it->path();
    }
  }
}

// At the end of a replay every open page receives the end of the call before the program
// closes its streams; over several runs, no page ever misses it.
TEST(ProgramReplay, EveryOpenPageReceivesTheEndOfTheCall) {
  support::testing::TempDir data;
  put_models(data.path());
  write_recording(data / "call.wav", 8);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    fs::remove(data / "rirazozadez.log");  // the port is read from this run's own log
    RunningProgram program(RIRAZOZADEZ_PROGRAM,
                           {"--replay", (data / "call.wav").string(), "--out", (data / "recordings").string()},
                           data.path(), -1,
                           {{"RIRAZOZADEZ_WHISPER_MODEL", "tiny"}, {"HF_HUB_CACHE", (data / "hf").string()},
                            {"RIRAZOZADEZ_PREFETCH", "0"}});
    ASSERT_TRUE(program.wait_for_log("INFO rirazozadez replay on http://127.0.0.1:")) << program.log();
    const int port = program.page_port();
    std::vector<std::unique_ptr<support::http::LoopbackClient>> pages;
    for (int page = 0; page < 3; ++page) {
      pages.push_back(std::make_unique<support::http::LoopbackClient>(static_cast<std::uint16_t>(port)));
      pages.back()->send("GET /events?page=p" + std::to_string(page) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                         std::to_string(port) + "\r\n" + program.page_cookie(port) + "\r\n");
    }
    EXPECT_EQ(program.wait(std::chrono::seconds(180)), 0) << program.log();
    for (auto& page : pages) {
      EXPECT_TRUE(page->closed_by_server(std::chrono::seconds(10)));
      const std::string& seen = page->received();
      const auto started = seen.find(R"("type": "call", "active": true)");
      ASSERT_NE(started, std::string::npos) << seen;
      EXPECT_NE(seen.find(R"("type": "call", "active": false)", started), std::string::npos) << seen;
    }
  }
}

// No input ever opens: from start-up on, a call request says why no call can start instead of
// "ok" (the program or its microphone is still starting, then every microphone failed to open).
TEST(ProgramLive, ACallRequestWithoutAnOpenInputIsRefusedWithTheReason) {
  support::testing::TempDir data;
  put_models(data.path());
  const int port = app_testing::free_port();
  const std::string mic = (data / "unplugged.wav").string();
  RunningProgram program(RIRAZOZADEZ_PROGRAM,
                         {"--fake-mic", mic, "--device", "fake:0", "--out", (data / "out").string(), "--port",
                          std::to_string(port), "--no-browser", "--stay"},
                         data.path(), -1,
                         {{"RIRAZOZADEZ_WHISPER_MODEL", "tiny"}, {"HF_HUB_CACHE", (data / "hf").string()},
                          {"RIRAZOZADEZ_PREFETCH", "0"}});
  ASSERT_TRUE(program.wait_for_log("INFO rirazozadez live on", std::chrono::seconds(60))) << program.log();
  const std::string failed = "WARNING " + mic + ": No such file or directory\n";
  std::vector<std::string> refusals;
  const bool failed_in_time = support::testing::eventually(
      [&] {
        const bool done = program.log().find(failed) != std::string::npos;
        const auto reply = app_testing::ask(port, "POST", "/call", R"({"active": true})", program.page_cookie(port));
        EXPECT_EQ(reply.status, 409) << reply.body;
        refusals.push_back(reply.body);
        return done;
      },
      std::chrono::seconds(120));
  ASSERT_TRUE(failed_in_time) << program.log();
  // Each refusal, whatever its reason, says it is about the call start.
  for (const std::string& body : refusals) {
    EXPECT_EQ(body.rfind(R"({"error": "No call can start)", 0), 0u) << body;
    EXPECT_NE(body.find(R"(", "about": "call_start"})"), std::string::npos) << body;
  }
  EXPECT_EQ(program.log().find("call started"), std::string::npos) << program.log();
  const auto reply = app_testing::ask(port, "POST", "/call", R"({"active": true})", program.page_cookie(port));
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.body, R"({"error": "No call can start: no microphone is open ()" + mic +
                            R"(: No such file or directory).", "about": "call_start"})");
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0);
}

// The RIFF and data sizes a WAV file declares agree with its length.
bool wav_complete(const fs::path& file) {
  std::string bytes = support::read_file(file).value_or("");
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return false;
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
  };
  if (u32(4) + 8 != bytes.size()) return false;
  auto data = bytes.find("data", 12);
  return data != std::string::npos && u32(data + 4) + data + 8 == bytes.size();
}

TEST(ProgramReplay, AnInterruptDuringACallLeavesItsFilesComplete) {
  support::testing::TempDir data;
  put_models(data.path());
  write_recording(data / "mic.wav");
  const fs::path out = data / "recordings";
  const int port = app_testing::free_port();
  RunningProgram program(RIRAZOZADEZ_PROGRAM,
                         {"--fake-mic", (data / "mic.wav").string(), "--device", "fake:0", "--out", out.string(),
                          "--port", std::to_string(port), "--no-browser", "--stay"},
                         data.path(), -1,
                         {{"RIRAZOZADEZ_WHISPER_MODEL", "tiny"}, {"HF_HUB_CACHE", (data / "hf").string()},
                          {"RIRAZOZADEZ_PREFETCH", "0"}});
  ASSERT_TRUE(program.wait_for_log("INFO ready: ", std::chrono::seconds(120))) << program.log();
  support::http::LoopbackClient client(static_cast<std::uint16_t>(port));
  client.send("POST /call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + program.page_cookie(port) +
              "Content-Type: application/json\r\nContent-Length: 16\r\n\r\n{\"active\": true}");
  EXPECT_EQ(client.reply().status, 200);
  // Recording for a moment, then the interrupt.
  auto has_wav = [&] {
    std::error_code ec;
    for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".wav" && fs::file_size(it->path(), ec) > 32000) return true;
    }
    return false;
  };
  ASSERT_TRUE(support::testing::eventually(has_wav, std::chrono::seconds(60))) << program.log();
  program.signal(SIGINT);
  EXPECT_EQ(program.wait(std::chrono::seconds(60)), 0) << program.log();
  EXPECT_NE(program.log().find("INFO call ended: "), std::string::npos) << program.log();
  int wavs = 0, transcripts = 0;
  for (const auto& entry : fs::directory_iterator(out)) {
    if (entry.path().extension() == ".wav") {
      ++wavs;
      EXPECT_TRUE(wav_complete(entry.path())) << entry.path();
    }
    if (entry.path().extension() == ".txt") ++transcripts;
  }
  EXPECT_GE(wavs, 1);
  EXPECT_EQ(transcripts, 1);
}

}  // namespace
}  // namespace vorlang
