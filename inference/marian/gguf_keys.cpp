#include "inference/marian/gguf_keys.h"

#include <cstdint>
#include <cstring>
#include <string>

#include <ggml.h>
#include <gguf.h>

#include "inference/marian/errors.h"
#include "support/format.h"

namespace inference::marian {
namespace {

// GGUF value types, as the format numbers them.
enum : uint32_t {
  U8, I8, U16, I16, U32, I32, F32, BOOL, STRING, ARRAY, U64, I64, F64, TYPE_COUNT
};

constexpr uint64_t MAX_KEY_BYTES = 65536;

class Walker {
 public:
  Walker(support::FileHandle& file, const std::filesystem::path& path) : path_(path), file_(file) {
    support::FileStatus status;
    if (file_.status(status)) fail("cannot be read");
    size_ = status.size;
  }

  void walk() {
    char magic[4];
    bytes(magic, 4);
    if (std::memcmp(magic, "GGUF", 4) != 0) fail("is not a GGUF file");
    const uint32_t version = number<uint32_t>();
    if (version < 2) fail("has an unsupported GGUF version");
    const uint64_t tensors = number<uint64_t>();
    const uint64_t keys = number<uint64_t>();
    // Each key takes at least 12 bytes, so a count the file cannot hold is refused at once.
    if (keys > size_ / 12) fail("declares more keys than it holds");
    uint64_t alignment = GGUF_DEFAULT_ALIGNMENT;
    for (uint64_t i = 0; i < keys; ++i) {
      const uint64_t length = number<uint64_t>();
      if (length == 0) fail("has an empty key");
      if (length > MAX_KEY_BYTES) fail("has an overlong key");
      std::string key(length, '\0');
      bytes(key.data(), length);
      const uint32_t type = number<uint32_t>();
      if (key == GGUF_KEY_GENERAL_ALIGNMENT) {
        // ggml ends the process on an alignment of another type.
        if (type != U32) fail("has an alignment that is not a whole number");
        alignment = number<uint32_t>();
        if (alignment == 0 || (alignment & (alignment - 1)) != 0) fail("has an alignment that is not a power of 2");
      } else {
        value(type, true);
      }
    }
    // Each tensor record takes at least 32 bytes. ggml divides by every dimension, so a 0 would
    // end the process there.
    if (tensors > size_ / 32) fail("declares more tensors than it holds");
    uint64_t data_bytes = 0;  // the data section the records imply, each tensor padded
    for (uint64_t i = 0; i < tensors; ++i) {
      skip(number<uint64_t>());  // name: ggml bounds its length
      const uint32_t dims = number<uint32_t>();
      if (dims == 0 || dims > 4) fail("has a tensor of unsupported rank");
      int64_t shape[4] = {1, 1, 1, 1};
      for (uint32_t d = 0; d < dims; ++d) {
        shape[d] = number<int64_t>();
        if (shape[d] < 1) fail("has a tensor with an empty or negative dimension");
      }
      const uint32_t type = number<uint32_t>();
      const uint64_t offset = number<uint64_t>();
      // ggml makes room for every tensor the records describe before it reads a byte of them,
      // and ends the process when that room cannot be had: each size is checked here against
      // the file first.
      if (offset != data_bytes) fail("has a tensor out of place in the data");
      const uint64_t padded = padded_size(tensor_bytes(shape, type), alignment);
      if (padded > size_ - data_bytes) fail("has tensors larger than the file");
      data_bytes += padded;
    }
    if (tensors == 0) return;
    const uint64_t data_start = padded_size(offset_, alignment);
    if (data_start > size_ || data_bytes > size_ - data_start) fail("is shorter than its tensors");
  }

 private:
  [[noreturn]] void fail(const char* what) {
    throw TranslatorError(support::format("%s %s", path_.string(), what));
  }

  void bytes(char* out, uint64_t n) {
    if (n > size_ - offset_) fail("is truncated");
    std::size_t got = 0;
    if (file_.read_at(out, n, offset_, got) || got != n) fail("is truncated");
    offset_ += n;
  }

  void skip(uint64_t n) {
    if (n > size_ - offset_) fail("is truncated");
    offset_ += n;
  }

  template <typename T>
  T number() {
    T v;
    bytes(reinterpret_cast<char*>(&v), sizeof v);
    return v;
  }

  // The bytes of one tensor of `type` and `shape` (each dimension at least 1).
  uint64_t tensor_bytes(const int64_t (&shape)[4], uint32_t type) {
    if (type >= GGML_TYPE_COUNT) fail("has a tensor of unknown type");
    const auto kind = static_cast<ggml_type>(type);
    const uint64_t block = static_cast<uint64_t>(ggml_blck_size(kind));
    const uint64_t block_bytes = ggml_type_size(kind);
    if (block == 0 || block_bytes == 0) fail("has a tensor of unknown type");
    if (static_cast<uint64_t>(shape[0]) % block != 0) fail("has a tensor row that does not fill its blocks");
    uint64_t bytes = static_cast<uint64_t>(shape[0]) / block;
    for (uint64_t factor : {block_bytes, static_cast<uint64_t>(shape[1]), static_cast<uint64_t>(shape[2]),
                            static_cast<uint64_t>(shape[3])}) {
      if (bytes > size_ / factor) fail("has tensors larger than the file");
      bytes *= factor;
    }
    return bytes;
  }

  // `bytes` rounded up to `alignment` (a power of 2), for sizes within the file.
  static uint64_t padded_size(uint64_t bytes, uint64_t alignment) {
    return (bytes + alignment - 1) / alignment * alignment;
  }

  static uint64_t scalar_size(uint32_t type) {
    switch (type) {
      case U8: case I8: case BOOL: return 1;
      case U16: case I16: return 2;
      case U32: case I32: case F32: return 4;
      case U64: case I64: case F64: return 8;
      default: return 0;
    }
  }

  void value(uint32_t type, bool may_be_array) {
    if (type >= TYPE_COUNT) fail("has a value of unknown type");
    if (type == STRING) return skip(number<uint64_t>());
    if (type == ARRAY) {
      if (!may_be_array) fail("has an array of arrays");
      const uint32_t inner = number<uint32_t>();
      const uint64_t count = number<uint64_t>();
      if (inner >= TYPE_COUNT || inner == ARRAY) fail("has an array of unknown type");
      if (inner == STRING) {
        if (count > (size_ - offset_) / 8) fail("is truncated");
        for (uint64_t i = 0; i < count; ++i) skip(number<uint64_t>());
        return;
      }
      const uint64_t each = scalar_size(inner);
      if (count > (size_ - offset_) / each) fail("is truncated");
      return skip(count * each);
    }
    skip(scalar_size(type));
  }

  std::filesystem::path path_;
  support::FileHandle& file_;
  uint64_t size_ = 0;
  uint64_t offset_ = 0;
};

}  // namespace

void check_gguf_keys(support::FileHandle& file, const std::filesystem::path& path) { Walker(file, path).walk(); }

}  // namespace inference::marian
