/*
 * Writes the call transcript and reads back its first two lines. transcript_text passes every
 * field through one_line and produces three header lines, then one spoken-plus-translation entry
 * per line snapshot in seq order, then the call's glossary terms and the trailer.
 * recorded_inputs_from_text parses the "# audio:" line into a map from input suffix to label, and
 * recorded_inputs feeds it a bounded read of a file. computer_audio_recording uses that map to
 * decide whether a WAV's input was labelled as computer audio. The "# audio: " and "   engine: "
 * markers written here are the ones the parser looks for, so they must change together.
 */
#include "vorlang/recordings/transcript.h"

#include <set>

#include "support/file_handle.h"
#include "support/text.h"
#include "support/utf8.h"
#include "vorlang/config/helpers.h"
#include "vorlang/recordings/own_files.h"
#include "vorlang/recordings/text_utils.h"

namespace vorlang {
namespace fs = std::filesystem;
using namespace recordings_internal;

namespace {

const char* const kThirdHeaderLine =
    "# [hh:mm:ss] = position in the speaker's audio; speaker labels are machine guesses unless the speaker has "
    "their own mic";
const char* const kMicNote = " (mic input as captured)";

std::string upper_code(const std::string& code) { return support::text::upper(one_line(code)); }

// One text field of a term record; "" when absent or not text.
std::string text_field(const support::Json& term, const char* key) {
  if (!term.is_object()) return {};
  auto it = term.find(key);
  return it != term.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string transcript_text(const std::string& name, const std::string& audio_note, const std::string& engine_label,
                            const std::map<int64_t, LineData>& lines, const std::vector<std::string>& names,
                            const std::string& ended) {
  // Every field is written on one line, so no text, translation or name can forge an entry.
  std::string out;
  out += "# " + one_line(name) + " \u2014 machine transcript + translation, NOT certified\n";
  out += "# audio: " + one_line(audio_note) + "   engine: " + one_line(engine_label) + "\n";
  out += kThirdHeaderLine;
  out += "\n\n";

  std::set<std::string> seen_terms;
  std::string words;
  for (const auto& [seq, line] : lines) {
    (void)seq;
    // A speaker index outside names, negative ones included, shows as "?".
    const bool named = line.speaker >= 0 && static_cast<size_t>(line.speaker) < names.size();
    const std::string speaker = named ? one_line(names[static_cast<size_t>(line.speaker)]) : "?";
    const std::string head = "[" + hms(line.t) + "] " + speaker + " (" + upper_code(line.lang) + "): ";
    out += head + one_line(line.text) + "\n";
    // Without a target, English lines are shown with Spanish and lines in any other language with
    // English.
    const std::string other = !line.target.empty() ? line.target : line.lang == "en" ? "es" : "en";
    const size_t width = support::utf8::count(head);
    // The indent is the head width in code points less four, so a two-letter code plus ": " puts
    // the translation in the column where the spoken text starts. For example, a head 20 wide
    // gives 16 blanks, then "EN: ".
    out += std::string(width > 4 ? width - 4 : 0, ' ') + upper_code(other) + ": " +
           (line.translation.empty() ? std::string("(not translated)") : one_line(line.translation)) + "\n\n";
    if (!line.terms.is_array()) continue;
    for (const auto& term : line.terms) {
      const std::string es = text_field(term, "es"), en = text_field(term, "en"), note = text_field(term, "note");
      // Terms are de-duplicated over the whole call by their lower-cased Spanish text, so "Casa"
      // after "casa" is dropped. A term with no Spanish text counts as "", so only the first such
      // term is kept.
      if (!seen_terms.insert(support::text::lower(es)).second) continue;
      words += one_line(es) + " = " + one_line(en);
      if (!note.empty()) words += " \u00b7 " + one_line(note);
      words += "\n";
    }
  }
  if (!words.empty()) out += "--- Words from this call ---\n" + words;
  out += ended;
  return out;
}

std::map<std::string, std::string> recorded_inputs_from_text(const std::string& text) {
  std::map<std::string, std::string> result;
  const std::string clean = unify_line_ends(support::utf8::repair(text));
  auto lines = lines_of(clean);
  std::string_view first = lines.size() > 0 ? lines[0] : std::string_view();
  std::string_view second = lines.size() > 1 ? lines[1] : std::string_view();

  // "# <stem> ..." : the stem is the run of non-white-space characters after "# ".
  if (first.substr(0, 2) != "# ") return result;
  std::string_view rest = first.substr(2);
  size_t stem_end = 0;
  {
    auto words = support::text::split_words(rest);
    // The first word must begin right after "# " and be followed by a space; a stem that runs to
    // the end of the line means no header.
    if (words.empty() || !support::text::starts_with(rest, words[0])) return result;
    stem_end = words[0].size();
  }
  if (stem_end >= rest.size() || rest[stem_end] != ' ') return result;
  const std::string stem(rest.substr(0, stem_end));

  const std::string_view audio = "# audio: ", engine = "   engine: ";
  if (second.substr(0, audio.size()) != audio) return result;
  size_t engine_at = second.find(engine, audio.size());
  if (engine_at == std::string_view::npos) return result;
  std::string_view note = second.substr(audio.size(), engine_at - audio.size());
  if (note.size() >= std::string_view(kMicNote).size() && note.substr(note.size() - std::string_view(kMicNote).size()) == kMicNote)
    note.remove_suffix(std::string_view(kMicNote).size());

  // Split only at ", " directly followed by the stem: a label may hold ", " itself.
  std::vector<std::string_view> parts;
  // With stem "call", "call.wav = Mic, call-2.wav = Line" splits into "call.wav = Mic" and
  // "call-2.wav = Line". start skips only the ", ", so each later part begins with the stem.
  const std::string separator = ", " + stem;
  size_t start = 0;
  for (;;) {
    size_t at = note.find(separator, start);
    if (at == std::string_view::npos) break;
    parts.push_back(note.substr(start, at - start));
    start = at + 2;
  }
  parts.push_back(note.substr(start));

  for (auto part : parts) {
    size_t eq = part.find(" = ");
    std::string_view file = eq == std::string_view::npos ? part : part.substr(0, eq);
    std::string_view label = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 3);
    // Only parts shaped "<stem><suffix>.wav" count, and the suffix is the key: "" for "call.wav",
    // "-2" for "call-2.wav". A part without " = " maps to an empty label.
    if (file.size() < stem.size() + 4 || file.substr(0, stem.size()) != stem || file.substr(file.size() - 4) != ".wav")
      continue;
    result[std::string(file.substr(stem.size(), file.size() - 4 - stem.size()))] = std::string(label);
  }
  return result;
}

std::map<std::string, std::string> recorded_inputs(const fs::path& txt) {
  // Only the first two lines matter; a header is short, so a bounded read is enough.
  std::error_code error;
  std::string refused;
  support::FileHandle file = open_recording(txt, support::OpenAs::read, error, refused);
  if (error) return {};
  std::string text;
  char buf[8192];
  size_t line_ends = 0;
  // Reading stops after three line-end bytes, which covers two whole lines whether they end in
  // "\n", "\r" or "\r\n". It also stops once about 1 MiB is in, since the limit is checked before
  // each 8 KiB read.
  while (text.size() < (1u << 20)) {
    size_t n = 0;
    if (file.read(buf, sizeof buf, n)) return {};
    if (n == 0) break;
    text.append(buf, n);
    for (size_t k = 0; k < n; ++k) line_ends += buf[k] == '\n' || buf[k] == '\r';
    if (line_ends >= 3) break;
  }
  return recorded_inputs_from_text(text);
}

bool computer_audio_recording(const fs::path& wav) {
  const std::string stem = wav.stem().string();
  std::vector<std::pair<std::string, std::string>> candidates{{stem, ""}};
  size_t dash = stem.rfind('-');
  // A stem ending in "-<digits>" may name a further input. "call-2" is tried first as its own
  // transcript with suffix "", then as input "-2" of "call.txt".
  if (dash != std::string::npos && dash > 0 && is_ascii_digits(std::string_view(stem).substr(dash + 1)))
    candidates.emplace_back(stem.substr(0, dash), stem.substr(dash));
  for (auto& [base, suffix] : candidates) {
    fs::path txt = wav.parent_path() / (base + ".txt");
    std::error_code ec;
    if (!fs::exists(txt, ec)) continue;
    auto inputs = recorded_inputs(txt);
    auto it = inputs.find(suffix);
    // The first candidate whose transcript exists decides alone, even when its map lacks the
    // suffix; the label must start with COMPUTER.
    return it != inputs.end() && it->second.rfind(COMPUTER, 0) == 0;
  }
  return false;
}

}  // namespace vorlang
