/*
 * Runs the search step by step. The model gives each live row's best per_row tokens, each
 * sentence's rows are merged into ranked candidates, and finished candidates go to that sentence's
 * results, with their places passed to unfinished ones. The beam rows kept become the next step's
 * rows, and reorder tells the model which old row each new row continues and which sentences
 * remain. Per-row state is rebuilt each step, item_of maps live sentences to their slot in
 * finished, and scores are length-normalised and trimmed at the end.
 */
#include "inference/marian/beam_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace inference::marian {
namespace {

// flat packs the row within the sentence and the token: with vocab 1000, row 2 and token 7 give
// 2007; flat / vocab is the row, flat % vocab the token.
struct Candidate {
  float score;
  int32_t flat;  // row-in-item * vocab + token
};

}  // namespace

std::vector<std::vector<SearchHypothesis>> beam_search(SearchModel& model, size_t batch_size, int32_t eos_id,
                                                       const TranslationOptions& options) {
  const size_t beam = options.beam_size;
  const size_t vocab = model.vocabulary_size();
  const size_t max_length = options.max_decoding_length;
  // With a length penalty of 0 the final division is by 1, so a sentence may stop once its best
  // candidate has finished and it has num_hypotheses results.
  const bool early_exit = options.length_penalty == 0;
  const size_t max_finished = beam;  // patience 1
  std::vector<std::vector<SearchHypothesis>> finished(batch_size);
  if (batch_size == 0 || max_length == 0) return finished;

  std::vector<size_t> item_of(batch_size);             // live sentence -> original index
  std::iota(item_of.begin(), item_of.end(), 0);
  std::vector<bool> top_finished(batch_size, false);
  std::vector<std::vector<int32_t>> sequences(batch_size);  // per live row
  std::vector<float> row_scores(batch_size, 0.0f);
  std::vector<int32_t> tokens(batch_size, 0);
  size_t rows_per_item = 1;
  std::vector<ScoredToken> best;
  std::vector<Candidate> candidates;
  const size_t per_row = std::min(2 * beam, vocab);

  for (size_t step = 0; step < max_length; ++step) {
    const size_t items = item_of.size();
    // The first step has one row per sentence; the end token is barred while the step is below
    // min_decoding_length.
    model.step(step, tokens, rows_per_item, step < options.min_decoding_length, per_row, best);
    const bool last_step = step + 1 == max_length;

    std::vector<int32_t> origins, kept, next_tokens;
    std::vector<std::vector<int32_t>> next_sequences;
    std::vector<float> next_scores;
    std::vector<bool> next_top_finished;
    std::vector<size_t> next_item_of;

    for (size_t i = 0; i < items; ++i) {
      // The best continuations of the sentence are among the best of each of its rows.
      const size_t count = std::min(2 * beam, rows_per_item * vocab);
      candidates.clear();
      for (size_t k = 0; k < rows_per_item; ++k) {
        const ScoredToken* row = best.data() + (i * rows_per_item + k) * per_row;
        const float base = row_scores[i * rows_per_item + k];
        for (size_t j = 0; j < per_row; ++j)
          candidates.push_back({base + row[j].score, static_cast<int32_t>(k * vocab) + row[j].token});
      }
      // Equal scores go to the lower flat, which means the lower row and then the lower token.
      std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.score > b.score || (a.score == b.score && a.flat < b.flat);
      });
      if (candidates.size() > count) candidates.resize(count);

      auto& results = finished[item_of[i]];
      size_t secondary = beam;
      std::vector<size_t> chosen(beam);
      for (size_t k = 0; k < beam && k < candidates.size(); ++k) {
        size_t next = k;
        const int32_t token = candidates[k].flat % static_cast<int32_t>(vocab);
        if (token == eos_id || last_step) {
          if (k == 0) top_finished[i] = true;
          const int32_t origin_row = static_cast<int32_t>(i * rows_per_item) + candidates[k].flat / static_cast<int32_t>(vocab);
          SearchHypothesis h;
          h.tokens = sequences[origin_row];
          // The end token itself is not kept in the hypothesis; a token cut off by the length
          // limit is.
          if (token != eos_id) h.tokens.push_back(token);
          h.score = candidates[k].score;
          results.push_back(std::move(h));
          // The finished candidate's slot passes to the next unfinished candidate from index beam
          // on; secondary moves past it so no replacement is used twice, and the slot keeps k if
          // none is left.
          for (size_t j = secondary; j < candidates.size(); ++j) {
            if (candidates[j].flat % static_cast<int32_t>(vocab) != eos_id) {
              next = j;
              secondary = j + 1;
              break;
            }
          }
        }
        chosen[k] = next;
      }
      bool done = last_step || (early_exit ? top_finished[i] && results.size() >= options.num_hypotheses
                                           : results.size() >= max_finished);
      if (done) continue;
      kept.push_back(static_cast<int32_t>(i));
      next_item_of.push_back(item_of[i]);
      next_top_finished.push_back(top_finished[i]);
      for (size_t k = 0; k < beam; ++k) {
        // min keeps the index within candidates when fewer than beam exist.
        const auto& c = candidates[std::min(chosen[k], candidates.size() - 1)];
        const int32_t origin_row = static_cast<int32_t>(i * rows_per_item) + c.flat / static_cast<int32_t>(vocab);
        const int32_t token = c.flat % static_cast<int32_t>(vocab);
        origins.push_back(origin_row);
        auto seq = sequences[origin_row];
        seq.push_back(token);
        next_sequences.push_back(std::move(seq));
        next_scores.push_back(c.score);
        next_tokens.push_back(token);
      }
    }
    // Every sentence is done, so the model needs no reorder.
    if (kept.empty()) break;
    model.reorder(origins, kept);
    item_of = std::move(next_item_of);
    top_finished = std::move(next_top_finished);
    sequences = std::move(next_sequences);
    row_scores = std::move(next_scores);
    tokens = std::move(next_tokens);
    // After the first step every live sentence holds beam rows.
    rows_per_item = beam;
  }

  for (auto& results : finished) {
    // For example, a score of -6 over 3 tokens with penalty 1 becomes -2.
    for (auto& h : results) h.score /= std::pow(static_cast<float>(h.tokens.size()), options.length_penalty);
    std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    if (results.size() > options.num_hypotheses) results.resize(options.num_hypotheses);
  }
  return finished;
}

}  // namespace inference::marian
