// A residual connection and the layer normalisation after it as one graph operation, so that a
// decoding step's many small rows cost one pass (and one wait for the pool's threads) instead of
// ggml's add, norm, mul and add.
//
//   // x, residual [dim, rows]; gain, bias [dim]: (x + residual) normalised per row, times gain, plus bias
//   ggml_tensor* y = residual_norm(ctx, x, residual, gain, bias);
//   ggml_tensor* z = residual_norm(ctx, x, nullptr, gain, bias);   // x alone
#pragma once

struct ggml_context;
struct ggml_tensor;

namespace inference::marian {

// Added to the variance before its square root, as Marian's layer normalisation does.
constexpr float LAYER_NORM_EPS = 1e-6f;

ggml_tensor* residual_norm(ggml_context* ctx, ggml_tensor* x, ggml_tensor* residual, ggml_tensor* gain, ggml_tensor* bias);

}  // namespace inference::marian
