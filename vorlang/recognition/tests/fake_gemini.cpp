/*
 * Runs a Python HTTPS server as a child process and talks to it only through files in a temporary
 * directory. answers.json holds the scripted replies; the server writes its port to one file and
 * appends each request as a JSON line to requests.log. The constructor writes a default answer
 * before spawning, waits up to 60 s for the port file, then reads the port from it. The destructor
 * stops the child and reaps it.
 */
#include "vorlang/recognition/tests/fake_gemini.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/files.h"
#include "support/process.h"
#include "support/testing/eventually.h"
#include "support/testing/https_server.h"
#include "support/text.h"

namespace vorlang::recognition::testing {

FakeGemini::FakeGemini() {
  const support::testing::TestCertificate certificate = support::testing::test_certificate();
  cert_ = certificate.cert;
  // Written before the spawn, so the server has a script from its first request.
  answer({{200, "{}"}});
  pid_ = support::spawn_child({"/usr/bin/python3", FAKE_GEMINI_SCRIPT, "--cert", cert_.string(), "--key",
                               certificate.key.string(), "--port-file", (dir_ / "port").string(), "--log",
                               (dir_ / "requests.log").string(), "--answers", (dir_ / "answers.json").string()});
  // The port file appearing marks the server as listening; if it never appears, the constructor
  // throws.
  if (!support::testing::eventually([&] { return support::read_file(dir_ / "port").has_value(); },
                                    std::chrono::seconds(60)))
    throw std::runtime_error("the fake service did not start");
  port_ = std::stoi(support::read_file(dir_ / "port").value());
}

FakeGemini::~FakeGemini() {
  ::kill(pid_, SIGTERM);
  int status;
  ::waitpid(pid_, &status, 0);
}

void FakeGemini::answer(const std::vector<FakeAnswer>& answers) {
  support::Json list = support::Json::array();
  for (const auto& a : answers) {
    support::Json entry = {{"status", a.status}, {"body", a.body}, {"delay", a.delay}};
    // cut_after is written only when set; a negative value means the whole body is sent.
    if (a.cut_after >= 0) entry["cut_after"] = a.cut_after;
    list.push_back(entry);
  }
  // Written atomically, so the server never reads a half-written script.
  support::write_file_atomic(dir_ / "answers.json", support::dump_json(list));
}

std::string FakeGemini::api() const {
  // Keeps "{}" as the placeholder for the model name.
  return "https://127.0.0.1:" + std::to_string(port_) + "/v1beta/models/{}:generateContent";
}

std::vector<support::Json> FakeGemini::requests() const {
  std::vector<support::Json> out;
  // A missing log reads as no requests; lines that do not parse are skipped.
  for (const auto& line : support::text::split_lines(support::read_file(dir_ / "requests.log").value_or("")))
    if (auto value = support::parse_json(line)) out.push_back(*value);
  return out;
}

std::string service_answer(const std::vector<support::Json>& parts) {
  support::Json answer = {{"candidates", support::Json::array({{{"content", {{"parts", parts}, {"role", "model"}}}}})}};
  return support::dump_json(answer);
}

}  // namespace vorlang::recognition::testing
