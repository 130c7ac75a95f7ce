// Kaldi-compatible log mel filter-bank features (Kaldi's compute-fbank-feats with dither 0,
// the Povey window, DC offset removal, pre-emphasis, power spectrum, no energy term).
#pragma once

#include <span>

#include "inference/onnx/features.h"

namespace inference::onnx {

struct FbankOptions {
  float sample_rate = 16000.0f;
  int num_bins = 80;
  float frame_length_ms = 25.0f;
  float frame_shift_ms = 10.0f;
  float low_freq = 20.0f;
  float high_freq = -400.0f;  // zero or less: counted down from the Nyquist frequency
  float preemphasis = 0.97f;
  bool remove_dc_offset = true;
  // false: frames centred on multiples of the shift, the signal reflected at its ends
  // (Kaldi's --snip-edges=false); true: only frames that fit wholly inside the signal.
  bool snip_edges = false;
};

// The samples are used at the scale given (Kaldi's own tools read 16-bit values, -32768..32767).
Features kaldi_fbank(std::span<const float> samples, const FbankOptions& options = {});

}  // namespace inference::onnx
