#include "inference/marian/translator.h"

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <vector>

#include "inference/common/ggml_cpu_runtime.h"
#include "inference/marian/attention.h"
#include "inference/marian/beam_search.h"
#include "inference/marian/cpu_features.h"
#include "inference/marian/model.h"
#include "inference/marian/packed_q8.h"
#include "inference/marian/residual_norm.h"
#include "inference/marian/row_best.h"
#include "support/compute_budget.h"
#include "support/format.h"

namespace inference::marian {
namespace {

constexpr float MASKED = -1e30f;
constexpr size_t GRAPH_SIZE = 8192;

ggml_tensor* linear(ggml_context* ctx, const Linear& l, ggml_tensor* x) {
  if (l.packed) return packed_q8_linear(ctx, l.w, l.b, x);
  return ggml_add(ctx, ggml_mul_mat(ctx, l.w, x), l.b);
}

ggml_tensor* embed(ggml_context* ctx, ggml_tensor* table, bool packed, ggml_tensor* ids) {
  return packed ? packed_q8_get_rows(ctx, table, ids) : ggml_get_rows(ctx, table, ids);
}

// x + residual (when given), layer-normalised.
ggml_tensor* norm(ggml_context* ctx, const Norm& n, ggml_tensor* x, ggml_tensor* residual = nullptr) {
  return residual_norm(ctx, x, residual, n.g, n.b);
}

ggml_tensor* activation(ggml_context* ctx, Activation a, ggml_tensor* x) {
  return a == Activation::relu ? ggml_relu(ctx, x) : ggml_silu(ctx, x);
}

ggml_tensor* feed_forward(ggml_context* ctx, const FeedForward& f, Activation a, ggml_tensor* x) {
  ggml_tensor* h = linear(ctx, f.out, activation(ctx, a, linear(ctx, f.in, x)));
  return norm(ctx, f.norm, x, h);
}

// A graph leaf that reads host memory the caller keeps alive while the graph runs.
ggml_tensor* host_tensor(ggml_context* ctx, float* data, int64_t n0, int64_t n1, int64_t n2, int64_t n3) {
  ggml_tensor* t = ggml_new_tensor_4d(ctx, GGML_TYPE_F32, n0, n1, n2, n3);
  t->data = data;
  return t;
}

// Thread pools kept for a translator's later calls: a call takes an idle one, or makes one when
// every pool is busy with a concurrent call, and gives it back. Idle workers sleep.
class PoolShelf {
 public:
  using Pool = std::unique_ptr<ggml_cpu::ThreadPool>;

  explicit PoolShelf(size_t threads) : threads_(threads) {}
  PoolShelf(const PoolShelf&) = delete;
  PoolShelf& operator=(const PoolShelf&) = delete;

  Pool take() {
    if (threads_ < 2) return nullptr;
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        Pool pool = std::move(idle_.back());
        idle_.pop_back();
        return pool;
      }
    }
    // Its workers sleep between graphs: the beam search runs on the host meanwhile.
    return std::make_unique<ggml_cpu::ThreadPool>(static_cast<int>(threads_));
  }
  void give_back(Pool pool) {
    if (!pool) return;
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(pool));
  }

 private:
  const size_t threads_;
  std::mutex mutex_;
  std::vector<Pool> idle_;
};

// Per-call working state: graph contexts, the allocator and a thread pool from the translator's shelf.
// Each graph runs on as many threads as the process's compute budget grants this call right now,
// so concurrent calls and busy processors shrink it instead of stalling ggml's barriers.
class Runner {
 public:
  Runner(size_t threads, PoolShelf& pools)
      : lease_(support::ComputeBudget::process().lease(threads)),
        pools_(pools),
        pool_(pools.take()),
        graphs_(pool_.get()) {
    allocator_ = ggml_gallocr_new(ggml_backend_cpu_buffer_type());
  }
  ~Runner() {
    if (ctx_) ggml_free(ctx_);
    pools_.give_back(std::move(pool_));
    ggml_gallocr_free(allocator_);
  }
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // A fresh context for the next graph (the previous one's tensors become invalid).
  ggml_context* begin() {
    if (ctx_) ggml_free(ctx_);
    ggml_init_params params{ggml_tensor_overhead() * GRAPH_SIZE + ggml_graph_overhead_custom(GRAPH_SIZE, false),
                            nullptr, true};
    ctx_ = ggml_init(params);
    graph_ = ggml_new_graph_custom(ctx_, GRAPH_SIZE, false);
    return ctx_;
  }
  void output(ggml_tensor* t) {
    ggml_set_output(t);
    ggml_build_forward_expand(graph_, t);
  }
  void allocate() {
    if (!ggml_gallocr_alloc_graph(allocator_, graph_))
      throw TranslationFailed("out of memory for the translation graph");
  }
  void compute() {
    // One granted thread runs without the pool, so its idle workers are not woken for nothing.
    const int threads = static_cast<int>(lease_.threads());
    if (!graphs_.compute(graph_, threads)) throw TranslationFailed("the translation graph failed");
  }

 private:
  support::ComputeBudget::Lease lease_;
  PoolShelf& pools_;
  PoolShelf::Pool pool_;
  ggml_cpu::GraphRunner graphs_;
  ggml_gallocr_t allocator_ = nullptr;
  ggml_context* ctx_ = nullptr;
  ggml_cgraph* graph_ = nullptr;
};

ggml_tensor* new_input(ggml_context* ctx, ggml_type type, int64_t n0, int64_t n1 = 1, int64_t n2 = 1, int64_t n3 = 1) {
  ggml_tensor* t = ggml_new_tensor_4d(ctx, type, n0, n1, n2, n3);
  ggml_set_input(t);
  return t;
}

// Encoder outputs and decoder caches of one translate_batch call, driven by the beam search.
class Decoding : public SearchModel {
 public:
  Decoding(const MarianModel& model, Runner& runner, const std::vector<std::vector<int32_t>>& source)
      : m_(model),
        r_(runner),
        dim_(model.shape.dim),
        heads_(model.shape.heads),
        dh_(dim_ / heads_),
        layers_(model.decoder.size()),
        items_(source.size()) {
    for (const auto& s : source) len_ = std::max<int64_t>(len_, static_cast<int64_t>(s.size()));
    encode(source);
  }

  size_t vocabulary_size() const override { return m_.target_vocab->size(); }

  void step(size_t t, const std::vector<int32_t>& tokens, size_t rows_per_item, bool disable_eos, size_t count,
            std::vector<ScoredToken>& best) override {
    const int64_t rows = static_cast<int64_t>(tokens.size());
    const int64_t r = static_cast<int64_t>(rows_per_item);
    const int64_t b = rows / r;
    begin_history(t, rows);
    ggml_context* ctx = r_.begin();
    ggml_tensor* ids = new_input(ctx, GGML_TYPE_I32, rows);
    ggml_tensor* mask = new_input(ctx, GGML_TYPE_F32, len_, 1, 1, b);
    // The first step starts from a zero embedding; later steps embed the previous token.
    ggml_tensor* x = ggml_scale(ctx, embed(ctx, m_.decoder_embeddings, m_.decoder_embeddings_packed, ids),
                                t == 0 ? 0.0f : std::sqrt(float(dim_)));
    ggml_tensor* pos = ggml_view_2d(ctx, m_.positions, dim_, 1, m_.positions->nb[1], m_.positions->nb[1] * t);
    x = ggml_add(ctx, x, pos);
    if (m_.shape.embedding_norm) x = norm(ctx, m_.decoder_embedding_norm, x);
    for (size_t l = 0; l < layers_; ++l) {
      const auto& layer = m_.decoder[l];
      // Self-attention over this row's earlier steps and the current one: the attention writes
      // this step's keys and values into the step's own blocks, then reads them with the earlier ones.
      ggml_tensor *q, *k_new, *v_new;
      if (layer.self_qkv.w) {
        // One product gives each row's query, key and value side by side: [3 dim, rows].
        ggml_tensor* qkv = linear(ctx, layer.self_qkv, x);
        q = ggml_view_2d(ctx, qkv, dim_, rows, qkv->nb[1], 0);
        k_new = ggml_view_2d(ctx, qkv, dim_, rows, qkv->nb[1], dim_ * sizeof(float));
        v_new = ggml_view_2d(ctx, qkv, dim_, rows, qkv->nb[1], 2 * dim_ * sizeof(float));
      } else {
        q = linear(ctx, layer.self.q, x);
        k_new = linear(ctx, layer.self.k, x);
        v_new = linear(ctx, layer.self.v, x);
      }
      ggml_tensor* att = history_attention(ctx, q, k_new, v_new, &histories_[l]);
      x = norm(ctx, layer.self.norm, x, linear(ctx, layer.self.o, att));

      // Attention over the source: the rows of one sentence are its queries.
      ggml_tensor* ck = host_tensor(ctx, cross_k_[l].data(), dh_, len_, heads_, b);
      ggml_tensor* cv = host_tensor(ctx, cross_v_[l].data(), dh_, len_, heads_, b);
      ggml_tensor* catt = grouped_attention(ctx, linear(ctx, layer.cross.q, x), ck, cv, mask);
      x = norm(ctx, layer.cross.norm, x, linear(ctx, layer.cross.o, catt));
      x = feed_forward(ctx, layer.ffn, m_.shape.activation, x);
    }
    ggml_tensor* row_best = nullptr;
    ggml_tensor* banned = nullptr;
    ggml_tensor* eos_mask = nullptr;
    if (m_.output.packed) {
      // The logits stay in slices in the cache; the end token is left out by its id.
      if (disable_eos) banned = new_input(ctx, GGML_TYPE_I32, 1);
      row_best = packed_q8_best_log_probs(ctx, m_.output.w, m_.output.b, x, count, banned);
    } else {
      ggml_tensor* out = linear(ctx, m_.output, x);  // logits [vocab, rows]
      if (disable_eos) {
        eos_mask = new_input(ctx, GGML_TYPE_F32, out->ne[0]);
        out = ggml_add(ctx, out, eos_mask);
      }
      row_best = best_log_probs(ctx, out, count);
    }
    r_.output(row_best);
    r_.allocate();
    std::memcpy(ids->data, tokens.data(), tokens.size() * sizeof(int32_t));
    fill_mask(mask);
    if (banned) *static_cast<int32_t*>(banned->data) = m_.eos_id;
    if (eos_mask) {
      auto* m = static_cast<float*>(eos_mask->data);
      std::fill(m, m + eos_mask->ne[0], 0.0f);
      m[m_.eos_id] = -INFINITY;
    }
    r_.compute();
    read_best(row_best, best);
  }

  void reorder(const std::vector<int32_t>& origins, const std::vector<int32_t>& kept) override {
    // Each new row descends from its origin's ancestors; the stored keys and values stay put.
    for (auto& rows : ancestors_) {
      spare_rows_.resize(origins.size());
      for (size_t i = 0; i < origins.size(); ++i) spare_rows_[i] = rows[static_cast<size_t>(origins[i])];
      std::swap(rows, spare_rows_);
    }
    if (kept.size() != items_) {
      const size_t item_size = static_cast<size_t>(dh_ * len_ * heads_);
      for (size_t l = 0; l < layers_; ++l) {
        compact(cross_k_[l], item_size, kept);
        compact(cross_v_[l], item_size, kept);
      }
      compact(mask_, static_cast<size_t>(len_), kept);
      items_ = kept.size();
    }
  }

 private:
  static void compact(std::vector<float>& data, size_t block, const std::vector<int32_t>& kept) {
    for (size_t i = 0; i < kept.size(); ++i)
      if (static_cast<size_t>(kept[i]) != i)
        std::memmove(data.data() + i * block, data.data() + static_cast<size_t>(kept[i]) * block,
                     block * sizeof(float));
    data.resize(block * kept.size());
  }

  // A block for step t's keys and values in every layer, and the histories' addresses for its graph.
  void begin_history(size_t t, int64_t rows) {
    ancestors_.resize(t + 1);
    ancestors_[t].resize(static_cast<size_t>(rows));
    std::iota(ancestors_[t].begin(), ancestors_[t].end(), 0);
    ancestor_rows_.clear();
    for (const auto& a : ancestors_) ancestor_rows_.push_back(a.data());
    const size_t block = static_cast<size_t>(rows * dim_);
    for (size_t l = 0; l < layers_; ++l) {
      self_k_[l].resize(t + 1);
      self_v_[l].resize(t + 1);
      self_k_[l][t] = std::make_unique_for_overwrite<float[]>(block);
      self_v_[l][t] = std::make_unique_for_overwrite<float[]>(block);
      key_blocks_[l].clear();
      value_blocks_[l].clear();
      for (size_t s = 0; s <= t; ++s) {
        key_blocks_[l].push_back(self_k_[l][s].get());
        value_blocks_[l].push_back(self_v_[l][s].get());
      }
      histories_[l] = AttentionHistory{key_blocks_[l].data(),
                                       value_blocks_[l].data(),
                                       ancestor_rows_.data(),
                                       static_cast<int64_t>(t) + 1,
                                       dim_,
                                       heads_,
                                       self_k_[l][t].get(),
                                       self_v_[l][t].get()};
    }
  }

  // The live sentences' source masks (mask [len, 1, 1, items]).
  void fill_mask(ggml_tensor* mask) const { std::memcpy(mask->data, mask_.data(), items_ * len_ * sizeof(float)); }

  void encode(const std::vector<std::vector<int32_t>>& source) {
    const int64_t b = static_cast<int64_t>(items_);
    std::vector<int32_t> ids(static_cast<size_t>(len_ * b), m_.eos_id);
    mask_.assign(static_cast<size_t>(len_ * b), MASKED);
    for (size_t i = 0; i < source.size(); ++i) {
      for (size_t j = 0; j < source[i].size(); ++j) {
        ids[i * len_ + j] = source[i][j];
        mask_[i * len_ + j] = 0.0f;
      }
    }
    ggml_context* ctx = r_.begin();
    ggml_tensor* in_ids = new_input(ctx, GGML_TYPE_I32, len_ * b);
    ggml_tensor* mask = new_input(ctx, GGML_TYPE_F32, len_, 1, 1, b);
    ggml_tensor* x = ggml_scale(ctx, embed(ctx, m_.encoder_embeddings, m_.encoder_embeddings_packed, in_ids),
                                std::sqrt(float(dim_)));
    x = ggml_reshape_3d(ctx, x, dim_, len_, b);
    x = ggml_add(ctx, x, ggml_view_2d(ctx, m_.positions, dim_, len_, m_.positions->nb[1], 0));
    x = ggml_reshape_2d(ctx, x, dim_, len_ * b);
    if (m_.shape.embedding_norm) x = norm(ctx, m_.encoder_embedding_norm, x);
    // [dim, len * b] -> [dh, len, heads, b]: each head's positions side by side.
    auto by_head = [&](ggml_tensor* t) {
      return ggml_cont(ctx, ggml_permute(ctx, ggml_reshape_4d(ctx, t, dh_, heads_, len_, b), 0, 2, 1, 3));
    };
    for (const auto& layer : m_.encoder) {
      ggml_tensor* att = grouped_attention(ctx, linear(ctx, layer.self.q, x), by_head(linear(ctx, layer.self.k, x)),
                                           by_head(linear(ctx, layer.self.v, x)), mask);
      x = norm(ctx, layer.self.norm, x, linear(ctx, layer.self.o, att));
      x = feed_forward(ctx, layer.ffn, m_.shape.activation, x);
    }
    std::vector<ggml_tensor*> ks, vs;
    for (const auto& layer : m_.decoder) {
      ks.push_back(by_head(linear(ctx, layer.cross.k, x)));
      vs.push_back(by_head(linear(ctx, layer.cross.v, x)));
      r_.output(ks.back());
      r_.output(vs.back());
    }
    r_.allocate();
    std::memcpy(in_ids->data, ids.data(), ids.size() * sizeof(int32_t));
    fill_mask(mask);
    r_.compute();
    cross_k_.resize(layers_);
    cross_v_.resize(layers_);
    for (size_t l = 0; l < layers_; ++l) {
      const auto* k = static_cast<const float*>(ks[l]->data);
      const auto* v = static_cast<const float*>(vs[l]->data);
      cross_k_[l].assign(k, k + ggml_nelements(ks[l]));
      cross_v_[l].assign(v, v + ggml_nelements(vs[l]));
    }
    self_k_.resize(layers_);
    self_v_.resize(layers_);
    key_blocks_.resize(layers_);
    value_blocks_.resize(layers_);
    histories_.resize(layers_);
  }

  const MarianModel& m_;
  Runner& r_;
  const int64_t dim_, heads_, dh_;
  const size_t layers_;
  size_t items_;
  int64_t len_ = 1;
  std::vector<float> mask_;                            // [len, items]: 0 or masked
  std::vector<std::vector<float>> cross_k_, cross_v_;  // per layer [dh, len, heads, items]
  // Self-attention history: per layer and step a block [dim, rows of that step] of keys or values,
  // and per step the row each current row descends from there.
  std::vector<std::vector<std::unique_ptr<float[]>>> self_k_, self_v_;
  std::vector<std::vector<int32_t>> ancestors_;
  std::vector<int32_t> spare_rows_;
  // What the step's graph reads: the blocks' and ancestor tables' addresses, per layer.
  std::vector<std::vector<const float*>> key_blocks_, value_blocks_;
  std::vector<const int32_t*> ancestor_rows_;
  std::vector<AttentionHistory> histories_;
};

class MarianTranslator : public Translator {
 public:
  MarianTranslator(std::shared_ptr<const MarianModel> model, size_t threads)
      : model_(std::move(model)), threads_(threads), pools_(threads) {}

  std::vector<TranslationResult> translate_batch(const std::vector<std::vector<std::string>>& source,
                                                 const TranslationOptions& options) override {
    options.validate();
    std::vector<TranslationResult> results(source.size());
    if (source.empty()) return results;
    // Token ids cut to the input limit (and to the position table), then the end token.
    size_t limit = static_cast<size_t>(model_->max_positions) - 1;
    if (options.max_input_length > 0) limit = std::min(limit, options.max_input_length);
    std::vector<std::vector<int32_t>> ids(source.size());
    for (size_t i = 0; i < source.size(); ++i) {
      for (size_t t = 0; t < source[i].size() && t < limit; ++t)
        ids[i].push_back(model_->source_vocab->id(source[i][t]));
      ids[i].push_back(model_->eos_id);
    }
    TranslationOptions search = options;
    search.max_decoding_length = std::min(options.max_decoding_length, static_cast<size_t>(model_->max_positions));
    Runner runner(threads_, pools_);
    Decoding decoding(*model_, runner, ids);
    const auto found = beam_search(decoding, ids.size(), model_->eos_id, search);
    for (size_t i = 0; i < found.size(); ++i) {
      for (const auto& h : found[i]) {
        std::vector<std::string> tokens;
        tokens.reserve(h.tokens.size());
        for (auto id : h.tokens) tokens.push_back(model_->target_vocab->token(static_cast<size_t>(id)));
        results[i].hypotheses.push_back(std::move(tokens));
        if (options.return_scores) results[i].scores.push_back(h.score);
      }
    }
    return results;
  }

 private:
  std::shared_ptr<const MarianModel> model_;
  size_t threads_;
  PoolShelf pools_;
};

}  // namespace

void TranslationOptions::validate() const {
  require_option(beam_size > 0, "beam_size must be greater than 0");
  require_option(max_decoding_length > 0, "max_decoding_length must be greater than 0");
  require_option(num_hypotheses > 0, "num_hypotheses must be greater than 0");
  require_option(num_hypotheses <= beam_size, "num_hypotheses must not be greater than beam_size");
  require_option(min_decoding_length <= max_decoding_length,
                 "min_decoding_length must not be greater than max_decoding_length");
}

bool cuda_available() { return false; }

std::shared_ptr<Translator> load_translator(const std::filesystem::path& folder, const TranslatorConfig& config) {
  if (config.device == inference::Device::cuda && !cuda_available())
    throw TranslatorError("this build cannot translate on a graphics card");
  try {
    ggml_cpu::require();
  } catch (const ggml_cpu::Unavailable& e) {
    throw TranslatorError(e.what());
  }
  kernel_level();  // logged once, beside ggml's module
  auto model = std::make_shared<const MarianModel>(folder, config.owner);
  return std::make_shared<MarianTranslator>(std::move(model), config.intra_threads);
}

}  // namespace inference::marian
