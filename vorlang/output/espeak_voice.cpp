#include "vorlang/output/espeak_voice.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platforms/mac_voices.h"
#include "support/log.h"
#include "support/process.h"
#include "support/text.h"
#include "support/utf8.h"

namespace vorlang {

namespace {

// Codes whose espeak-ng language has another name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> ESPEAK_NAMES{{{"zh", "cmn"}}};

// A synthesis longer than this is a hung child; a listing longer than this is a broken install.
constexpr auto SPEAK_TIMEOUT = std::chrono::seconds(60);
constexpr auto LIST_TIMEOUT = std::chrono::seconds(20);

std::string lower(std::string_view s) { return support::text::lower(std::string(s)); }

uint32_t le32(std::string_view b, std::size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

}  // namespace

std::vector<EspeakEntry> parse_espeak_voices(std::string_view listing) {
  std::vector<EspeakEntry> entries;
  bool header = true;
  for (const std::string& line : support::text::split_lines(std::string(listing))) {
    if (header) {  // "Pty Language Age/Gender VoiceName File Other Languages"
      header = false;
      continue;
    }
    const std::vector<std::string> fields = support::text::split_words(line);
    if (fields.size() < 4) continue;
    entries.push_back({fields[1], fields[3]});
  }
  return entries;
}

std::vector<EspeakEntry> espeak_voices(const std::string& program) {
  support::ProcessOptions options;
  options.timeout = LIST_TIMEOUT;
  const support::ProcessResult result = support::run_process({program, "--voices"}, options);
  if (!result.started || result.timed_out || result.exit_code != 0) {
    support::log::warning("listing voices: %s", program + (result.started ? " --voices failed" : " is not installed"));
    return {};
  }
  return parse_espeak_voices(support::utf8::repair(result.out));
}

std::optional<EspeakEntry> espeak_pick(const std::vector<EspeakEntry>& voices, std::string_view lang) {
  std::vector<std::string> wanted;
  for (const auto& row : platforms::MAC_LOCALE) {
    if (row.code == lang) {
      std::string tag = lower(row.locale);
      std::replace(tag.begin(), tag.end(), '_', '-');
      wanted.push_back(tag);
    }
  }
  wanted.push_back(lower(lang));
  for (const auto& [code, name] : ESPEAK_NAMES) {
    if (code == lang) wanted.emplace_back(name);
  }
  for (const std::string& want : wanted) {
    for (const EspeakEntry& entry : voices) {
      if (lower(entry.language) == want) return entry;
    }
  }
  const std::string prefix = lower(lang) + "-";
  for (const EspeakEntry& entry : voices) {
    if (lower(entry.language).starts_with(prefix)) return entry;
  }
  return std::nullopt;
}

platforms::Spoken read_espeak_wav(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
    throw std::runtime_error("espeak-ng wrote no WAV audio");
  }
  std::size_t at = 12;
  int rate = 0;
  while (at + 8 <= bytes.size()) {
    const std::string_view id = bytes.substr(at, 4);
    const uint32_t size = le32(bytes, at + 4);
    at += 8;
    if (id == "fmt ") {
      if (size < 16 || at + 16 > bytes.size()) throw std::runtime_error("espeak-ng wrote a cut WAV header");
      if (le16(bytes, at) != 1 || le16(bytes, at + 2) != 1 || le16(bytes, at + 14) != 16) {
        throw std::runtime_error("espeak-ng wrote audio other than mono 16-bit PCM");
      }
      rate = static_cast<int>(le32(bytes, at + 4));
    } else if (id == "data") {
      if (rate <= 0) throw std::runtime_error("espeak-ng wrote samples before their format");
      // The size field is left open on a pipe: the samples run to the end of the stream.
      const std::size_t count = (bytes.size() - at) / 2;
      std::vector<float> samples(count);
      for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<float>(static_cast<int16_t>(le16(bytes, at + 2 * i)) / 32768.0);
      }
      return platforms::Spoken(std::move(samples), rate);
    }
    if (size > bytes.size() - at) break;
    at += size + (size & 1);
  }
  throw std::runtime_error("espeak-ng wrote no samples");
}

EspeakVoice::EspeakVoice(EspeakEntry entry, std::string program)
    : entry_(std::move(entry)), program_(std::move(program)) {}

platforms::Spoken EspeakVoice::generate(const std::string& text, int /*sid*/, double speed) {
  const int wpm = static_cast<int>(std::nearbyint(WORDS_PER_MINUTE * std::clamp(speed, 0.5, 2.0)));
  support::ProcessOptions options;
  options.timeout = SPEAK_TIMEOUT;
  options.input = text;
  const support::ProcessResult result =
      support::run_process({program_, "-v", entry_.language, "-s", std::to_string(wpm), "--stdout"}, options);
  if (!result.started) throw std::runtime_error("cannot start " + program_);
  if (result.timed_out) throw std::runtime_error(program_ + " timed out after 60 seconds");
  if (result.exit_code != 0) {
    throw std::runtime_error(program_ + " failed: " + support::utf8::cut(support::utf8::repair(result.err), 200));
  }
  return read_espeak_wav(result.out);
}

}  // namespace vorlang
