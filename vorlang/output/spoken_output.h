// One spoken output as its users see it: the engine builds one per entry of the setting
// `outputs`, and the live pipeline speaks translations through the same objects and asks them
// when they were playing, for its echo test.
//
//   for (auto& out : outputs)
//     if (out->lang() != line.lang) out->say(translation);  // returns at once
//   out->close();  // texts queued after this are never spoken
#pragma once

#include <string>

namespace vorlang {

class SpokenOutput {
 public:
  virtual ~SpokenOutput() = default;
  virtual std::string device() const = 0;
  virtual std::string lang() const = 0;
  // The microphones can hear it (its settings entry says so).
  virtual bool audible() const = 0;
  // Queues a text for the player; returns at once.
  virtual void say(const std::string& text) = 0;
  // Whether it was playing a clip at wall-clock time `t` (with the clip's short tail).
  virtual bool playing_at(double t) const = 0;
  // Queues the end mark: the player ends after the texts queued before it.
  virtual void close() = 0;
};

}  // namespace vorlang
