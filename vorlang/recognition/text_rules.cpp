/*
 * Heuristics over recognised text: whether it ends a sentence, whether a transcript is only
 * fillers or junk, and which allowed language it most likely is. The word tables are taken once
 * from the prompt tables, made into UTF-32 sets and kept in a function-local static. guess_lang
 * tries the writing system first, then scores hint words, Spanish marks and English contractions.
 * When no score leads alone, it falls back to the usual language and then to the first allowed
 * one.
 */
#include "vorlang/recognition/text_rules.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "support/text.h"
#include "support/utf8.h"
#include "vorlang/config/prompts.h"
#include "vorlang/recognition/word_chars.h"

namespace vorlang::recognition {
namespace {

// The word tables in the form the scanners want: UTF-32 words, looked up per code point.
struct Tables {
  // Junk phrases are matched as substrings of the lowercased text, and the script ranges are tried
  // in table order.
  std::vector<std::string> junk;
  std::set<std::u32string> fillers;
  std::vector<std::pair<std::string, std::set<std::u32string>>> hints;
  std::vector<ScriptRange> scripts;
};

std::set<std::u32string> utf32_set(const std::set<std::string>& words) {
  std::set<std::u32string> out;
  for (const auto& word : words) out.insert(support::utf8::decode(word));
  return out;
}

const Tables& tables() {
  // A function-local static is built once on first use, and that first build is synchronised
  // across threads.
  static const Tables built = [] {
    // The word lists do not depend on the conversation description, so no file is read.
    const Prompts p = make_prompts({});
    Tables t;
    t.junk = p.WHISPER_JUNK;
    t.fillers = utf32_set(p.FILLERS);
    for (const auto& [code, words] : p.HINTS) t.hints.emplace_back(code, utf32_set(words));
    t.scripts = p.SCRIPTS;
    return t;
  }();
  return built;
}

bool contains(std::span<const std::string> list, std::string_view code) {
  return std::find(list.begin(), list.end(), code) != list.end();
}

bool holds_any(std::u32string_view text, std::u32string_view set) {
  return text.find_first_of(set) != std::u32string_view::npos;
}

size_t count_of(std::u32string_view text, std::u32string_view set) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [&](char32_t c) { return set.find(c) != std::u32string_view::npos; }));
}

constexpr std::u32string_view UKRAINIAN_LETTERS = U"\u0456\u0457\u0454\u0491";
constexpr std::u32string_view PERSIAN_LETTERS = U"\u067E\u0686\u0698\u06AF";
constexpr std::u32string_view SPANISH_MARKS = U"\u00F1\u00BF\u00A1";               // weight 2
constexpr std::u32string_view SPANISH_VOWELS = U"\u00E1\u00E9\u00ED\u00F3\u00FA";  // weight 1

// The writing system's decision, or "" when none of the allowed languages is decided by it.
std::string by_writing_system(std::u32string_view low, std::span<const std::string> allowed) {
  for (const auto& script : tables().scripts) {
    const bool present =
        std::any_of(low.begin(), low.end(), [&](char32_t c) { return c >= script.first && c <= script.last; });
    if (!present) continue;
    if (script.code == "ru" && contains(allowed, "uk") && holds_any(low, UKRAINIAN_LETTERS)) return "uk";
    if (script.code == "ar" && contains(allowed, "fa") && (!contains(allowed, "ar") || holds_any(low, PERSIAN_LETTERS)))
      return "fa";
    if (contains(allowed, script.code)) return script.code;
  }
  return "";
}

// Maximal runs of letters, in order.
std::vector<std::u32string> letter_runs(std::u32string_view low) {
  std::vector<std::u32string> runs;
  size_t i = 0;
  while (i < low.size()) {
    if (!is_letter(low[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < low.size() && is_letter(low[j])) ++j;
    runs.emplace_back(low.substr(i, j - i));
    i = j;
  }
  return runs;
}

// Non-overlapping English contractions, left to right: a word, an apostrophe (U+0027), then
// t, s, re, ll, ve, m or d ending at a word boundary.
int contractions(std::u32string_view low) {
  static constexpr std::u32string_view SUFFIXES[] = {U"t", U"s", U"re", U"ll", U"ve", U"m", U"d"};
  int found = 0;
  size_t free_from = 0;  // where the previous match ended
  for (size_t i = 1; i < low.size(); ++i) {
    if (low[i] != U'\'' || !is_word_char(low[i - 1])) continue;
    size_t start = i - 1;
    while (start > 0 && is_word_char(low[start - 1])) --start;
    if (start < free_from) continue;
    for (auto suffix : SUFFIXES) {
      const size_t end = i + 1 + suffix.size();
      if (low.substr(i + 1, suffix.size()) != suffix) continue;
      if (end < low.size() && is_word_char(low[end])) continue;
      ++found;
      free_from = end;
      i = end - 1;
      break;
    }
  }
  return found;
}

}  // namespace

const std::vector<std::string>& default_languages() {
  static const std::vector<std::string> languages{"es", "en"};
  return languages;
}

// Closers are peeled first, so "Stop!)" ends a sentence, but "Wait...\")" leaves "Wait..." and
// does not.
bool ends_sentence(std::string_view text) {
  std::u32string t = support::utf8::decode(text);
  constexpr std::u32string_view CLOSERS = U" \"'\u201D\u00BB)";
  while (!t.empty() && CLOSERS.find(t.back()) != std::u32string_view::npos) t.pop_back();
  if (t.empty()) return false;
  const char32_t last = t.back();
  if (last != U'.' && last != U'?' && last != U'!') return false;
  return !(t.size() >= 3 && t.compare(t.size() - 3, 3, U"...") == 0);
}

// Text that is empty after trimming, or whose bare words are all fillers, becomes "". So does any
// text whose lowercase form contains a junk phrase. Anything else is returned trimmed.
std::string clean_text(std::string_view text) {
  std::string stripped = support::text::strip(text);
  const auto words = bare_words(stripped);
  if (words.empty()) return "";
  const auto& fillers = tables().fillers;
  if (std::all_of(words.begin(), words.end(), [&](const auto& w) { return fillers.count(w) > 0; })) return "";
  const std::string low = support::text::lower(stripped);
  for (const auto& phrase : tables().junk) {
    if (low.find(phrase) != std::string::npos) return "";
  }
  return stripped;
}

std::string guess_lang(std::string_view text, const std::optional<std::string>& usual,
                       std::span<const std::string> allowed) {
  // An empty list means es and en, and a single allowed code is returned without looking at the
  // text.
  if (allowed.empty()) allowed = default_languages();
  if (allowed.size() == 1) return allowed.front();
  const std::u32string low = support::utf8::decode(support::text::lower(text));

  if (std::string decided = by_writing_system(low, allowed); !decided.empty()) return decided;

  // One score per allowed code, in the order of first occurrence.
  std::vector<std::pair<std::string, int>> score;
  for (const auto& code : allowed) {
    if (std::none_of(score.begin(), score.end(), [&](const auto& s) { return s.first == code; }))
      score.emplace_back(code, 0);
  }
  const auto words = letter_runs(low);
  for (auto& [code, points] : score) {
    const auto hint =
        std::find_if(tables().hints.begin(), tables().hints.end(), [&](const auto& h) { return h.first == code; });
    if (hint != tables().hints.end()) {
      for (const auto& word : words) points += static_cast<int>(hint->second.count(word));
    }
    // Marks weigh 2 and accented vowels 1, so "¿qué?" gets 3 from these alone.
    if (code == "es")
      points += 2 * static_cast<int>(count_of(low, SPANISH_MARKS)) + static_cast<int>(count_of(low, SPANISH_VOWELS));
    if (code == "en") points += 2 * contractions(low);
  }

  const auto best =
      std::max_element(score.begin(), score.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  // If the top score is 0 or shared, no code wins on the text. The usual language is used only
  // when it is allowed; otherwise the first allowed code is returned.
  const bool shared =
      std::count_if(score.begin(), score.end(), [&](const auto& s) { return s.second == best->second; }) > 1;
  if (best->second > 0 && !shared) return best->first;
  if (usual && contains(allowed, *usual)) return *usual;
  return allowed.front();
}

}  // namespace vorlang::recognition
