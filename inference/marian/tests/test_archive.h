// Builds tiny OPUS-MT-shaped archive folders for the tests with make_archive.py (Debian's python3,
// numpy and sentencepiece).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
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

inline void make_archive(const std::filesystem::path& dir, const std::vector<std::string>& options = {}) {
  // SentencePiece models are trained once per test process and reused.
  static const support::testing::TempDir cache_dir;
  const auto spm_cache = cache_dir / "spm";
  std::vector<std::string> args{(test_dir() / "make_archive.py").string(), dir.string(), "--spm-cache",
                                spm_cache.string()};
  args.insert(args.end(), options.begin(), options.end());
  run_python(args);
}

}  // namespace inference::marian::testing
