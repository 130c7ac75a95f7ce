// The seams to the speech outputs: one spoken output per entry of the setting `outputs`, and
// the voice lookup that every output and the language preparation share.
//
//   OutputSpec spec{"Speakers", "es", true, voices, std::nullopt, rendered};
//   std::shared_ptr<SpokenOutput> out = services.make_output(spec);  // its player starts at once
//   out->say("Hola");                       // returns at once
//   out->close();  // texts queued after this are never spoken
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vorlang {

class Rendered;

class VoiceLookup {
 public:
  virtual ~VoiceLookup() = default;
  // True when a voice exists for the language.
  virtual bool available(const std::string& lang) = 0;
  // Loads the language's voice (starting a missing neural voice's download); throws with the
  // text to show when there is none yet.
  virtual void get(const std::string& lang) = 0;
};

struct OutputSpec {
  std::string device;
  std::string lang;
  bool audible = true;
  std::shared_ptr<VoiceLookup> voices;
  std::optional<std::filesystem::path> fake_dir;  // test speakers: clips go here as WAV files
  std::shared_ptr<Rendered> rendered;
};

// The engine builds these from the settings; the live pipeline speaks through the same objects.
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
