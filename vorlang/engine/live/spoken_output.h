// What the live pipeline needs of one spoken output: its language and device, whether the
// room hears it, a queue for texts to speak, and when it was playing.
//
//   for (auto& out : host.outputs())
//     if (out->lang() != line.lang) out->say(translation);
#pragma once

#include <string>

namespace vorlang::live {

class SpokenOutput {
 public:
  virtual ~SpokenOutput() = default;
  virtual std::string lang() const = 0;
  virtual std::string device() const = 0;
  // The microphones can hear it (its settings entry says so).
  virtual bool audible() const = 0;
  // Queues the text for the output's player; returns at once.
  virtual void say(const std::string& text) = 0;
  // Whether it was playing a clip at wall-clock time `t` (with the clip's short tail).
  virtual bool playing_at(double t) const = 0;
};

}  // namespace vorlang::live
