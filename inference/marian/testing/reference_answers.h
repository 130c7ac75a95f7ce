// The numpy reference translator's answers (reference.py) to the requests a test module lists in
// its cases file, made by make_references.py when the tests are built, so that no test starts
// Python. A test target gets its answers with marian_test_references() (this folder's
// CMakeLists.txt), which names their file MARIAN_TEST_REFERENCES.
//
//   const auto answer = testing::reference_answer(MARIAN_TEST_REFERENCES, {"default", sources, 4, 256});
//   if (answer) EXPECT_EQ(got[0].hypotheses[0], (*answer)[0].tokens);
//
// Plain functions over a file that is only read: safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/json.h"

namespace inference::marian::testing {

// One translation request: an archive of this folder's CMakeLists.txt by its folder name
// (archive_name() of its options), sentences of source tokens, the search, and whether the model
// computes in float64 without 8-bit rounding.
struct ReferenceRequest {
  std::string archive;
  std::vector<std::vector<std::string>> sources;
  size_t beam = 4;
  size_t max_length = 256;
  bool exact = false;
};

struct ReferenceOutput {
  std::vector<std::string> tokens;
  float score = 0;  // the summed log-probability divided by the length
};

// The reference's best output for one sentence, and the outputs it scored: every hypothesis its
// search finished, and any the cases file asked it to score.
struct ReferenceResult {
  std::vector<std::string> tokens;
  float score = 0;
  std::vector<ReferenceOutput> candidates;

  // The reference's score of `output`, when it scored it.
  std::optional<float> score_of(const std::vector<std::string>& output) const {
    for (const auto& c : candidates)
      if (c.tokens == output) return c.score;
    return std::nullopt;
  }
};

// The answers, one per sentence, to the request equal to `request` in the answers `file`; nullopt
// when the cases file does not list it.
inline std::optional<std::vector<ReferenceResult>> reference_answer(const std::filesystem::path& file,
                                                                    const ReferenceRequest& request) {
  const auto text = support::read_file(file);
  const auto answers = text ? support::parse_json(*text) : std::nullopt;
  if (!answers) throw std::runtime_error("no reference answers in " + file.string());
  for (const auto& answer : *answers) {
    if (answer["archive"] != request.archive || answer["sources"] != support::Json(request.sources) ||
        answer["beam"] != request.beam || answer["max_length"] != request.max_length || answer["exact"] != request.exact)
      continue;
    std::vector<ReferenceResult> results;
    for (const auto& r : answer["results"]) {
      ReferenceResult result{r["tokens"].get<std::vector<std::string>>(), r["score"].get<float>(), {}};
      for (const auto& c : r["candidates"])
        result.candidates.push_back({c["tokens"].get<std::vector<std::string>>(), c["score"].get<float>()});
      results.push_back(std::move(result));
    }
    return results;
  }
  return std::nullopt;
}

}  // namespace inference::marian::testing
