// The scripted HTTPS stand-in for the cloud recogniser's service (fake_gemini_server.py): give
// it the answers, point a GeminiEar at it, read back the requests it received.
#pragma once

#include <string>
#include <vector>

#include "support/json.h"
#include "support/testing/temp_dir.h"

namespace vorlang::recognition::testing {

struct FakeAnswer {
  int status = 200;
  std::string body;
  double delay = 0.0;
  int cut_after = -1;  // send only this many bytes of the body, then drop the link
};

class FakeGemini {
 public:
  FakeGemini();
  ~FakeGemini();
  FakeGemini(const FakeGemini&) = delete;
  FakeGemini& operator=(const FakeGemini&) = delete;

  void answer(const std::vector<FakeAnswer>& answers);
  // The address template with "{}" for the model name.
  std::string api() const;
  const std::filesystem::path& ca_file() const { return cert_; }
  // Every request so far: {"method", "path", "headers", "body"}.
  std::vector<support::Json> requests() const;

 private:
  support::testing::TempDir dir_;
  std::filesystem::path cert_;
  int pid_ = -1;
  int port_ = 0;
};

// A service answer whose text parts are `texts` (each {"text": ...}).
std::string service_answer(const std::vector<support::Json>& parts);

}  // namespace vorlang::recognition::testing
