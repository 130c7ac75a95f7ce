#include "support/secrets.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "support/text.h"

namespace support {
namespace {

using Place = std::uint32_t;
constexpr Place NONE = std::numeric_limits<Place>::max();
// The most characters one escape spans ("\u0041").
constexpr std::size_t LONGEST_ESCAPE = 6;

bool may_start_escape(unsigned char value) { return value == '\\' || value == '%'; }

// Whether a byte can belong to an escape, however deeply nested: escapes are spelled with "\",
// "/", "u", "%" and hexadecimal digits, and so are the escapes of those.
bool escape_byte(char c) { return c == '\\' || c == '/' || c == 'u' || c == '%' || text::hex_digit(c) >= 0; }

// The escape that characters of these values start, as its character and how many characters
// it spans: a JSON escape of an ASCII character ("\u0041", "\\", "\/") or a URL escape ("%41").
// -1 stands for no character (past the end).
std::optional<std::pair<int, std::size_t>> escape_in(const std::array<int, LONGEST_ESCAPE>& values) {
  const auto hex = [&](std::size_t from, std::size_t digits) {
    int code = 0;
    for (std::size_t i = from; i < from + digits; ++i) {
      const int digit = values[i] < 0 ? -1 : text::hex_digit(static_cast<char>(values[i]));
      if (digit < 0) return -1;
      code = code * 16 + digit;
    }
    return code;
  };
  if (values[0] == '\\' && (values[1] == '\\' || values[1] == '/')) return std::pair{values[1], std::size_t{2}};
  if (values[0] == '\\' && values[1] == 'u') {
    const int code = hex(2, 4);
    if (code >= 0 && code < 0x80) return std::pair{code, std::size_t{6}};
  }
  if (values[0] == '%') {
    const int code = hex(1, 2);
    if (code >= 0) return std::pair{code, std::size_t{3}};
  }
  return std::nullopt;
}

// Whether an escape starts at `at` in the text as it stands.
bool escape_at(std::string_view text, std::size_t at) {
  std::array<int, LONGEST_ESCAPE> values;
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : -1;
  return escape_in(values).has_value();
}

// A character's place in a Chain, with the first stretch that ends after it, so that stepping
// along the chain never searches for a stretch.
struct Spot {
  Place at;
  Place stretch;
};

// A text read as a chain of characters, each spelled by the bytes from its own place to the next
// character's. Decoding an escape gives its first place the escaped character and drops the other
// places from the chain, so every character, however deeply it was escaped, still knows its
// spelling in the original text, and the text is never copied level by level. Only the stretches
// of escape bytes that hold an escape can change, so only they keep links; every other byte stays a
// character of its own. Two stretches always have a byte of another kind between them.
class Chain {
 public:
  explicit Chain(std::string_view text) : text_(text) {
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = at;
      bool escapes = false;
      for (; end < text.size() && escape_byte(text[end]); ++end) escapes = escapes || escape_at(text, end);
      if (escapes) stretches_.push_back({static_cast<Place>(at), static_cast<Place>(end), 0, 0});
      at = std::max(end, at + 1);
    }
    Place slots = 0;
    for (Stretch& s : stretches_) {
      s.first_slot = slots;
      s.last = s.end - 1;
      slots += s.end - s.begin;
    }
    value_.reserve(slots);
    next_.reserve(slots);
    previous_.reserve(slots);
    for (const Stretch& s : stretches_) {
      value_.append(text_.substr(s.begin, s.end - s.begin));
      for (Place at = s.begin; at < s.end; ++at) {
        next_.push_back(at + 1 < text_.size() ? at + 1 : NONE);
        previous_.push_back(at > 0 ? at - 1 : NONE);
      }
    }
  }

  Spot first() const { return {0, 0}; }

  // Calls visit(spot) for every place where an escape may start in the text as it stands.
  template <typename Visit>
  void for_each_escape_start(Visit&& visit) const {
    for (Place k = 0; k < stretches_.size(); ++k)
      for (Place at = stretches_[k].begin; at < stretches_[k].end; ++at)
        if (may_start_escape(text_[at])) visit(Spot{at, k});
  }

  unsigned char value(Spot spot) const {
    return static_cast<unsigned char>(inside(spot) ? value_[slot(spot)] : text_[spot.at]);
  }
  // Where the spelling of the character at `spot` ends.
  std::size_t end(Spot spot) const {
    if (!inside(spot)) return spot.at + 1;
    const Place after = next_[slot(spot)];
    return after == NONE ? text_.size() : after;
  }
  // Whether `spot` still starts a character: a dropped place points at itself.
  bool holds(Spot spot) const { return !inside(spot) || next_[slot(spot)] != spot.at; }

  // Moves to the next character; false at the last one.
  bool next(Spot& spot) const {
    if (!inside(spot)) {
      if (spot.at + 1 >= text_.size()) return false;
      ++spot.at;
      return true;
    }
    const Place after = next_[slot(spot)];
    if (after == NONE) return false;
    if (after >= stretches_[spot.stretch].end) ++spot.stretch;
    spot.at = after;
    return true;
  }
  // Moves to the character before; false at the first one.
  bool previous(Spot& spot) const {
    if (inside(spot)) {
      const Place before = previous_[slot(spot)];
      if (before == NONE) return false;
      spot.at = before;  // in this stretch, or the byte before it, which this stretch still ends after
      return true;
    }
    if (spot.at == 0) return false;
    if (spot.stretch > 0 && spot.at == stretches_[spot.stretch - 1].end) {
      --spot.stretch;
      spot.at = stretches_[spot.stretch].last;
    } else {
      --spot.at;
    }
    return true;
  }
  // `spot`, or up to `steps` characters before it while there are any.
  Spot back(Spot spot, std::size_t steps) const {
    while (steps-- > 0 && previous(spot)) {
    }
    return spot;
  }
  Spot forward(Spot spot, std::size_t steps) const {
    while (steps-- > 0 && next(spot)) {
    }
    return spot;
  }

  // Decodes the escape the character at `spot` starts, when it starts one. True when it did.
  bool decode(Spot spot) {
    std::array<int, LONGEST_ESCAPE> values;
    values.fill(-1);
    Spot step = spot;
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i] = value(step);
      if (!next(step)) break;
    }
    const auto escape = escape_in(values);
    if (escape) join(spot, escape->first, escape->second);
    return escape.has_value();
  }

 private:
  struct Stretch {
    Place begin, end;  // the bytes of the text
    Place first_slot;  // where its bytes' entries begin
    Place last;        // its last character's place
  };

  bool inside(Spot spot) const { return spot.stretch < stretches_.size() && stretches_[spot.stretch].begin <= spot.at; }
  std::size_t slot(Spot spot) const {
    const Stretch& s = stretches_[spot.stretch];
    return s.first_slot + (spot.at - s.begin);
  }

  // An escape's characters all lie in the stretch of its first one, since each is spelled with
  // escape bytes only.
  void join(Spot spot, int value, std::size_t characters) {
    Stretch& s = stretches_[spot.stretch];
    const auto slot_of = [&](Place at) { return s.first_slot + (at - s.begin); };
    value_[slot_of(spot.at)] = static_cast<char>(value);
    Place after = next_[slot_of(spot.at)];
    for (std::size_t i = 1; i < characters; ++i) {
      const Place dropped = after;
      after = next_[slot_of(dropped)];
      next_[slot_of(dropped)] = dropped;
    }
    next_[slot_of(spot.at)] = after;
    if (after != NONE && after < s.end) {
      previous_[slot_of(after)] = spot.at;
    } else {
      s.last = spot.at;
    }
  }

  std::string_view text_;
  std::vector<Stretch> stretches_;      // in the order of the text
  std::string value_;                   // the character each place of a stretch starts, as far as decoded
  std::vector<Place> next_, previous_;  // each place of a stretch's neighbours
};

// Finds the runs of the secret's characters as a chain is read character by character: for every
// place in the secret, the length of the match that ends there at the latest character.
class RunFinder {
 public:
  explicit RunFinder(std::string_view secret)
      : shortest_(std::min(secret.size(), SECRET_RUN)), ending_(secret.size(), 0), next_(secret.size(), 0) {
    for (std::size_t i = 0; i < secret.size(); ++i)
      places_[static_cast<unsigned char>(secret[i])].push_back(static_cast<std::uint32_t>(i));
  }

  std::size_t shortest() const { return shortest_; }

  // The length of the longest run of the secret that ends with this character, when long enough
  // to blank; else 0.
  std::size_t add(unsigned char value) {
    std::size_t longest = 0;
    next_set_.clear();
    for (const std::uint32_t place : places_[value]) {
      const std::uint32_t length = (place > 0 ? ending_[place - 1] : 0) + 1;
      next_[place] = length;
      next_set_.push_back(place);
      longest = std::max<std::size_t>(longest, length);
    }
    for (const std::uint32_t place : ending_set_) ending_[place] = 0;
    std::swap(ending_, next_);
    std::swap(ending_set_, next_set_);
    return longest >= shortest_ ? longest : 0;
  }

  // Forgets what was read, to read another part.
  void restart() {
    for (const std::uint32_t place : ending_set_) ending_[place] = 0;
    ending_set_.clear();
  }

 private:
  std::size_t shortest_;
  std::array<std::vector<std::uint32_t>, 256> places_;
  std::vector<std::uint32_t> ending_, next_;          // match lengths, indexed by place
  std::vector<std::uint32_t> ending_set_, next_set_;  // the places whose length is not 0
};

using Span = std::pair<std::size_t, std::size_t>;  // bytes of the original text

// Reads stretches of a chain for runs of the secret and notes the bytes that spell each run.
class Blanks {
 public:
  Blanks(const Chain& chain, std::string_view secret) : chain_(chain), runs_(secret), starts_(secret.size()) {}

  std::size_t shortest() const { return runs_.shortest(); }

  // Reads the characters from `from` to `to`, both included, going on from the last part read
  // when the two overlap: parts are read in the order of the text.
  void read(Spot from, Place to) {
    Spot at = from;
    if (last_ && from.at <= last_->at) {
      if (to <= last_->at) return;
      at = *last_;
      if (!chain_.next(at)) return;
    } else {
      runs_.restart();
      count_ = 0;
    }
    for (;;) {
      starts_[count_++ % starts_.size()] = at.at;
      if (const std::size_t run = runs_.add(chain_.value(at)))
        note({starts_[(count_ - run) % starts_.size()], chain_.end(at)});
      last_ = at;
      if (at.at == to || !chain_.next(at)) return;
    }
  }
  // The chain changed: what is read next starts afresh.
  void restart() { last_.reset(); }

  // The spans to blank, sorted, overlapping ones joined.
  std::vector<Span> joined() {
    std::sort(spans_.begin(), spans_.end());
    std::vector<Span> out;
    for (const Span& span : spans_) {
      if (!out.empty() && span.first < out.back().second) {
        out.back().second = std::max(out.back().second, span.second);
      } else {
        out.push_back(span);
      }
    }
    return out;
  }

 private:
  const Chain& chain_;
  RunFinder runs_;
  std::vector<Place> starts_;  // where each of the last characters read began: a run is never longer than the secret
  std::size_t count_ = 0;      // characters read in this part
  std::optional<Spot> last_;   // the last character read
  std::vector<Span> spans_;

  // Joins a span to the last one when they overlap, as the runs of one part mostly do.
  void note(Span span) {
    if (!spans_.empty() && span.first < spans_.back().second && spans_.back().first < span.second) {
      spans_.back() = {std::min(spans_.back().first, span.first), std::max(spans_.back().second, span.second)};
    } else {
      spans_.push_back(span);
    }
  }
};

}  // namespace

// The text is read level by level: first as it stands, then with every escape decoded once, then
// again, until no escape is left. A level only looks near the characters the last one decoded (a
// run that holds none of them was read before), and every decoding shortens the chain, so the
// whole costs a bounded number of steps per byte of the text (a few dozen at most), however the
// escapes are nested.
std::string without_secret(std::string_view text, std::string_view secret) {
  if (secret.empty() || text.empty()) return std::string(text);
  if (text.size() >= NONE) return std::string(BLANKED_SECRET);  // beyond any answer a service is allowed
  Chain chain(text);
  Blanks blanks(chain, secret);
  blanks.read(chain.first(), NONE);
  // A run that holds a newly decoded character lies within this many characters of it.
  const std::size_t reach = blanks.shortest() - 1;

  std::vector<Spot> decoded, candidates;
  chain.for_each_escape_start([&](Spot at) {
    if (chain.holds(at) && chain.decode(at)) decoded.push_back(at);
  });
  while (!decoded.empty()) {
    blanks.restart();
    std::optional<Spot> looked;  // the last character looked at for the next level, to look at each once
    for (const Spot& at : decoded) {
      blanks.read(chain.back(at, reach), chain.forward(at, reach).at);
      // An escape the next level decodes holds a character decoded at this one.
      Spot before = chain.back(at, LONGEST_ESCAPE - 1);
      if (looked && before.at <= looked->at) {
        before = *looked;
        if (before.at == at.at || !chain.next(before)) continue;
      }
      for (;; chain.next(before)) {
        if (may_start_escape(chain.value(before))) candidates.push_back(before);
        if (before.at == at.at) break;
      }
      looked = at;
    }
    decoded.clear();
    for (const Spot& at : candidates)
      if (chain.holds(at) && chain.decode(at)) decoded.push_back(at);
    candidates.clear();
  }

  std::string out;
  out.reserve(text.size());
  std::size_t written = 0;
  for (const auto& [from, to] : blanks.joined()) {
    out.append(text.substr(written, from - written));
    out.append(BLANKED_SECRET);
    written = to;
  }
  out.append(text.substr(written));
  return out;
}

Json json_without_secret(const Json& value, std::string_view secret) {
  if (secret.empty()) return value;
  if (value.is_string()) return without_secret(value.get_ref<const std::string&>(), secret);
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(json_without_secret(item, secret));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [name, item] : value.items())
      out[without_secret(name, secret)] = json_without_secret(item, secret);
    return out;
  }
  return value;
}

}  // namespace support
