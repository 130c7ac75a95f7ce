// A test fixture with a ggml context for graphs of the tests' own tensors: random inputs and
// computing a result on a given number of threads.
//
//   class MyTest : public testing::GgmlFixture<::testing::Test> {};
//   TEST_F(MyTest, X) { ggml_tensor* x = random(8, 2, 1, 1, 1.0f); compute(ggml_relu(ctx_, x), 2); }
#pragma once

#include <ggml.h>
#include <gtest/gtest.h>

#include <random>

#include "inference/common/ggml_cpu_runtime.h"

namespace inference::marian::testing {

template <class Base>
class GgmlFixture : public Base {
 protected:
  void SetUp() override {
    ggml_cpu::require();
    ctx_ = ggml_init({64 << 20, nullptr, false});
  }
  void TearDown() override {
    if (ctx_) ggml_free(ctx_);
  }

  // Normally distributed floats with the given standard deviation.
  ggml_tensor* random(int64_t n0, int64_t n1, int64_t n2, int64_t n3, float scale) {
    ggml_tensor* t = ggml_new_tensor_4d(ctx_, GGML_TYPE_F32, n0, n1, n2, n3);
    std::normal_distribution<float> normal(0.0f, scale);
    auto* data = static_cast<float*>(t->data);
    for (int64_t i = 0; i < ggml_nelements(t); ++i) data[i] = normal(random_);
    return t;
  }
  void compute(ggml_tensor* out, int threads) {
    ggml_cgraph* graph = ggml_new_graph(ctx_);
    ggml_build_forward_expand(graph, out);
    ggml_cpu::GraphRunner runner;
    ASSERT_TRUE(runner.compute(graph, threads));
  }

  std::mt19937 random_{7};
  ggml_context* ctx_ = nullptr;
};

}  // namespace inference::marian::testing
