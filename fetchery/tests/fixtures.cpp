/*
 * File helpers and the ModelsTest fixture for the fetchery tests. SetUp points both download hosts
 * and the trusted authority at one local HTTPS server that serves files from server_root_. It also
 * puts the built-in converter into context_. A test can then place archives where the server will
 * find them, replace the converter with a fake that counts its calls, and afterwards inspect the
 * requested paths and any hidden folders left behind.
 */
#include "fetchery/tests/fixtures.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "fetchery/context.h"
#include "fetchery/progress.h"

namespace fetchery::testing {
namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
  // The file is read in binary mode so its bytes come back unchanged. A missing file inserts
  // nothing into the stream, so it reads as an empty string.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& file, const std::string& text) {
  // The parent folders are created first, so a test can write to a path whose folders don't exist
  // yet.
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

void write_pair(const fs::path& folder, const std::string& model) {
  write_text(folder / "model.bin", model);
  write_text(folder / "shared_vocabulary.json", "[]");
  write_text(folder / "source.spm", "s");
  write_text(folder / "target.spm", "t");
}

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  // A folder that does not exist lists as empty, so no check on it can throw.
  if (!fs::is_directory(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void ModelsTest::SetUp() {
  server_root_ = temp_ / "server";
  fs::create_directories(server_root_);
  fs::create_directories(temp_ / "app");
  fs::create_directories(temp_ / "data");
  server_ = std::make_unique<support::testing::HttpsServer>(server_root_);
  settings_ = settings_for(temp_ / "app", (temp_ / "data").string());
  std::string origin = server_->url("");
  // Both hosts use the same origin, so every download, mirror or Tatoeba, reaches the one local
  // server.
  settings_.tatoeba_host = origin;
  settings_.release_host = origin;
  // The server's own certificate authority is trusted by default, so downloads succeed unless a
  // test resets or replaces ca_file.
  settings_.ca_file = server_->ca_file();
  context_.converter = built_in_opus_converter();
}

void ModelsTest::TearDown() {
  // The global hook is cleared so that a lambda capturing a finished test's locals is never called
  // again.
  PROGRESS = nullptr;
}

void ModelsTest::serve_opus_archive(const std::string& pair, const std::string& without) {
  std::vector<Member> members = {
      {"decoder.yml", "models:\n  - opus.bt.npz\nvocabs:\n  - opus.vocab.yml\n  - opus.vocab.yml\n"},
      {"opus.bt.npz", "npz of " + pair},
      {"opus.vocab.yml", "a: 0\n"},
      {"source.spm", "spm source " + pair},
      {"target.spm", "spm target " + pair},
      {"README.md", "readme"},
  };
  // A member is dropped only when its name equals `without`; the default empty name matches none
  // of the members, so the full archive is served.
  std::erase_if(members, [&](const Member& m) { return m.name == without; });
  fs::path file = served(std::string(TATOEBA_PATH) + *pair_archive(pair));
  fs::create_directories(file.parent_path());
  write_archive(file, support::ArchiveFormat::Zip, members);
}

void ModelsTest::use_fake_converter() {
  // The fake stands in for conversion and adds one to conversions_ on each call.
  context_.converter = ([this](const fs::path& src, const fs::path& out) {
    ++conversions_;
    auto config = read_text(src / "decoder.yml");
    // A missing decoder.yml reads as empty, so an archive without it makes the fake converter
    // throw.
    if (config.empty()) throw std::runtime_error("no decoder.yml");
    fs::remove_all(out);
    fs::create_directories(out);
    // The model's bytes become "converted " followed by the archive's npz contents, for example
    // "converted npz of de-en".
    write_text(out / "model.bin", "converted " + read_text(src / "opus.bt.npz"));
    write_text(out / "shared_vocabulary.json", "[]");
  });
}

std::vector<std::string> ModelsTest::leftovers(const fs::path& folder) const {
  std::vector<std::string> hidden;
  for (const auto& name : listing(folder)) {
    // Hidden names start with a dot, as in ".es-en.old".
    if (name.front() == '.') hidden.push_back(name);
  }
  return hidden;
}

std::vector<std::string> ModelsTest::requested_paths() const {
  std::vector<std::string> paths;
  for (const auto& request : server_->requests()) paths.push_back(request["path"].get<std::string>());
  return paths;
}

}  // namespace fetchery::testing
