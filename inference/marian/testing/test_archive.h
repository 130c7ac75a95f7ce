// Tiny OPUS-MT-shaped archive folders for the tests, made by make_archive.py (Debian's python3,
// numpy and sentencepiece) when the tests are built, and the Python runs the tests make themselves.
//
//   testing::make_archive(dir / "src", {"--no-eos"});  // a copy of the archive built with --no-eos
//   convert_opus_mt(dir / "src", dir / "pair");
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/testing/temp_dir.h"

namespace inference::marian::testing {

inline std::filesystem::path test_dir() { return MARIAN_TEST_DIR; }

inline std::string run_python(const std::vector<std::string>& args, const std::string& input = {}) {
  std::vector<std::string> argv{"/usr/bin/python3"};
  argv.insert(argv.end(), args.begin(), args.end());
  support::ProcessOptions options;
  options.timeout = std::chrono::seconds(120);
  if (!input.empty()) options.input = input;
  auto result = support::run_process(argv, options);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return result.out;
}

// The standard output of a program run from `argv` with `input`.
inline std::string run_process_output(const std::vector<std::string>& argv, const std::string& input) {
  support::ProcessOptions options;
  options.input = input;
  auto result = support::run_process(argv, options);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return result.out;
}

// The folder name of the archive made with `options`: the options joined by spaces, every
// character other than a letter, digit or underscore turned into an underscore (as CMake's
// MAKE_C_IDENTIFIER writes them); "default" for none.
inline std::string archive_name(const std::vector<std::string>& options) {
  if (options.empty()) return "default";
  std::string name;
  for (const auto& option : options) name += (name.empty() ? "" : " ") + option;
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) c = '_';
  }
  return name;
}

// Puts at `dir` a copy of the archive made at build time with make_archive.py `options` (a set
// listed in inference/marian/testing/CMakeLists.txt), which the test may change freely.
inline void make_archive(const std::filesystem::path& dir, const std::vector<std::string>& options = {}) {
  const std::filesystem::path made = std::filesystem::path(MARIAN_TEST_ARCHIVES) / archive_name(options);
  if (!std::filesystem::is_directory(made))
    throw std::runtime_error("no test archive " + made.string() +
                             ": list its options in inference/marian/testing/CMakeLists.txt");
  std::filesystem::create_directories(dir);
  std::filesystem::copy(made, dir, std::filesystem::copy_options::recursive);
}

}  // namespace inference::marian::testing
