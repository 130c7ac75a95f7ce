/*
 * Decides which configured speaker said each phrase of a call, and keeps what it learns under one
 * mutex. identify narrows the allowed speakers by the phone/room cue and embeds the phrase before
 * taking the lock. It then compares the embedding with each speaker's weighted sum of past
 * embeddings, and falls back to continuity or to the last speaker on a side. reassign moves a
 * recorded phrase's weight from one speaker's sum to another's. Per-speaker language counts feed
 * usual_lang. afresh keeps the configuration and the shared embedder but starts with nothing
 * learnt.
 */
#include "vorlang/recognition/speakers.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "vorlang/config/constants.h"
#include "vorlang/config/module.h"
#include "vorlang/config/tables.h"

namespace vorlang::recognition {
namespace {

using Vector = std::vector<float>;

// Euclidean length, accumulated in double.
double norm(const Vector& v) {
  double sum = 0.0;
  for (float x : v) sum += double(x) * double(x);
  return std::sqrt(sum);
}

Vector unit(const Vector& v) {
  // The 1e-9 keeps an all-zero vector from dividing by zero; such a vector comes out as zeros.
  const double length = norm(v) + 1e-9;
  Vector out(v.size());
  for (size_t i = 0; i < v.size(); ++i) out[i] = static_cast<float>(v[i] / length);
  return out;
}

double dot(const Vector& a, const Vector& b) {
  // Mismatched lengths throw instead of reading past the shorter vector.
  if (a.size() != b.size()) throw std::runtime_error("speaker embeddings of different lengths");
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) sum += double(a[i]) * double(b[i]);
  return sum;
}

// sum += v * factor, or sum = v * factor when there is none yet.
void add_scaled(std::optional<Vector>& sum, const Vector& v, double factor) {
  // A missing sum starts as zeros of v's length, so the first call leaves exactly v * factor.
  if (!sum) sum = Vector(v.size(), 0.0f);
  if (sum->size() != v.size()) throw std::runtime_error("speaker embeddings of different lengths");
  for (size_t i = 0; i < v.size(); ++i) (*sum)[i] += static_cast<float>(v[i] * factor);
}

bool in(const std::vector<int>& list, int value) { return std::find(list.begin(), list.end(), value) != list.end(); }

// Adds n to lang's entry. A new language is appended at the end, which keeps the counter in order
// of first count.
void count(std::vector<std::pair<std::string, int>>& counter, const std::string& lang, int n) {
  auto it = std::find_if(counter.begin(), counter.end(), [&](const auto& e) { return e.first == lang; });
  if (it == counter.end()) {
    counter.emplace_back(lang, n);
  } else {
    it->second += n;
  }
}

std::optional<std::string> most_frequent(const std::vector<std::pair<std::string, int>>& counter) {
  int total = 0;
  for (const auto& e : counter) total += e.second;
  // Fewer than two counted phrases in total gives none; for example, a single phrase counted in
  // "es" decides nothing.
  if (total < 2) return std::nullopt;
  // max_element keeps the first of equal counts: the language counted first.
  return std::max_element(counter.begin(), counter.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

}  // namespace

// Copies the module's constants in the order the struct declares its fields: phone_sure,
// room_sure, phone_hf.
CueLimits CueLimits::from_module() {
  const Constants& c = constants();
  return {c.PHONE_SURE, c.ROOM_SURE, c.PHONE_HF};
}

std::vector<SpeakerConfig> speaker_configs(const support::Json& speakers) {
  std::vector<SpeakerConfig> out;
  // Anything but an array gives an empty list, which the Speakers constructor then refuses.
  if (!speakers.is_array()) return out;
  for (const auto& entry : speakers) {
    SpeakerConfig c;
    if (entry.is_object()) {
      // Only the exact string "phone" changes where. Any other value, and any non-object entry,
      // keeps the defaults "room" and "auto", so each array entry still yields one speaker and the
      // indices stay aligned.
      if (entry.contains("where") && entry["where"] == "phone") c.where = "phone";
      if (entry.contains("lang") && entry["lang"].is_string()) c.lang = entry["lang"].get<std::string>();
    }
    out.push_back(std::move(c));
  }
  return out;
}

Speakers::Speakers(std::vector<SpeakerConfig> cfg, std::shared_ptr<const VoiceEmbedder> extractor, CueLimits limits)
    : cfg_(std::move(cfg)), extractor_(std::move(extractor)), limits_(limits), sums_(cfg_.size()), langs_(cfg_.size()) {
  // A non-empty cfg_ is what lets identify fall back to side.front() without a check.
  if (cfg_.empty()) throw std::invalid_argument("the speaker list is empty");
}

// Only the extractor pointer is shared, so the model is not opened again; sums_, langs_, seen_ and
// last_ all start empty.
std::shared_ptr<Speakers> Speakers::afresh() const { return std::make_shared<Speakers>(cfg_, extractor_, limits_); }

std::optional<Vector> Speakers::embed(Pcm16 audio) const {
  // No extractor, or a phrase shorter than MIN_EMBED_SECONDS at RATE samples per second, gives no
  // embedding.
  if (!extractor_ || static_cast<double>(audio.size()) < RATE * MIN_EMBED_SECONDS) return std::nullopt;
  // Normalised, so a dot product with a unit centroid is the cosine similarity.
  return unit(extractor_->compute(to_float(audio)));
}

// The caller must hold lock_. The centroid is the direction of the weighted sum, so longer phrases
// pull it harder.
std::optional<Vector> Speakers::centroid_locked(int idx) const {
  if (!sums_[static_cast<size_t>(idx)]) return std::nullopt;
  return unit(*sums_[static_cast<size_t>(idx)]);
}

std::optional<Vector> Speakers::centroid(int idx) const {
  // valid reads only the const cfg_, so it is checked before locking.
  if (!valid(idx)) return std::nullopt;
  std::lock_guard guard(lock_);
  return centroid_locked(idx);
}

int Speakers::identify(int64_t seq, Pcm16 audio, std::optional<double> hf, std::optional<int> cont,
                       std::span<const int> allowed_in) {
  // Out-of-range indices are dropped; if none remain, every speaker is allowed.
  std::vector<int> allowed;
  for (int i : allowed_in)
    if (valid(i)) allowed.push_back(i);
  if (allowed.empty())
    for (size_t i = 0; i < cfg_.size(); ++i) allowed.push_back(static_cast<int>(i));
  // A single candidate returns at once: nothing is embedded, and nothing is recorded in seen_ or
  // last_.
  if (allowed.size() == 1) return allowed.front();

  // The side the cue points to, and whether it is sure.
  std::optional<std::string> where;
  bool sure = true;
  // With the default limits, hf 0.00002 is surely phone, 0.001 surely room, 0.00005 unsure phone
  // and 0.0003 unsure room. Without a cue, where stays none and sure stays true.
  if (hf) {
    if (*hf < limits_.phone_sure || *hf > limits_.room_sure) {
      where = *hf < limits_.phone_sure ? "phone" : "room";
    } else {
      sure = false;
      where = *hf < limits_.phone_hf ? "phone" : "room";
    }
  }
  std::vector<int> side;
  for (int i : allowed)
    if (!where || cfg_[static_cast<size_t>(i)].where == *where) side.push_back(i);
  // When no allowed speaker sits on the cued side, the side falls back to all allowed speakers.
  if (side.empty()) side = allowed;
  // An unsure cue does not narrow the pool; side is still used by the previous-speaker fallbacks
  // below.
  const std::vector<int>& pool = sure ? side : allowed;

  // Computed before the lock is taken, so reassign never waits for the model.
  const std::optional<Vector> emb = embed(audio);

  std::lock_guard guard(lock_);
  std::vector<int> known, fresh;
  // known holds speakers with a learnt sum, fresh those without one.
  for (int i : pool) (sums_[static_cast<size_t>(i)] ? known : fresh).push_back(i);
  std::vector<std::pair<int, double>> sims;
  if (emb)
    for (int i : known) sims.emplace_back(i, dot(*emb, *centroid_locked(i)));
  std::optional<std::pair<int, double>> best;
  for (const auto& s : sims)
    if (!best || s.second > best->second) best = s;
  // A speaker that was not compared scores 0.0.
  const auto similarity = [&](int i) {
    for (const auto& s : sims)
      if (s.first == i) return s.second;
    return 0.0;
  };
  std::optional<int> prev;
  // The last speaker chosen on the cued side, or overall ("any") when there is no cue.
  if (auto it = last_.find(where.value_or("any")); it != last_.end()) prev = it->second;

  int idx;
  // Continuity wins unless another voice leads cont by at least CLEARLY_OTHER_LEAD. For example,
  // best 0.80 against cont 0.70 keeps cont, while best 0.90 switches. A cont without a sum counts
  // as 0.0.
  if (pool.size() == 1) {
    idx = pool.front();
  } else if (cont && in(pool, *cont) &&
             (!best || best->first == *cont || best->second - similarity(*cont) < CLEARLY_OTHER_LEAD)) {
    idx = *cont;
  } else if (sure && best) {
    // Under a sure cue, a best similarity below NEW_SPEAKER_SIM_LIMIT goes to the first speaker
    // without a voice yet. For example, best 0.30 with a fresh speaker in the pool picks
    // fresh.front().
    idx = (!fresh.empty() && best->second < NEW_SPEAKER_SIM_LIMIT) ? fresh.front() : best->first;
  } else if (!sure && sims.size() >= 2) {
    idx = best->first;
  } else if (!sure && best && best->second >= NEW_SPEAKER_SIM_LIMIT) {
    idx = best->first;
  } else if (prev && in(side, *prev)) {
    idx = *prev;
  } else if (auto any = last_.find("any"); any != last_.end() && in(side, any->second)) {
    idx = any->second;
  } else {
    idx = side.front();
  }

  // The weight is seconds of audio capped at 4, so a 10 s phrase weighs 4.
  const double w = std::min(static_cast<double>(audio.size()) / RATE, 4.0);
  // Only phrases under a sure cue teach a voice. Others are recorded with learned false, so
  // reassign has nothing to subtract for them.
  if (emb && sure) add_scaled(sums_[static_cast<size_t>(idx)], *emb, w);
  // Replaces any earlier record for the same seq.
  seen_[seq] = Record{idx, emb, w, sure && emb.has_value()};
  // last_ is keyed by the chosen speaker's configured side, and also by "any".
  last_[cfg_[static_cast<size_t>(idx)].where] = idx;
  last_["any"] = idx;
  return idx;
}

void Speakers::reassign(std::span<const int64_t> seqs, int idx) {
  // An invalid idx throws before locking. Unknown seqs, and seqs already on idx, are skipped.
  if (!valid(idx)) throw std::out_of_range("no speaker " + std::to_string(idx));
  std::lock_guard guard(lock_);
  for (int64_t seq : seqs) {
    auto it = seen_.find(seq);
    if (it == seen_.end() || it->second.idx == idx) continue;
    Record& record = it->second;
    // A phrase without an embedding only changes owner.
    if (!record.emb) {
      record = Record{idx, std::nullopt, record.w, false};
      continue;
    }
    auto& old_sum = sums_[static_cast<size_t>(record.idx)];
    // The phrase is subtracted only if it was learnt. A remaining sum with norm under 0.001 is
    // reset to none, so that speaker counts as fresh again.
    if (record.learned && old_sum) {
      add_scaled(old_sum, *record.emb, -record.w);
      if (norm(*old_sum) < 0.001) old_sum.reset();
    }
    // Added at twice the recorded weight and marked learned; for example, a 3 s phrase adds 6
    // times its embedding.
    add_scaled(sums_[static_cast<size_t>(idx)], *record.emb, 2.0 * record.w);
    record = Record{idx, record.emb, record.w, true};
  }
}

void Speakers::count_language(int idx, const std::string& lang) {
  if (!valid(idx)) return;
  std::lock_guard guard(lock_);
  count(langs_[static_cast<size_t>(idx)], lang, 1);
}

std::optional<std::string> Speakers::fixed_lang(int idx) const {
  if (!valid(idx)) return std::nullopt;
  const std::string& lang = cfg_[static_cast<size_t>(idx)].lang;
  // A code that find_language does not know gives none.
  if (!find_language(lang)) return std::nullopt;
  return lang;
}

std::optional<std::string> Speakers::usual_lang(int idx) const {
  std::lock_guard guard(lock_);
  // The speaker's own counts come first. With fewer than two, all speakers' counts are merged in
  // speaker order and decide.
  if (valid(idx))
    if (auto own = most_frequent(langs_[static_cast<size_t>(idx)])) return own;
  Counter all;
  for (const auto& counter : langs_)
    for (const auto& [lang, n] : counter) count(all, lang, n);
  return most_frequent(all);
}

}  // namespace vorlang::recognition
