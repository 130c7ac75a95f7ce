#include "vorlang/recordings/listing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "support/file_handle.h"
#include "support/text.h"
#include "support/regex.h"
#include "support/utf8.h"
#include "support/wav.h"
#include "vorlang/config/values.h"
#include "vorlang/recordings/own_files.h"
#include "vorlang/recordings/text_utils.h"
#include "vorlang/recordings/transcript.h"

namespace vorlang {
namespace fs = std::filesystem;
using namespace recordings_internal;

RecordingGroup* RecordingGroups::find(const std::string& name) {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &items_[it->second].second;
}

const RecordingGroup* RecordingGroups::find(const std::string& name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &items_[it->second].second;
}

RecordingGroup& RecordingGroups::get_or_add(const std::string& name) {
  if (auto* group = find(name)) return *group;
  index_.emplace(name, items_.size());
  items_.emplace_back(name, RecordingGroup{});
  return items_.back().second;
}

void RecordingGroups::remove_if_empty() {
  std::vector<std::pair<std::string, RecordingGroup>> kept;
  for (auto& item : items_)
    if (item.second.txt || !item.second.wavs.empty()) kept.push_back(std::move(item));
  items_ = std::move(kept);
  index_.clear();
  for (size_t k = 0; k < items_.size(); ++k) index_.emplace(items_[k].first, k);
}

namespace {

// The fixed patterns of file names and transcript lines, matched by hand: no backtracking
// engine ever runs over a long transcript line.

// "(.+) redo \d{6}" over a whole stem: the name of the replayed recording.
std::optional<std::string> replayed_name(std::string_view stem) {
  constexpr std::string_view redo = " redo ";
  if (stem.size() < redo.size() + 6 + 1) return std::nullopt;
  auto digits = stem.substr(stem.size() - 6);
  if (!is_ascii_digits(digits) || stem.substr(stem.size() - 6 - redo.size(), redo.size()) != redo) return std::nullopt;
  return std::string(stem.substr(0, stem.size() - 6 - redo.size()));
}

// "(.+)-\d+" over a whole stem: the recording a WAV file of a later input may belong to.
std::optional<std::string> input_owner(std::string_view stem) {
  size_t dash = stem.rfind('-');
  if (dash == std::string_view::npos || dash == 0 || !is_ascii_digits(stem.substr(dash + 1))) return std::nullopt;
  return std::string(stem.substr(0, dash));
}

// ", hh:mm:ss of audio": the length in the trailer, first match.
std::optional<long long> trailer_seconds(std::string_view tail) {
  constexpr std::string_view of = " of audio";
  for (size_t at = tail.find(", "); at != std::string_view::npos; at = tail.find(", ", at + 1)) {
    auto t = tail.substr(at + 2);
    if (t.size() < 8 + of.size() || t[2] != ':' || t[5] != ':' || t.substr(8, of.size()) != of) continue;
    if (!is_ascii_digits(t.substr(0, 2)) || !is_ascii_digits(t.substr(3, 2)) || !is_ascii_digits(t.substr(6, 2)))
      continue;
    auto num = [&](size_t k) { return (t[k] - '0') * 10 + (t[k + 1] - '0'); };
    return num(0) * 3600LL + num(3) * 60LL + num(6);
  }
  return std::nullopt;
}

// "call-(\d{4}-\d\d-\d\d-\d{6})", first match: the start stamp as local time, or 0.
double stamp_start(std::string_view text) {
  for (size_t at = text.find("call-"); at != std::string_view::npos; at = text.find("call-", at + 1)) {
    auto s = text.substr(at + 5, 17);
    if (s.size() < 17 || s[4] != '-' || s[7] != '-' || s[10] != '-') continue;
    if (!is_ascii_digits(s.substr(0, 4)) || !is_ascii_digits(s.substr(5, 2)) || !is_ascii_digits(s.substr(8, 2)) ||
        !is_ascii_digits(s.substr(11, 6)))
      continue;
    return parse_local_stamp(s).value_or(0.0);
  }
  return 0.0;
}

// Up to `limit` bytes from `offset` (negative: from the end) of a file; nullopt when it cannot
// be read (a file that vanished meanwhile among them).
std::optional<std::string> read_part(const fs::path& path, size_t limit, bool from_end) {
  std::error_code error;
  std::string refused;
  support::FileHandle file = open_recording(path, support::OpenAs::read, error, refused);
  support::FileStatus st;
  if (error || file.status(st)) return std::nullopt;
  uint64_t offset = 0;
  if (from_end) offset = st.size > limit ? st.size - limit : 0;
  // A file may grow meanwhile; what is read is what was there at the size taken here.
  limit = static_cast<size_t>(std::min<uint64_t>(limit, st.size - offset));
  std::string out(limit, '\0');
  size_t done = 0;
  if (file.read_at(out.data(), limit, offset, done)) return std::nullopt;
  out.resize(done);
  return out;
}

// Decoded text as the readers see it: invalid bytes as U+FFFD, every line end as "\n".
std::string as_text(const std::string& bytes) { return unify_line_ends(support::utf8::repair(bytes)); }

std::optional<double> mtime(const fs::path& path) {
  auto status = support::status_no_follow(path);
  if (!status) return std::nullopt;
  return status->modified;
}

constexpr size_t OPENING_CHARS = 8000;
// Enough bytes for 8000 characters of any width, with room for "\r\n" pairs.
constexpr size_t OPENING_BYTES = 48 * 1024;
constexpr size_t TAIL_CHARS = 300;
constexpr size_t TAIL_BYTES = 2400;

}  // namespace

double _wav_seconds(const fs::path& p) {
  std::error_code error;
  std::string refused;
  support::FileHandle file = open_recording(p, support::OpenAs::read, error, refused);
  if (error) return 0.0;
  char header[support::wav::CANONICAL_SIZE];
  size_t got = 0;
  support::FileStatus st;
  if (file.read_at(header, sizeof header, 0, got) || file.status(st)) return 0.0;
  const uint32_t rate = support::wav::canonical_rate(reinterpret_cast<const unsigned char*>(header), got);
  if (rate == 0) return 0.0;
  const uint64_t header_size = support::wav::CANONICAL_SIZE;
  double data = st.size > header_size ? static_cast<double>(st.size - header_size) : 0.0;
  return data / (2.0 * rate);
}

RecordingGroups _recording_parts(const fs::path& outdir) {
  RecordingGroups groups;
  std::error_code ec;
  if (!fs::is_directory(outdir, ec)) return groups;

  // Kept files: the user's own plain files themselves (links are not followed) named *.txt or
  // *.wav; anything else at such a name is passed over and named in the log.
  std::set<std::string> entries;
  std::vector<std::string> txt_names, wav_names;
  PassedOver passed(outdir);
  for (fs::directory_iterator it(outdir), end; it != end; ++it) {
    std::string file = it->path().filename().string();
    entries.insert(file);
    if (!page_file_name(file)) continue;  // a name the page could not ask for again
    auto ext = ascii_lower(extension_of(file));
    if (ext != ".txt" && ext != ".wav") continue;
    if (!passed.own(it->path())) continue;  // vanished meanwhile, or not the user's own file
    (ext == ".txt" ? txt_names : wav_names).push_back(file);
  }
  passed.log();

  // Transcripts by stem, in listing order; a later one with the same stem replaces the earlier.
  std::vector<std::pair<std::string, fs::path>> transcripts;
  std::unordered_map<std::string, size_t> transcript_at;
  for (auto& file : txt_names) {
    std::string stem = stem_of(file);
    auto found = transcript_at.find(stem);
    if (found != transcript_at.end()) transcripts[found->second].second = outdir / file;
    else {
      transcript_at.emplace(stem, transcripts.size());
      transcripts.emplace_back(stem, outdir / file);
    }
  }

  for (auto& [stem, path] : transcripts) {
    auto replayed = replayed_name(stem);
    if (replayed && (transcript_at.count(*replayed) || entries.count(*replayed + ".wav")))
      groups.get_or_add(*replayed).redos.push_back(path);
    else
      groups.get_or_add(stem).txt = path;
  }

  std::sort(wav_names.begin(), wav_names.end());
  for (auto& file : wav_names) {
    std::string stem = stem_of(file);
    std::string owner = stem;
    if (auto x = input_owner(stem); x && !transcript_at.count(stem) && groups.find(*x)) owner = *x;
    groups.get_or_add(owner).wavs.push_back(outdir / file);
  }

  for (auto& [name, group] : groups.items()) {
    auto& wavs = group.wavs;
    std::stable_sort(wavs.begin(), wavs.end(), [&name = name](const fs::path& a, const fs::path& b) {
      std::string sa = stem_of(a.filename().string()), sb = stem_of(b.filename().string());
      bool own_a = sa == name, own_b = sb == name;
      if (own_a != own_b) return own_a;
      size_t la = support::utf8::count(sa), lb = support::utf8::count(sb);
      if (la != lb) return la < lb;
      return sa < sb;
    });
  }
  groups.remove_if_empty();
  return groups;
}

std::vector<ListedRecording> list_recordings(const fs::path& outdir, const std::string& active) {
  std::vector<ListedRecording> listed;
  auto groups = _recording_parts(outdir);
  listed.reserve(groups.size());
  for (auto& [name, group] : groups.items()) {
    ListedRecording r;
    r.name = name;
    std::string opening;
    std::vector<std::string> utterances;
    double length = 0.0;

    if (group.txt) {
      if (auto bytes = read_part(*group.txt, OPENING_BYTES, false))
        opening = support::utf8::cut(as_text(*bytes), OPENING_CHARS);
      static const support::Regex said(SAID_RE, support::Regex::MULTILINE);
      for (const std::string& text : said.find_all_group1(opening)) {
        if (utterances.size() == 4) break;
        utterances.push_back(support::text::strip(text));
      }
      if (group.wavs.empty()) {
        if (auto tail = read_part(*group.txt, TAIL_BYTES, true))
          if (auto s = trailer_seconds(support::utf8::last(as_text(*tail), TAIL_CHARS))) length = static_cast<double>(*s);
      }
    }
    for (auto& wav : group.wavs) length = std::max(length, _wav_seconds(wav));

    double started = stamp_start(opening.empty() ? std::string_view(name)
                                                 : std::string_view(support::utf8::cut(opening, 200)));
    if (started == 0.0) {
      std::optional<double> earliest;
      auto consider = [&](const fs::path& p) {
        if (auto m = mtime(p)) earliest = earliest ? std::min(*earliest, *m) : *m;
      };
      for (auto& wav : group.wavs) consider(wav);
      if (group.txt) consider(*group.txt);
      started = earliest ? *earliest - length : 0.0;
    }
    r.started = started;
    r.seconds = static_cast<long long>(std::nearbyint(length));

    std::map<std::string, std::string> labels;
    if (group.txt) {
      // The header is normally inside the opening text already read.
      size_t first_end = opening.find('\n');
      size_t second_end = first_end == std::string::npos ? first_end : opening.find('\n', first_end + 1);
      labels = second_end != std::string::npos ? recorded_inputs_from_text(opening.substr(0, second_end + 1))
                                               : recorded_inputs(*group.txt);
    }
    for (auto& wav : group.wavs) {
      std::string file = wav.filename().string();
      r.audio.push_back(file);
      std::string stem = stem_of(file);
      std::string suffix = stem.size() >= name.size() ? stem.substr(name.size()) : std::string();
      auto it = labels.find(suffix);
      r.labels.push_back(it == labels.end() ? std::string() : it->second);
    }
    r.transcript = group.txt ? group.txt->filename().string() : std::string();
    for (auto& redo : group.redos) r.redos.push_back(redo.filename().string());
    std::sort(r.redos.begin(), r.redos.end());
    r.said = support::utf8::cut(support::text::join(utterances, " \u00b7 "), 220);
    r.active = name == active;
    listed.push_back(std::move(r));
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [](const ListedRecording& a, const ListedRecording& b) { return a.started > b.started; });
  return listed;
}

support::Json to_json(const ListedRecording& r) {
  support::Json j = support::Json::object();
  j["name"] = r.name;
  j["started"] = r.started;
  j["seconds"] = r.seconds;
  j["audio"] = r.audio;
  j["transcript"] = r.transcript;
  j["labels"] = r.labels;
  j["redos"] = r.redos;
  j["said"] = r.said;
  j["active"] = r.active;
  return j;
}

support::Json to_json(const std::vector<ListedRecording>& recordings) {
  support::Json list = support::Json::array();
  for (auto& r : recordings) list.push_back(to_json(r));
  return list;
}

}  // namespace vorlang
