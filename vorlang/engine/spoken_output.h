// The seams to the speech outputs: what the engine makes one spoken output from (one per entry
// of the setting `outputs`), and the voice lookup that every output and the language preparation
// share.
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

#include "vorlang/output/spoken_output.h"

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

}  // namespace vorlang
