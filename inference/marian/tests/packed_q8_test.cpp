// The packed 8-bit products and row lookups against ggml's own on the same Q8_0 matrices.
#include "inference/marian/packed_q8.h"

#include <ggml.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "inference/marian/tests/ggml_fixture.h"

namespace inference::marian {
namespace {

struct Shape {
  int64_t in, out, rows;
};

class PackedQ8Test : public testing::GgmlFixture<::testing::TestWithParam<Shape>> {
 protected:
  void SetUp() override {
    if (!packed_q8_supported()) GTEST_SKIP() << "this processor has no VNNI";
    GgmlFixture::SetUp();
  }

  ggml_tensor* random_f32(int64_t n0, int64_t n1, float scale) { return random(n0, n1, 1, 1, scale); }
  ggml_tensor* quantized(const ggml_tensor* f) {
    ggml_tensor* q = ggml_new_tensor_2d(ctx_, GGML_TYPE_Q8_0, f->ne[0], f->ne[1]);
    ggml_quantize_chunk(GGML_TYPE_Q8_0, static_cast<const float*>(f->data), q->data, 0, f->ne[1], f->ne[0], nullptr);
    return q;
  }
  ggml_tensor* copy(const ggml_tensor* t) {
    ggml_tensor* c = ggml_dup_tensor(ctx_, t);
    std::memcpy(c->data, t->data, ggml_nbytes(t));
    return c;
  }
};

TEST_P(PackedQ8Test, ProductsAndRowsMatchGgml) {
  const Shape s = GetParam();
  ggml_tensor* w = quantized(random_f32(s.in, s.out, 0.1f));
  ggml_tensor* bias = random_f32(s.out, 1, 1.0f);
  ggml_tensor* x = random_f32(s.in, s.rows, 1.0f);
  ggml_tensor* ids = ggml_new_tensor_1d(ctx_, GGML_TYPE_I32, s.rows);
  for (int64_t i = 0; i < s.rows; ++i) static_cast<int32_t*>(ids->data)[i] = int32_t((i * 7 + 3) % s.out);

  ggml_tensor* expected = ggml_add(ctx_, ggml_mul_mat(ctx_, w, x), bias);
  ggml_tensor* expected_rows = ggml_get_rows(ctx_, w, ids);
  compute(expected, 1);
  compute(expected_rows, 1);

  ggml_tensor* packed = copy(w);
  ASSERT_TRUE(can_pack_q8(packed));
  pack_q8(packed);
  for (auto [kernel, threads] : {std::pair{PackedKernel::avx512_vnni, 1}, std::pair{PackedKernel::avx512_vnni, 3},
                                 std::pair{PackedKernel::avx_vnni, 1}, std::pair{PackedKernel::avx_vnni, 3}}) {
    if (!packed_q8_runs(kernel)) continue;
    SCOPED_TRACE(kernel == PackedKernel::avx512_vnni ? "AVX-512 VNNI" : "AVX-VNNI");
    ggml_tensor* got = packed_q8_linear(ctx_, packed, bias, x, kernel);
    ggml_tensor* got_rows = packed_q8_get_rows(ctx_, packed, ids);
    compute(got, threads);
    compute(got_rows, threads);
    ASSERT_EQ(got->ne[0], s.out);
    ASSERT_EQ(got->ne[1], s.rows);
    const auto* e = static_cast<const float*>(expected->data);
    const auto* g = static_cast<const float*>(got->data);
    for (int64_t i = 0; i < s.out * s.rows; ++i) ASSERT_NEAR(g[i], e[i], 1e-4f * (1.0f + std::fabs(e[i]))) << i;
    EXPECT_EQ(std::memcmp(got_rows->data, expected_rows->data, ggml_nbytes(expected_rows)), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, PackedQ8Test,
                         ::testing::Values(Shape{32, 16, 1}, Shape{64, 32, 8}, Shape{96, 48, 9}, Shape{512, 64, 17},
                                           Shape{2048, 16, 64}));

TEST(PackedQ8, OnlyWholeGroupsOfEightBitRowsArePacked) {
  ggml_init_params params{1 << 20, nullptr, true};
  ggml_context* ctx = ggml_init(params);
  EXPECT_TRUE(can_pack_q8(ggml_new_tensor_2d(ctx, GGML_TYPE_Q8_0, 64, 32)));
  EXPECT_FALSE(can_pack_q8(ggml_new_tensor_2d(ctx, GGML_TYPE_Q8_0, 64, 24)));
  EXPECT_FALSE(can_pack_q8(ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 64, 32)));
  ggml_free(ctx);
}

}  // namespace
}  // namespace inference::marian
