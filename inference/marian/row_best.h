// The best next tokens of each decoding row, found inside the step's graph on its thread pool, so
// the beam search never copies or scans the full vocabulary on one thread.
//
//   ggml_tensor* best = best_log_probs(ctx, logits, 8);          // [2 * 8, rows]
//   ... compute ...
//   read_best(best, rows_best);                                  // rows x 8 ScoredToken, best first
#pragma once

#include <cstddef>
#include <cmath>
#include <cstdint>
#include <vector>

struct ggml_context;
struct ggml_tensor;

namespace inference::marian {

struct ScoredToken {
  float score;
  int32_t token;
};

// logits [vocab, rows]: gives each row's `count` best log-probabilities and tokens (best first,
// ties to the lower token), packed as [2 * count, rows] floats. count must not exceed the vocabulary.
ggml_tensor* best_log_probs(ggml_context* ctx, ggml_tensor* logits, size_t count);

// A row of logits seen in pieces (in increasing token order): the running largest logit, the sum
// of e^(logit - top) so far and the `count` best logits with their tokens, best first, ties to
// the lower token.
struct RowScan {
  float top = -INFINITY;
  double sum = 0;
  std::vector<ScoredToken> best;
};

// Takes logits x[0 .. n) of tokens first_token .. first_token + n - 1 into the scan.
void scan_logits(const float* x, size_t n, int32_t first_token, size_t count, RowScan& scan);

// The computed result of best_log_probs as rows x count entries.
void read_best(const ggml_tensor* best, std::vector<ScoredToken>& out);

}  // namespace inference::marian
