// A voice whose three small files the local HTTPS test server offers under /hub/, with their
// real sizes and digests in a catalogue of its own, and a module whose downloads use that
// server, record their pauses instead of sleeping and read a clock the test moves.
//
//   class FetchTest : public ::testing::Test, protected testing::DownloadFixture {};
//   auto m = module();  m->fetch("uk")->wait();  EXPECT_EQ(pauses(), ...);
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "sonatel/module.h"
#include "sonatel/tests/voice_fixture.h"
#include "support/digest.h"
#include "support/files.h"
#include "support/testing/https_server.h"
#include "support/testing/temp_dir.h"

namespace sonatel::testing {

class DownloadFixture {
 public:
  // Serves `model` as the voice model: by default 300000 random bytes.
  explicit DownloadFixture(std::string model = random_bytes(300000)) {
    contents_ = {std::move(model), support::dump_json(small_config()), "card"};
    const std::vector<std::string> names{MODEL_NAME, MODEL_NAME + ".json", "MODEL_CARD"};
    VoiceEntry voice{"Ukrainian", "vits-chars", 2, {}};
    for (size_t i = 0; i < names.size(); ++i) {
      auto path = site_ / "hub" / "uk" / names[i];
      std::filesystem::create_directories(path.parent_path());
      support::write_file_atomic(path, contents_[i]);
      voice.files.push_back({names[i], "uk/" + names[i], static_cast<std::int64_t>(contents_[i].size()),
                             support::sha256_file(path)});
    }
    voices_ = {{"uk", voice}};
  }

  static std::string random_bytes(size_t count) {
    std::mt19937 random(7);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  }

  Paths paths() const {
    Paths p = paths_for(here_.path(), "");
    p.hub = server_.url("/hub/");
    p.bundle = server_.ca_file();
    return p;
  }
  FetchHooks hooks() {
    FetchHooks h;
    h.pause = [this](int failed) {
      std::lock_guard lock(mutex_);
      pauses_.push_back(2 + 3 * failed);
    };
    h.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(clock_.load())); };
    return h;
  }
  std::unique_ptr<Module> module(VoiceModelLoader loader = fake_loader(std::make_shared<FakeModelLog>())) {
    return std::make_unique<Module>(paths(), voices_, std::move(loader), hooks());
  }

  std::filesystem::path user_folder() const { return here_ / "models" / "voices" / "uk"; }
  std::vector<int> pauses() {
    std::lock_guard lock(mutex_);
    return pauses_;
  }
  std::vector<support::Json> gets() const {
    std::vector<support::Json> found;
    for (auto& r : server_.requests()) {
      if (r["method"] == "GET") found.push_back(r);
    }
    return found;
  }
  void advance(int seconds) { clock_ += seconds; }

  support::testing::TempDir here_, site_;
  support::testing::HttpsServer server_{site_.path()};
  std::vector<std::string> contents_;
  Voices voices_;

 private:
  std::mutex mutex_;
  std::vector<int> pauses_;
  std::atomic<long> clock_{1000};
};

}  // namespace sonatel::testing
