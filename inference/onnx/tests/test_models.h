// The tiny random models and numpy reference outputs that make_models.py wrote when the test was
// built.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/json.h"

namespace inference::onnx::testing {

struct TestModels {
  std::filesystem::path dir;
  support::Json expected;  // expected.json

  std::filesystem::path operator/(const std::string& name) const { return dir / name; }
};

const TestModels& test_models();

// A raw little-endian float32 file.
std::vector<float> read_floats(const std::filesystem::path& path);

}  // namespace inference::onnx::testing
