// The local translator's runtime: the Marian engine for the models, SentencePiece for the pieces.
#include <sentencepiece_processor.h>

#include "inference/common/model_file.h"
#include "inference/marian/translator.h"
#include "vorlang/translation/pair_runtime.h"

namespace vorlang {
namespace {

namespace fs = std::filesystem;
namespace marian = inference::marian;

// A SentencePiece model is some hundreds of kilobytes; far more is none of a pair's.
constexpr std::uint64_t MAX_SENTENCEPIECE_BYTES = std::uint64_t{64} << 20;

// What `load` gives, with a refused name as the pair runtime reports it.
template <typename Load>
auto refusing(Load load) {
  try {
    return load();
  } catch (const inference::ModelFileRefused& e) {
    throw PairFileRefused(e.what());
  }
}

class MarianModel : public PairModel {
 public:
  MarianModel(std::shared_ptr<marian::Translator> translator, size_t max_decoding_length)
      : translator_(std::move(translator)), max_decoding_length_(max_decoding_length) {}

  TokenBatch translate_batch(const TokenBatch& batch) override {
    marian::TranslationOptions options;
    options.beam_size = 4;
    options.max_decoding_length = max_decoding_length_;
    TokenBatch best;
    best.reserve(batch.size());
    for (auto& result : translator_->translate_batch(batch, options))
      best.push_back(result.hypotheses.empty() ? std::vector<std::string>{} : std::move(result.hypotheses.front()));
    return best;
  }

 private:
  std::shared_ptr<marian::Translator> translator_;
  size_t max_decoding_length_;
};

class SentencePiece : public Tokenizer {
 public:
  explicit SentencePiece(const fs::path& model) {
    std::error_code error;
    const auto bytes = inference::read_model_file(model, support::Owner::this_account, MAX_SENTENCEPIECE_BYTES, error);
    if (!bytes) throw std::runtime_error(model.string() + ": " + error.message());
    const auto status = processor_.LoadFromSerializedProto(*bytes);
    if (!status.ok()) throw std::runtime_error(model.string() + ": " + status.ToString());
  }

  std::vector<std::string> encode(const std::string& text) const override {
    std::vector<std::string> pieces;
    const auto status = processor_.Encode(text, &pieces);
    if (!status.ok()) throw std::runtime_error("SentencePiece: " + status.ToString());
    return pieces;
  }

  std::string decode(const std::vector<std::string>& pieces) const override {
    std::string text;
    const auto status = processor_.Decode(pieces, &text);
    if (!status.ok()) throw std::runtime_error("SentencePiece: " + status.ToString());
    return text;
  }

 private:
  sentencepiece::SentencePieceProcessor processor_;
};

class MarianRuntime : public PairRuntime {
 public:
  explicit MarianRuntime(size_t max_decoding_length) : max_decoding_length_(max_decoding_length) {}

  std::shared_ptr<PairModel> load_model(const fs::path& folder, std::optional<int> card, int cpu_threads) override {
    marian::TranslatorConfig config;
    if (card) {
      config.device = inference::Device::cuda;
      config.device_index = *card;
      config.compute_type = "float16";
    } else {
      config.device = inference::Device::cpu;
      config.compute_type = "int8";
      config.intra_threads = static_cast<size_t>(cpu_threads);
    }
    config.owner = support::Owner::this_account;
    return refusing(
        [&] { return std::make_shared<MarianModel>(marian::load_translator(folder, config), max_decoding_length_); });
  }

  std::shared_ptr<Tokenizer> load_tokenizer(const fs::path& spm) override {
    return refusing([&] { return std::make_shared<SentencePiece>(spm); });
  }

 private:
  size_t max_decoding_length_;
};

}  // namespace

std::shared_ptr<PairRuntime> marian_runtime(size_t max_decoding_length) {
  return std::make_shared<MarianRuntime>(max_decoding_length);
}

}  // namespace vorlang
