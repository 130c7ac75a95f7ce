// Beam search over a step function that gives the next-token logits of every live hypothesis.
// It follows the translation library the callers were written for: the first step expands one
// hypothesis per sentence, each step keeps the 2*beam best continuations, a continuation that ends
// with the end token (or reaches the length limit) is set aside as a finished hypothesis and its
// place taken by the next best unfinished one, and a sentence is done once beam hypotheses are
// finished; it then leaves the batch. Final scores are divided by length ** length_penalty.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "inference/marian/row_best.h"
#include "inference/marian/translator.h"

namespace inference::marian {

struct SearchHypothesis {
  std::vector<int32_t> tokens;
  float score = 0;
};

// The model side of the search. `step` is called with the decoding step, the token of every live
// row (rows grouped by sentence, `rows_per_item` per sentence) and fills `best` (rows x count) with each
// row's `count` best next-token log-probabilities, best first, ties to the lower token (see best_log_probs);
// with `disable_eos` the end token gets -infinity.
// `reorder` then tells it which old row each new row continues (old row indices) and which
// sentences stay in the batch (old sentence indices, in order).
class SearchModel {
 public:
  virtual ~SearchModel() = default;
  virtual size_t vocabulary_size() const = 0;
  virtual void step(size_t step, const std::vector<int32_t>& tokens, size_t rows_per_item, bool disable_eos, size_t count,
                    std::vector<ScoredToken>& best) = 0;
  virtual void reorder(const std::vector<int32_t>& row_origins, const std::vector<int32_t>& kept_items) = 0;
};

// One result per sentence, best first, at most options.num_hypotheses each.
std::vector<std::vector<SearchHypothesis>> beam_search(SearchModel& model, size_t batch_size, int32_t eos_id,
                                                       const TranslationOptions& options);

}  // namespace inference::marian
