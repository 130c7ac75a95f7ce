/*
 * Speaks text through the espeak-ng program. It lists voices by running the program with --voices
 * and parsing the table. It picks a voice for a language code from locale tags, the code itself
 * and alternate names, then a prefix match. It synthesises by piping the text in and decoding the
 * WAV written to stdout into float samples.
 */
#include "vorlang/output/espeak_voice.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "platforms/mac_voices.h"
#include "support/log.h"
#include "support/process.h"
#include "support/text.h"
#include "support/utf8.h"
#include "support/wav.h"

namespace vorlang {

namespace {

// Codes whose espeak-ng language has another name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> ESPEAK_NAMES{{{"zh", "cmn"}}};

// A synthesis longer than this is a hung child; a listing longer than this is a broken install.
constexpr auto SPEAK_TIMEOUT = std::chrono::seconds(60);
constexpr auto LIST_TIMEOUT = std::chrono::seconds(20);

std::string lower(std::string_view s) { return support::text::lower(std::string(s)); }

}  // namespace

std::vector<EspeakEntry> parse_espeak_voices(std::string_view listing) {
  std::vector<EspeakEntry> entries;
  // The first line of the listing is the column header and is skipped.
  bool header = true;
  for (const std::string& line : support::text::split_lines(std::string(listing))) {
    if (header) {  // "Pty Language Age/Gender VoiceName File Other Languages"
      header = false;
      continue;
    }
    const std::vector<std::string> fields = support::text::split_words(line);
    // Rows with fewer than four words are skipped. The language is the second column and the voice
    // name the fourth.
    if (fields.size() < 4) continue;
    entries.push_back({fields[1], fields[3]});
  }
  return entries;
}

std::vector<EspeakEntry> espeak_voices(const std::string& program) {
  support::ProcessOptions options;
  options.timeout = LIST_TIMEOUT;
  const support::ProcessResult result = support::run_process({program, "--voices"}, options);
  // A missing program, a timeout or a failed exit gives an empty list, so espeak_pick then finds
  // nothing.
  if (!result.started || result.timed_out || result.exit_code != 0) {
    support::log::warning("listing voices: %s", program + (result.started ? " --voices failed" : " is not installed"));
    return {};
  }
  return parse_espeak_voices(support::utf8::repair(result.out));
}

std::optional<EspeakEntry> espeak_pick(const std::vector<EspeakEntry>& voices, std::string_view lang) {
  std::vector<std::string> wanted;
  // Locale tags come first, lowercased with underscores turned to hyphens, for example "pt_BR" to
  // "pt-br". The bare code comes next, then the espeak-ng name.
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
  // The order of wanted decides: the first tag with any matching voice wins, and within a tag the
  // first listed voice wins.
  for (const std::string& want : wanted) {
    for (const EspeakEntry& entry : voices) {
      if (lower(entry.language) == want) return entry;
    }
  }
  // The hyphen in the prefix means "en" matches "en-gb" but not "eng".
  const std::string prefix = lower(lang) + "-";
  for (const EspeakEntry& entry : voices) {
    if (lower(entry.language).starts_with(prefix)) return entry;
  }
  return std::nullopt;
}

platforms::Spoken read_espeak_wav(std::string_view bytes) {
  std::istringstream in{std::string(bytes)};
  support::wav::Header header;
  try {
    header = support::wav::read_header(in);
  } catch (const support::wav::HeaderError& error) {
    throw std::runtime_error(std::string("espeak-ng wrote no WAV audio: ") + error.what());
  }
  if (header.channels != 1 || header.bits != 16) {
    throw std::runtime_error("espeak-ng wrote audio other than mono 16-bit PCM");
  }
  if (header.rate == 0) throw std::runtime_error("espeak-ng wrote a rate of 0");
  // The size field is left open on a pipe: the samples run to the end of the stream.
  const std::string_view data = bytes.substr(std::min<std::size_t>(header.data_offset, bytes.size()));
  // An odd trailing byte is dropped.
  std::vector<float> samples(data.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto low = static_cast<unsigned char>(data[2 * i]);
    const auto high = static_cast<unsigned char>(data[2 * i + 1]);
    // Each sample is little-endian signed 16-bit, scaled into [-1, 1). For example, the bytes 0x00
    // 0x80 give -32768, which becomes -1.0.
    samples[i] = static_cast<float>(static_cast<int16_t>(low | (high << 8)) / 32768.0);
  }
  return platforms::Spoken(std::move(samples), static_cast<int>(header.rate));
}

EspeakVoice::EspeakVoice(EspeakEntry entry, std::string program)
    : entry_(std::move(entry)), program_(std::move(program)) {}

platforms::Spoken EspeakVoice::generate(const std::string& text, int /*sid*/, double speed) {
  // Speed is clamped to 0.5–2.0, so a speed of 3.0 speaks at twice WORDS_PER_MINUTE.
  const int wpm = static_cast<int>(std::nearbyint(WORDS_PER_MINUTE * std::clamp(speed, 0.5, 2.0)));
  support::ProcessOptions options;
  options.timeout = SPEAK_TIMEOUT;
  options.input = text;
  const support::ProcessResult result =
      support::run_process({program_, "-v", entry_.language, "-s", std::to_string(wpm), "--stdout"}, options);
  if (!result.started) throw std::runtime_error("cannot start " + program_);
  if (result.timed_out) throw std::runtime_error(program_ + " timed out after 60 seconds");
  if (result.exit_code != 0) {
    // Stderr is repaired to UTF-8 and cut to 200 before it goes into the message.
    throw std::runtime_error(program_ + " failed: " + support::utf8::cut(support::utf8::repair(result.err), 200));
  }
  return read_espeak_wav(result.out);
}

}  // namespace vorlang
