// Speaker identification for one call: which configured speaker said a phrase, from the
// phone/room cue (phone_cue.h), voice embeddings learnt during the call, and continuity with
// an unfinished line. Also counts the languages heard per speaker and corrects a line's speaker.
//
//   Speakers speakers(configs, open_voice_embedder(model("speaker.onnx"), configs.size()));
//   int who = speakers.identify(seq, audio16k, hf_share(voiced48k), cont, input.allowed);
//   speakers.count_language(who, heard.lang);
//   speakers.reassign({seq}, 1);   // the user says it was speaker 1
//   auto next_call = speakers.afresh();  // nothing learnt, the same model: no second load
//
// identify and reassign may run on different threads; the embedding is computed outside the
// lock, so a correction never waits for the model. The voice model is shared with the objects
// afresh() makes, which may use it at the same time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/json.h"
#include "vorlang/recognition/ear.h"
#include "vorlang/recognition/voice_embedder.h"

namespace vorlang::recognition {

// One entry of the cleaned speaker list, as far as identification reads it.
struct SpeakerConfig {
  std::string where = "room";  // "phone" or "room"
  std::string lang = "auto";   // a language code, or "auto"
};

// The cleaned `speakers` setting (a list of objects with "where" and "lang").
std::vector<SpeakerConfig> speaker_configs(const support::Json& speakers);

// Where the cue is sure, and where it is split between phone and room.
struct CueLimits {
  double phone_sure = 0.00004;  // below: surely the phone
  double room_sure = 0.0008;    // above: surely the room
  double phone_hf = 0.0001;     // in between: the phone below, the room from here on
  // The limits the loaded program module read from the environment.
  static CueLimits from_module();
};

inline constexpr double NEW_SPEAKER_SIM_LIMIT = 0.45;
inline constexpr double MIN_EMBED_SECONDS = 2.0;
inline constexpr double CLEARLY_OTHER_LEAD = 0.15;

class Speakers {
 public:
  // `extractor` null: no voices are learnt (continuity and cue only). `cfg` must not be empty.
  Speakers(std::vector<SpeakerConfig> cfg, std::shared_ptr<const VoiceEmbedder> extractor, CueLimits limits = {});

  // The identification of the next call: the same speakers, limits and voice model (opening a
  // model takes seconds), with nothing learnt.
  std::shared_ptr<Speakers> afresh() const;

  size_t size() const { return cfg_.size(); }
  bool has_extractor() const { return extractor_ != nullptr; }

  // The unit embedding of a phrase of at least 2 s, else none.
  std::optional<std::vector<float>> embed(Pcm16 audio) const;

  // The speaker of phrase `seq`. `hf`: the cue or none; `cont`: a speaker whose unfinished
  // line this phrase may continue; `allowed`: the indices the input may hear (empty: all;
  // indices out of range are ignored).
  int identify(int64_t seq, Pcm16 audio, std::optional<double> hf, std::optional<int> cont = std::nullopt,
               std::span<const int> allowed = {});

  // The user's correction: the phrases `seqs` were said by `idx`. Throws std::out_of_range for
  // an index that names no speaker.
  void reassign(std::span<const int64_t> seqs, int idx);

  // Counts one phrase of speaker `idx` heard in `lang` (ignored for an index out of range).
  void count_language(int idx, const std::string& lang);
  // The speaker's configured language, none for "auto" or an unknown code.
  std::optional<std::string> fixed_lang(int idx) const;
  // The most frequent language of the speaker (at least 2 phrases), else of the whole call
  // (at least 2 phrases), else none.
  std::optional<std::string> usual_lang(int idx) const;

  // The direction of the speaker's voice, none without voice (tests and diagnostics).
  std::optional<std::vector<float>> centroid(int idx) const;

 private:
  struct Record {
    int idx;
    std::optional<std::vector<float>> emb;
    double w;
    bool learned;
  };
  using Counter = std::vector<std::pair<std::string, int>>;  // in order of first count

  std::optional<std::vector<float>> centroid_locked(int idx) const;
  bool valid(int idx) const { return idx >= 0 && static_cast<size_t>(idx) < cfg_.size(); }

  const std::vector<SpeakerConfig> cfg_;
  const std::shared_ptr<const VoiceEmbedder> extractor_;
  const CueLimits limits_;
  mutable std::mutex lock_;
  std::vector<std::optional<std::vector<float>>> sums_;  // guarded by lock_
  std::vector<Counter> langs_;                           // guarded by lock_
  std::map<int64_t, Record> seen_;                       // guarded by lock_
  std::map<std::string, int> last_;                      // guarded by lock_
};

}  // namespace vorlang::recognition
