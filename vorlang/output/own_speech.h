// The own-speech filter of one computer-audio stream: takes in the clips spoken on devices the
// stream hears and releases the stream's blocks as 16-bit samples.
//
// This is the filter's plumbing only: it notes the clips and passes every block straight on,
// rounded and clipped; locating and subtracting the clips comes with the speech output module.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "vorlang/audio/frame_queue.h"
#include "vorlang/output/rendered.h"

namespace vorlang {

class OwnSpeech {
 public:
  OwnSpeech(Rendered& rendered, DeviceTest same);

  // `block`: 1440 samples at 48000 Hz on the 16-bit scale; `wall`: its wall-clock time. Returns
  // the (block, time) pairs released, in stream order.
  std::vector<TimedBlock> process(const std::vector<float>& block, double wall);

  // Sound returned after generated silence: clips being removed are muted from here on.
  void resumed();

  // Clips taken in so far (for tests and diagnostics).
  std::size_t clips_seen() const { return clips_.size(); }

 private:
  void take_new_clips();

  Rendered& rendered_;
  DeviceTest same_;
  uint64_t seen_;
  std::vector<RenderedClip> clips_;
};

}  // namespace vorlang
