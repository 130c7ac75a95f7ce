// Reader for NumPy's .npz archives (a ZIP of .npy arrays), as Marian stores its models.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "inference/marian/errors.h"

namespace inference::marian {

struct NpyArray {
  std::string dtype;            // NumPy type string without byte order, e.g. "f4", "i1"
  std::vector<int64_t> shape;
  std::vector<uint8_t> data;    // little-endian, C order

  int64_t elements() const;
  // The array as 32-bit floats; throws for other element types.
  std::vector<float> as_floats() const;
};

// Parses one .npy file held in memory: array `name` of the file `file` (both named in errors).
NpyArray parse_npy(const std::vector<uint8_t>& bytes, const std::string& file, const std::string& name);
// Reads every array of an .npz file, keyed by member name without ".npy".
std::map<std::string, NpyArray> read_npz(const std::filesystem::path& path);
// Reads one array of an .npz file; throws when it is not there.
NpyArray read_npz_array(const std::filesystem::path& path, const std::string& name);
// The shape of one array of an .npz file, read from its header alone; nullopt when it is not there.
std::optional<std::vector<int64_t>> read_npz_shape(const std::filesystem::path& path, const std::string& name);

}  // namespace inference::marian
