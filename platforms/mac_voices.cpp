/*
 * Lists, picks and speaks with the voices of the macOS "say" command. mac_voices runs "say -v ?"
 * and turns each line into a MacEntry with match_say_line, which walks the decoded line by hand in
 * place of the pattern given in the header. mac_pick ranks those entries for a language code.
 * MacVoice::generate passes the text to say on standard input and has it write a 16-bit WAV file
 * into a TempFolder. It then reads that file back and returns mono float samples.
 */
#include "platforms/mac_voices.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <tuple>

#include "platforms/wav_reader.h"
#include "support/files.h"
#include "support/log.h"
#include "support/process.h"
#include "support/text.h"
#include "support/utf8.h"

namespace platforms {

namespace fs = std::filesystem;

namespace {

bool lower_ascii(char32_t c) { return c >= U'a' && c <= U'z'; }
bool alnum_ascii(char32_t c) {
  return lower_ascii(c) || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// The locale and "#" that must follow a name ending at `at`: white space, the locale, white
// space, "#". Returns the locale's bounds.
std::optional<std::pair<std::size_t, std::size_t>> locale_after(const std::u32string& s, std::size_t at) {
  using support::text::is_space;
  // Example: in "Alex    en_US    # Most people" with `at` = 4, the spaces are skipped, "en" and
  // the part "_US" make the locale, and more spaces then "#" follow, so the bounds of "en_US" come
  // back.
  std::size_t i = at;
  if (i >= s.size() || !is_space(s[i])) return std::nullopt;
  while (i < s.size() && is_space(s[i])) ++i;
  std::size_t begin = i;
  while (i < s.size() && lower_ascii(s[i])) ++i;
  // The language must be two or three lower-case letters, so "e" or "engl" fail. Each later part
  // after "_" or "-" needs at least one letter or digit, so "en_" fails.
  if (i - begin < 2 || i - begin > 3) return std::nullopt;
  while (i < s.size() && (s[i] == U'_' || s[i] == U'-')) {
    std::size_t part = ++i;
    while (i < s.size() && alnum_ascii(s[i])) ++i;
    if (i == part) return std::nullopt;
  }
  std::size_t end = i;
  if (i >= s.size() || !is_space(s[i])) return std::nullopt;
  while (i < s.size() && is_space(s[i])) ++i;
  if (i >= s.size() || s[i] != U'#') return std::nullopt;
  return std::make_pair(begin, end);
}

// The temporary folder of one synthesis, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder() {
    // 37 usable characters, since sizeof also counts the closing NUL. Each name gets eight of
    // them, and up to 100 names are tried.
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    std::random_device seed;
    std::mt19937_64 random(seed());
    fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = "tv-say-";
      for (int i = 0; i < 8; ++i) name += LETTERS[random() % (sizeof LETTERS - 1)];
      std::error_code error;
      if (support::create_private_folder(base / name, error)) {
        path_ = base / name;
        return;
      }
      // Else the name is taken (by a folder, or by something else): try another.
      if (error && error != std::errc::not_a_directory)
        throw fs::filesystem_error("cannot make a folder", base / name, error);
    }
    // After 100 names that are all taken, construction throws, and generate fails with it.
    throw std::runtime_error("no free temporary folder name");
  }
  ~TempFolder() {
    // The error_code overload keeps the destructor from throwing, even when the folder is already
    // gone.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Codes missing from MAC_LOCALE pass through unchanged: "en_GB" asks for en_GB itself and matches
// other "en" voices by its part before "_".
std::string_view wanted_locale(std::string_view lang) {
  for (const auto& row : MAC_LOCALE) {
    if (row.code == lang) return row.locale;
  }
  return lang;
}

std::string_view before_underscore(std::string_view s) { return s.substr(0, s.find('_')); }

bool is_novelty(const std::string& name) {
  std::string lower = support::text::lower(name);
  std::string_view base(lower);
  // Example: "Bad News (English (US))" lowers and cuts to "bad news", which is in NOVELTY.
  base = base.substr(0, base.find(" ("));
  return std::find(std::begin(NOVELTY), std::end(NOVELTY), base) != std::end(NOVELTY);
}

bool plain(const std::string& name) {
  std::string lower = support::text::lower(name);
  return lower.find("enhanced") == std::string::npos && lower.find("premium") == std::string::npos;
}

}  // namespace

std::optional<MacEntry> match_say_line(std::string_view line) {
  std::u32string s = support::utf8::decode(line);
  // The name is as short as possible: the first end at which the rest matches wins.
  for (std::size_t end = 1; end < s.size(); ++end) {
    if (s[end - 1] == U'\n') return std::nullopt;  // "." stops at a line end
    auto locale = locale_after(s, end);
    if (!locale) continue;
    std::string loc = support::utf8::encode(std::u32string_view(s).substr(locale->first, locale->second - locale->first));
    // "en-US" becomes "en_US", so locales compare the same whichever separator say printed.
    std::replace(loc.begin(), loc.end(), '-', '_');
    return MacEntry{loc, support::text::strip(support::utf8::encode(std::u32string_view(s).substr(0, end)))};
  }
  return std::nullopt;
}

std::vector<VoiceEntry> mac_voices(const Host& host) {
  if (!host.is_mac()) return {};
  support::ProcessOptions options;
  options.timeout = std::chrono::seconds(20);
  auto result = support::run_process({host.say, "-v", "?"}, options);
  if (!result.started) {
    support::log::warning("listing voices: %s", "cannot start " + host.say);
    return {};
  }
  if (result.timed_out) {
    support::log::warning("listing voices: %s", host.say + " -v ? timed out after 20 seconds");
    return {};
  }
  std::vector<VoiceEntry> entries;
  // The output is repaired before decoding so that stray bytes that are not UTF-8 cannot upset the
  // parse; each line is stripped first.
  for (const auto& line : support::text::split_lines(support::utf8::repair(result.out))) {
    if (auto entry = match_say_line(support::text::strip(line))) entries.push_back(*entry);
  }
  return entries;
}

std::optional<VoiceEntry> mac_pick(const std::vector<VoiceEntry>& voices, std::string_view lang) {
  std::string_view want = wanted_locale(lang);
  std::string_view base = before_underscore(want);
  const MacEntry* best = nullptr;
  std::tuple<bool, bool, bool> best_key;
  for (const auto& v : voices) {
    const auto* entry = std::get_if<MacEntry>(&v);
    if (!entry || before_underscore(entry->locale) != base) continue;
    // Tuples compare false before true, so (false, false, false) ranks best: exact locale, not a
    // novelty, enhanced or premium. For en_US, "Samantha (Enhanced)" en_US (F,F,F) beats
    // "Samantha" en_US (F,F,T), which beats "Daniel" en_GB (T,F,T). The strict < keeps the earlier
    // entry on ties.
    std::tuple<bool, bool, bool> key{entry->locale != want, is_novelty(entry->name), plain(entry->name)};
    if (!best || key < best_key) {
      best = entry;
      best_key = key;
    }
  }
  if (!best) return std::nullopt;
  return VoiceEntry{*best};
}

// 1.5 gives 277.5, which nearbyint rounds to 278 under the default rounding; 1.0 gives 185.
int say_rate(double speed) { return static_cast<int>(std::nearbyint(185 * speed)); }

MacVoice::MacVoice(std::string name, std::string say) : name_(std::move(name)), say_(std::move(say)) {}

Spoken MacVoice::generate(const std::string& text, int /*sid*/, double speed) {
  TempFolder folder;
  fs::path out = folder.path() / "say.wav";
  std::vector<std::string> argv{say_};
  // At speed 1.0 "-r" is left out, so the voice keeps its own rate.
  if (speed != 1.0) {
    argv.push_back("-r");
    argv.push_back(std::to_string(say_rate(speed)));
  }
  // "-f -" makes say read the text from standard input, filled from options.input. The data format
  // asks for little-endian 16-bit integers at RATE.
  argv.insert(argv.end(), {"-v", name_, "-o", out.string(), "--file-format=WAVE",
                           "--data-format=LEI16@" + std::to_string(RATE), "-f", "-"});
  support::ProcessOptions options;
  options.timeout = std::chrono::seconds(60);
  options.input = text;
  auto result = support::run_process(argv, options);
  if (!result.started) throw std::runtime_error("cannot start " + say_);
  if (result.timed_out) throw std::runtime_error(say_ + " timed out after 60 seconds");
  // A zero exit is not enough; the file must also exist. Standard error is repaired and cut to 200
  // for the message.
  if (result.exit_code != 0 || !fs::exists(out)) {
    throw std::runtime_error("say failed: " + support::utf8::cut(support::utf8::repair(result.err), 200));
  }
  Wav16 wav = read_wav16(out);
  std::vector<float> samples;
  if (wav.channels == 1) {
    samples.reserve(wav.samples.size());
    // Dividing by 32768 maps the 16-bit samples into [-1, 1).
    for (auto s : wav.samples) samples.push_back(static_cast<float>(s / 32768.0));
  } else {
    std::size_t frames = wav.samples.size() / wav.channels;
    samples.reserve(frames);
    for (std::size_t f = 0; f < frames; ++f) {
      double sum = 0;
      for (int c = 0; c < wav.channels; ++c) sum += wav.samples[f * wav.channels + c];
      // Channels are averaged per frame: (16384, -16384) gives 0 and (16384, 16384) gives 0.5. The
      // rate returned is the one read from the file.
      samples.push_back(static_cast<float>(sum / wav.channels / 32768.0));
    }
  }
  return Spoken(std::move(samples), wav.rate);
}

}  // namespace platforms
