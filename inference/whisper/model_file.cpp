/*
 * Checks that a file is a usable ggml Whisper model before a loader is given it.
 * open_whisper_model opens the file for an owner, and check_model_file walks every record of it
 * through Reader and returns the header's ModelFileInfo. walk reads the magic and the
 * hyperparameters, bounds and skips the mel filter bank and the vocabulary, then reads each tensor
 * record, requiring the header and the tensor set to agree. Failures travel as the private
 * Truncated and Invalid exceptions, which check_model_file turns into ModelError naming the path.
 */
#include "inference/whisper/model_file.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <set>
#include <string>

#include "inference/common/model_file.h"
#include "inference/whisper/errors.h"
#include "support/format.h"

namespace inference::whisper {
namespace {

constexpr uint32_t GGML_MAGIC = 0x67676d6c;  // "ggml"
constexpr int32_t QUANTISATION_VERSION_FACTOR = 1000;  // ftype = version * 1000 + weight format
constexpr int32_t AUDIO_CTX = 1500;          // 30 s of audio after the encoder's stride
constexpr int32_t TEXT_CTX = 448;
constexpr int32_t N_FFT_BINS = 201;
constexpr uint32_t MAX_TOKEN_BYTES = 1024;
constexpr int32_t MAX_NAME_BYTES = 256;

// Thrown when the file ends before a record it announces; check_model_file reports the file as
// truncated.
struct Truncated {};
// Thrown for a file that is long enough but inconsistent; `what` becomes the tail of the
// ModelError message.
struct Invalid {
  std::string what;
};

// Little-endian reads bounded by the file's length, through a window of the file so that the many
// small records cost few reads.
class Reader {
 public:
  // `size` comes from the file's status, and every length read from the file is checked against
  // what remains of it.
  Reader(support::FileHandle& file, uint64_t size) : file_(file), size_(size) {}

  template <typename T>
  T read() {
    T value{};
    bytes(reinterpret_cast<char*>(&value), sizeof(T));
    return value;
  }
  // need runs before the string is allocated, so a huge length throws Truncated instead of asking
  // for memory.
  std::string read_string(uint64_t bytes_wanted) {
    need(bytes_wanted);
    std::string text(bytes_wanted, '\0');
    bytes(text.data(), bytes_wanted);
    return text;
  }
  // Moves the position without reading; the next read refills the window if the jump left it.
  void skip(uint64_t bytes_wanted) {
    need(bytes_wanted);
    pos_ += bytes_wanted;
  }
  bool at_end() const { return pos_ == size_; }
  uint64_t size() const { return size_; }

 private:
  static constexpr uint64_t WINDOW = 1 << 16;

  // pos_ only advances through need-checked counts, so it never passes size_ and `size_ - pos_`
  // cannot wrap.
  void need(uint64_t bytes_wanted) const {
    if (bytes_wanted > size_ - pos_) throw Truncated{};
  }
  void bytes(char* into, uint64_t count) {
    need(count);
    while (count > 0) {
      // Refills when pos_ lies outside the buffered window, as after a skip. A record that
      // straddles the window's end is copied in two pieces.
      if (pos_ < window_start_ || pos_ >= window_start_ + window_.size()) fill();
      const uint64_t offset = pos_ - window_start_;
      const uint64_t take = std::min<uint64_t>(count, window_.size() - offset);
      std::memcpy(into, window_.data() + offset, take);
      into += take;
      count -= take;
      pos_ += take;
    }
  }
  void fill() {
    // The window starts at pos_ and holds 64 KiB or whatever remains, if less. A failed or short
    // read counts as truncation.
    window_.resize(static_cast<std::size_t>(std::min(WINDOW, size_ - pos_)));
    std::size_t got = 0;
    if (file_.read_at(window_.data(), window_.size(), pos_, got) || got != window_.size()) throw Truncated{};
    window_start_ = pos_;
  }

  support::FileHandle& file_;
  uint64_t size_;
  uint64_t pos_ = 0;
  std::string window_;
  uint64_t window_start_ = 0;
};

void require(bool condition, const char* what) {
  if (!condition) throw Invalid{what};
}

// Bytes per block and elements per block of each ggml tensor type, by type number; {0, 0} for
// numbers that are retired or unused.
constexpr TensorTypeLayout TYPE_LAYOUTS[] = {
    {4, 1},    {2, 1},    {18, 32},  {20, 32},  {0, 0},    {0, 0},    {22, 32},  {24, 32},  {34, 32},
    {36, 32},  {84, 256}, {110, 256}, {144, 256}, {176, 256}, {210, 256}, {292, 256}, {66, 256}, {74, 256},
    {98, 256}, {50, 256}, {18, 32},  {110, 256}, {82, 256}, {136, 256}, {1, 1},    {2, 1},    {4, 1},
    {8, 1},    {8, 1},    {56, 256}, {2, 1},    {0, 0},    {0, 0},    {0, 0},    {54, 256}, {66, 256},
    {0, 0},    {0, 0},    {0, 0},    {17, 32},  {36, 64},  {18, 128},
};

// The tensor type of the big matrices for each weight format of the header.
int32_t matrix_type(int32_t ftype) {
  // Header formats 4 to 6 and anything above 14 fall to -1, so known_ftype refuses them. For
  // example, ftype 8 stores its matrices as type 6.
  switch (ftype) {
    case 0: return 0;   // f32
    case 1: return 1;   // f16
    case 2: return 2;   // q4_0
    case 3: return 3;   // q4_1
    case 7: return 8;   // q8_0
    case 8: return 6;   // q5_0
    case 9: return 7;   // q5_1
    case 10: return 10;  // q2_K
    case 11: return 11;  // q3_K
    case 12: return 12;  // q4_K
    case 13: return 13;  // q5_K
    case 14: return 14;  // q6_K
    default: return -1;
  }
}

bool known_ftype(int32_t ftype) { return matrix_type(ftype) >= 0; }

// The least the header's sizes imply for the weight matrices alone. whisper.cpp sizes its
// buffers from the header, so a header that promises far more than the file holds would make
// it ask for gigabytes before it reads a single tensor.
uint64_t implied_matrix_bytes(const ModelFileInfo& info) {
  const uint64_t n = static_cast<uint64_t>(info.n_state);
  // For example, n_state 512 with 6 encoder and 6 decoder layers and n_vocab 51865 gives
  // 18,874,368 + 25,165,824 + 26,554,880 + 786,432 = 71,381,504 elements.
  uint64_t elements = uint64_t(info.n_audio_layer) * 12 * n * n + uint64_t(info.n_text_layer) * 16 * n * n +
                      uint64_t(info.n_vocab) * n + 3 * n * n;
  // The dereference relies on walk having checked known_ftype first; each type that matrix_type
  // returns has a nonzero table entry.
  const auto layout = *tensor_type_layout(matrix_type(info.ftype));
  return elements / layout.block * layout.bytes;
}

ModelFileInfo walk(Reader& reader) {
  uint32_t magic = 0;
  // A file shorter than four bytes is reported as not a ggml model rather than as truncated.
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
  // Drops the quantisation version, so 2008 becomes 8. A negative value is kept as it is and
  // refused by known_ftype.
  info.ftype = ftype >= 0 ? ftype % QUANTISATION_VERSION_FACTOR : ftype;

  require(info.n_vocab >= 51864 && info.n_vocab <= 51866, "unexpected vocabulary size");
  require(n_audio_ctx == AUDIO_CTX && n_text_ctx == TEXT_CTX, "unexpected context sizes");
  require(info.n_state > 0 && info.n_state <= 8192 && n_text_state == info.n_state, "unexpected model width");
  require(n_audio_head > 0 && info.n_state % n_audio_head == 0, "unexpected number of attention heads");
  require(n_text_head > 0 && info.n_state % n_text_head == 0, "unexpected number of attention heads");
  require(info.n_audio_layer > 0 && info.n_audio_layer <= 64, "unexpected number of layers");
  require(info.n_text_layer > 0 && info.n_text_layer <= 64, "unexpected number of layers");
  require(info.n_mels == 80 || info.n_mels == 128, "unexpected number of mel bins");
  require(known_ftype(info.ftype), "unknown weight format");

  // The filter bank's header must repeat n_mels and the 201 bins; its floats are bounded and
  // skipped, not read.
  require(reader.read<int32_t>() == info.n_mels, "mel filter bank does not match the model");
  require(reader.read<int32_t>() == N_FFT_BINS, "unexpected mel filter bank size");
  reader.skip(uint64_t(info.n_mels) * N_FFT_BINS * sizeof(float));

  const auto n_tokens = reader.read<int32_t>();
  // Each entry's length is capped at 1024 bytes, so a corrupt length fails at once instead of
  // skipping far into the file.
  require(n_tokens >= 0 && n_tokens <= info.n_vocab, "unexpected vocabulary size");
  for (int32_t i = 0; i < n_tokens; ++i) {
    const auto bytes = reader.read<uint32_t>();
    require(bytes <= MAX_TOKEN_BYTES, "vocabulary entry too long");
    reader.skip(bytes);
  }

  // Encoder: 7 tensors and 15 per layer; decoder: 4 tensors and 24 per layer.
  const int32_t expected = 7 + 15 * info.n_audio_layer + 4 + 24 * info.n_text_layer;
  // Names must be unique. For example, 6 encoder and 6 decoder layers expect 7 + 90 + 4 + 144 =
  // 245 tensors.
  std::set<std::string> names;
  // The loop stops only exactly at the end of the file; a record that runs past the end throws
  // Truncated.
  while (!reader.at_end()) {
    const auto n_dims = reader.read<int32_t>();
    const auto name_bytes = reader.read<int32_t>();
    const auto type = reader.read<int32_t>();
    require(n_dims >= 1 && n_dims <= 4, "tensor with an unexpected number of dimensions");
    require(name_bytes >= 1 && name_bytes <= MAX_NAME_BYTES, "tensor with an unexpected name");
    const auto layout = tensor_type_layout(type);
    require(layout.has_value(), "tensor of an unknown type");
    const uint64_t type_bytes = layout->bytes;
    const int64_t block = layout->block;

    int64_t elements = 1;
    for (int32_t d = 0; d < n_dims; ++d) {
      const auto extent = reader.read<int32_t>();
      require(extent >= 1, "tensor with an empty dimension");
      elements *= extent;
      // Both each extent and the running product stay within int32, so the next multiplication
      // always fits in int64.
      require(elements <= std::numeric_limits<int32_t>::max(), "tensor too large");
    }
    // A blocked type stores whole blocks only; a type with 32 elements per block needs a multiple
    // of 32 elements.
    require(elements % block == 0, "tensor size does not fit its type");
    require(names.insert(reader.read_string(name_bytes)).second, "tensor stored twice");
    // The data length is the number of blocks times the bytes per block.
    reader.skip(uint64_t(elements) / uint64_t(block) * type_bytes);
  }
  // Fewer tensors than expected means the file was cut at a record boundary; more means the file
  // is invalid.
  if (int32_t(names.size()) < expected) throw Truncated{};
  require(int32_t(names.size()) == expected, "unexpected number of tensors");
  // The file's size bounds what the header claims, so a header promising more weights than the
  // file holds is refused before any loader sizes its buffers from it.
  require(implied_matrix_bytes(info) <= reader.size(), "the header asks for more weights than the file holds");
  info.n_tensors = expected;
  return info;
}

}  // namespace

std::optional<TensorTypeLayout> tensor_type_layout(int32_t type) {
  // Out-of-range numbers and {0, 0} entries both give nullopt, which walk reports as an unknown
  // type.
  if (type < 0 || type >= int32_t(std::size(TYPE_LAYOUTS)) || TYPE_LAYOUTS[type].block == 0) return std::nullopt;
  return TYPE_LAYOUTS[type];
}

ModelFileInfo check_model_file(support::FileHandle& file, const std::filesystem::path& path) {
  support::FileStatus status;
  // The status gives the length that bounds every read the Reader makes.
  if (file.status(status)) throw ModelError(support::format("Whisper model file %s cannot be read", path.string()));
  Reader reader(file, status.size);
  try {
    return walk(reader);
  } catch (const Truncated&) {
    throw ModelError(support::format("Whisper model file %s is truncated", path.string()));
  } catch (const Invalid& invalid) {
    throw ModelError(support::format("Whisper model file %s is not usable: %s", path.string(), invalid.what));
  }
}

support::FileHandle open_whisper_model(const std::filesystem::path& path, support::Owner owner) {
  std::error_code error;
  support::FileHandle file;
  try {
    // A refusal keeps its own message. A missing file is singled out before the generic failure to
    // read.
    file = open_model_file(path, owner, error);
  } catch (const inference::ModelFileRefused& refused) {
    throw ModelError(refused.what());
  }
  if (error == std::errc::no_such_file_or_directory) {
    throw ModelError(support::format("Whisper model file %s not found", path.string()));
  }
  if (!file) throw ModelError(support::format("Whisper model file %s cannot be read", path.string()));
  return file;
}

ModelFileInfo check_model_file(const std::filesystem::path& path, support::Owner owner) {
  support::FileHandle file = open_whisper_model(path, owner);
  return check_model_file(file, path);
}

}  // namespace inference::whisper
