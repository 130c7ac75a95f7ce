// Test helpers: a models folder served by a local HTTPS server, and file helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fetchery/catalogue.h"
#include "fetchery/context.h"
#include "support/install/testing/archive_writer.h"
#include "support/testing/https_server.h"
#include "support/testing/temp_dir.h"

namespace fetchery::testing {

using support::testing::Kind;
using support::testing::Member;
using support::testing::write_archive;

std::string read_text(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, const std::string& text);
// An installed pair's files in `folder`, with `model` as model.bin's bytes.
void write_pair(const std::filesystem::path& folder, const std::string& model = "m");
// Names of the entries directly in a folder, sorted.
std::vector<std::string> listing(const std::filesystem::path& folder);

// A program folder, a data folder and a server folder standing in for every download host.
class ModelsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The file the server answers for `url_path`.
  std::filesystem::path served(const std::string& url_path) const { return server_root_ / url_path.substr(1); }
  std::vector<std::string> requested_paths() const;
  std::filesystem::path models() const { return settings_.models; }
  // Serves an OPUS-MT-shaped archive for `pair` at its catalogue path; `without` leaves a member out.
  void serve_opus_archive(const std::string& pair, const std::string& without = "");
  // A converter standing in for the Marian one: needs "decoder.yml", writes "model.bin".
  void use_fake_converter();
  // Hidden staging or temporary folders left in a folder.
  std::vector<std::string> leftovers(const std::filesystem::path& folder) const;

  int conversions_ = 0;

  support::testing::TempDir temp_;
  std::filesystem::path server_root_;
  std::unique_ptr<support::testing::HttpsServer> server_;
  // What every call of a test is given; settings_ is its settings.
  Context context_;
  Settings& settings_ = context_.settings;
};

}  // namespace fetchery::testing
