// A call spoken by espeak-ng for the replay tests: the utterances one after another at 48 kHz,
// a second of silence first and a pause after each.
//
//   auto wav = spoken_call(dir, {{"en", "Good morning."}, {"es+f3", "Buenos días."}});
//   if (!wav) GTEST_SKIP() << "espeak-ng is not installed";
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/process.h"
#include "support/testing/temp_dir.h"
#include "support/testing/wav_builder.h"
#include "vorlang/audio/dsp/wav.h"
#include "vorlang/config/constants.h"

namespace vorlang::live::testing {

struct Utterance {
  std::string voice;  // an espeak-ng voice: language, "+" and a variant
  std::string text;
};

inline std::optional<std::filesystem::path> spoken_call(const support::testing::TempDir& dir,
                                                        const std::vector<Utterance>& utterances,
                                                        double pause_s = 1.5) {
  std::vector<int16_t> audio(MIC_RATE, 0);
  for (std::size_t i = 0; i < utterances.size(); ++i) {
    const auto part = dir / ("utterance" + std::to_string(i) + ".wav");
    const auto result = support::run_process(
        {"espeak-ng", "-v", utterances[i].voice, "-s", "150", "-w", part.string(), utterances[i].text});
    if (!result.started || result.exit_code != 0) return std::nullopt;
    const std::vector<int16_t> speech = decode_file(part, MIC_RATE);
    audio.insert(audio.end(), speech.begin(), speech.end());
    audio.insert(audio.end(), static_cast<std::size_t>(MIC_RATE * pause_s), 0);
  }
  support::testing::WavSpec spec;
  spec.rate = MIC_RATE;
  const auto wav = dir / "call.wav";
  support::testing::write_bytes(wav, support::testing::wav_bytes(spec, support::testing::pcm16(audio)));
  return wav;
}

// Every phrase the pages were told about ended as a line or a drop; the lines by seq.
struct PhraseEnds {
  std::set<int64_t> pending, ended;
  std::map<int64_t, support::Json> lines;
};

inline PhraseEnds phrase_ends(const std::vector<support::Json>& events) {
  PhraseEnds out;
  for (const auto& e : events) {
    const std::string type = e["type"];
    if (type == "pending") out.pending.insert(e["seq"].get<int64_t>());
    if (type == "drop" || type == "line") out.ended.insert(e["seq"].get<int64_t>());
    if (type == "line") out.lines[e["seq"].get<int64_t>()] = e;
  }
  return out;
}

}  // namespace vorlang::live::testing
