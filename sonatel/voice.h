// The neural voice: a character-input VITS model with its configuration, speaking any text as
// one clip. The text is prepared for its language, cut into sentences, each sentence run through
// the model once, and the pieces joined with short pauses and limited in peak level.
//
//   sonatel::CharVoice voice(catalogue, "uk");             // throws VoiceError
//   platforms::Spoken clip = voice.generate("Привіт. Як справи?");
//   sonatel::write_wav("out.wav", clip);
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platforms/voices.h"
#include "sonatel/catalogue.h"
#include "sonatel/voice_config.h"
#include "sonatel/voice_model.h"

namespace sonatel {

// A voice whose files are incomplete or damaged, or that the runtime refuses.
class VoiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CharVoice : public platforms::Voice {
 public:
  static constexpr double PAUSE_S = 0.18;  // silence between two sentences

  // Loads the voice of `lang` from its folder (Catalogue::folder). Without `speaker` the
  // catalogue's speaker is used. Throws LookupError for an unknown language and VoiceError for
  // a voice that cannot be used.
  CharVoice(const Catalogue& catalogue, const std::string& lang, std::optional<int> speaker = std::nullopt,
            const VoiceModelLoader& loader = load_onnx_voice);

  // The whole text as one clip at sample_rate(); no samples when nothing in it can be spoken.
  // `sid` is not used (the speaker is fixed); `speed` is clamped to 0.5..2.0. Safe from any
  // thread: model runs take turns.
  platforms::Spoken generate(const std::string& text, int sid = 0, double speed = 1.0) override;

  // The text as the voice reads it (for Ukrainian the normalised text).
  std::string prepare(std::string_view text) const;
  // The prepared sentences that generate() speaks, each holding a letter.
  std::vector<std::string> sentences(std::string_view text) const;
  // One sentence's ids: begin, pad, then each known character and a pad, then end.
  std::vector<std::int64_t> ids(std::string_view sentence) const;

  const std::string& lang() const { return lang_; }
  const std::string& name() const { return name_; }
  int sample_rate() const { return config_.sample_rate; }
  int speaker() const { return speaker_; }
  // The value given to a model with a "sid" input.
  std::int64_t speaker_id() const;

 private:
  std::int64_t id_of(char32_t symbol, std::int64_t fallback) const;

  std::string lang_;
  std::string name_;
  VoiceConfig config_;
  int speaker_ = 0;
  std::unique_ptr<VoiceModel> model_;
  bool has_sid_ = false;
  std::mutex run_lock_;
};

// Splits after ".", "!", "?" or ";" followed by white space; pieces are stripped, empty ones
// dropped.
std::vector<std::string> split_sentences(std::string_view text);

// A mono 16-bit WAV file (samples clipped to -1..1, times 32767, truncated toward zero), written
// under a temporary name and moved into place.
void write_wav(const std::filesystem::path& path, const platforms::Spoken& spoken);

}  // namespace sonatel
