#include "inference/whisper/model_file.h"

#include <fstream>
#include <limits>
#include <set>
#include <string>

#include "ggml.h"
#include "inference/whisper/errors.h"
#include "support/format.h"

namespace inference::whisper {
namespace {

constexpr uint32_t GGML_MAGIC = 0x67676d6c;  // "ggml"
constexpr int32_t AUDIO_CTX = 1500;          // 30 s of audio after the encoder's stride
constexpr int32_t TEXT_CTX = 448;
constexpr int32_t N_FFT_BINS = 201;
constexpr uint32_t MAX_TOKEN_BYTES = 1024;
constexpr int32_t MAX_NAME_BYTES = 256;

struct Truncated {};
struct Invalid {
  std::string what;
};

// Little-endian reads bounded by the file's length.
class Reader {
 public:
  Reader(std::ifstream& in, uint64_t size) : in_(in), size_(size) {}

  template <typename T>
  T read() {
    need(sizeof(T));
    T value{};
    in_.read(reinterpret_cast<char*>(&value), sizeof(T));
    if (!in_) throw Truncated{};
    pos_ += sizeof(T);
    return value;
  }
  std::string read_string(uint64_t bytes) {
    need(bytes);
    std::string text(bytes, '\0');
    in_.read(text.data(), static_cast<std::streamsize>(bytes));
    if (!in_) throw Truncated{};
    pos_ += bytes;
    return text;
  }
  void skip(uint64_t bytes) {
    need(bytes);
    pos_ += bytes;
    in_.seekg(static_cast<std::streamoff>(pos_));
    if (!in_) throw Truncated{};
  }
  bool at_end() const { return pos_ == size_; }

 private:
  void need(uint64_t bytes) const {
    if (bytes > size_ - pos_) throw Truncated{};
  }
  std::ifstream& in_;
  uint64_t size_;
  uint64_t pos_ = 0;
};

void require(bool condition, const char* what) {
  if (!condition) throw Invalid{what};
}

bool known_ftype(int32_t ftype) {
  return (ftype >= 0 && ftype <= 3) || (ftype >= 7 && ftype <= 14);
}

ModelFileInfo walk(Reader& reader) {
  uint32_t magic = 0;
  try {
    magic = reader.read<uint32_t>();
  } catch (const Truncated&) {
  }
  if (magic != GGML_MAGIC) throw Invalid{"not a ggml Whisper model file"};

  ModelFileInfo info;
  info.n_vocab = reader.read<int32_t>();
  const auto n_audio_ctx = reader.read<int32_t>();
  info.n_state = reader.read<int32_t>();
  const auto n_audio_head = reader.read<int32_t>();
  info.n_audio_layer = reader.read<int32_t>();
  const auto n_text_ctx = reader.read<int32_t>();
  const auto n_text_state = reader.read<int32_t>();
  const auto n_text_head = reader.read<int32_t>();
  info.n_text_layer = reader.read<int32_t>();
  info.n_mels = reader.read<int32_t>();
  const auto ftype = reader.read<int32_t>();
  info.ftype = ftype >= 0 ? ftype % GGML_QNT_VERSION_FACTOR : ftype;

  require(info.n_vocab >= 51864 && info.n_vocab <= 51866, "unexpected vocabulary size");
  require(n_audio_ctx == AUDIO_CTX && n_text_ctx == TEXT_CTX, "unexpected context sizes");
  require(info.n_state > 0 && info.n_state <= 8192 && n_text_state == info.n_state, "unexpected model width");
  require(n_audio_head > 0 && info.n_state % n_audio_head == 0, "unexpected number of attention heads");
  require(n_text_head > 0 && info.n_state % n_text_head == 0, "unexpected number of attention heads");
  require(info.n_audio_layer > 0 && info.n_audio_layer <= 64, "unexpected number of layers");
  require(info.n_text_layer > 0 && info.n_text_layer <= 64, "unexpected number of layers");
  require(info.n_mels == 80 || info.n_mels == 128, "unexpected number of mel bins");
  require(known_ftype(info.ftype), "unknown weight format");

  require(reader.read<int32_t>() == info.n_mels, "mel filter bank does not match the model");
  require(reader.read<int32_t>() == N_FFT_BINS, "unexpected mel filter bank size");
  reader.skip(uint64_t(info.n_mels) * N_FFT_BINS * sizeof(float));

  const auto n_tokens = reader.read<int32_t>();
  require(n_tokens >= 0 && n_tokens <= info.n_vocab, "unexpected vocabulary size");
  for (int32_t i = 0; i < n_tokens; ++i) {
    const auto bytes = reader.read<uint32_t>();
    require(bytes <= MAX_TOKEN_BYTES, "vocabulary entry too long");
    reader.skip(bytes);
  }

  // Encoder: 7 tensors and 15 per layer; decoder: 4 tensors and 24 per layer.
  const int32_t expected = 7 + 15 * info.n_audio_layer + 4 + 24 * info.n_text_layer;
  std::set<std::string> names;
  while (!reader.at_end()) {
    const auto n_dims = reader.read<int32_t>();
    const auto name_bytes = reader.read<int32_t>();
    const auto type = reader.read<int32_t>();
    require(n_dims >= 1 && n_dims <= 4, "tensor with an unexpected number of dimensions");
    require(name_bytes >= 1 && name_bytes <= MAX_NAME_BYTES, "tensor with an unexpected name");
    require(type >= 0 && type < GGML_TYPE_COUNT, "tensor of an unknown type");
    const auto ggml = static_cast<ggml_type>(type);
    const uint64_t type_bytes = ggml_type_size(ggml);
    const int64_t block = ggml_blck_size(ggml);
    require(type_bytes > 0 && block > 0, "tensor of an unknown type");

    int64_t elements = 1;
    for (int32_t d = 0; d < n_dims; ++d) {
      const auto extent = reader.read<int32_t>();
      require(extent >= 1, "tensor with an empty dimension");
      elements *= extent;
      require(elements <= std::numeric_limits<int32_t>::max(), "tensor too large");
    }
    require(elements % block == 0, "tensor size does not fit its type");
    require(names.insert(reader.read_string(name_bytes)).second, "tensor stored twice");
    reader.skip(uint64_t(elements) / uint64_t(block) * type_bytes);
  }
  if (int32_t(names.size()) < expected) throw Truncated{};
  require(int32_t(names.size()) == expected, "unexpected number of tensors");
  info.n_tensors = expected;
  return info;
}

}  // namespace

ModelFileInfo check_model_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) {
    throw ModelError(support::format("Whisper model file %s not found", path.string()));
  }
  if (!std::filesystem::is_regular_file(status)) {
    throw ModelError(support::format("Whisper model file %s is not a file", path.string()));
  }
  const auto size = std::filesystem::file_size(path, error);
  std::ifstream in(path, std::ios::binary);
  if (error || !in) {
    throw ModelError(support::format("Whisper model file %s cannot be read", path.string()));
  }
  Reader reader(in, size);
  try {
    return walk(reader);
  } catch (const Truncated&) {
    throw ModelError(support::format("Whisper model file %s is truncated", path.string()));
  } catch (const Invalid& invalid) {
    throw ModelError(support::format("Whisper model file %s is not usable: %s", path.string(), invalid.what));
  }
}

}  // namespace inference::whisper
