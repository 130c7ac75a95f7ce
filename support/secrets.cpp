#include "support/secrets.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/text.h"

namespace support {
namespace {

// One character of a text as a service may have written it, and the bytes that spell it.
struct Unit {
  unsigned char value;
  std::size_t begin, end;
};

std::optional<unsigned> hex_at(std::string_view text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int digit = support::text::hex_digit(text[at + i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

// The character that starts at `at`: a JSON escape of an ASCII character ("\u0041", "\/", with
// any number of backslashes when the text was escaped again), a URL escape ("%41", "%2541" when
// encoded twice), else the byte itself.
Unit unit_at(std::string_view text, std::size_t at) {
  const Unit plain{static_cast<unsigned char>(text[at]), at, at + 1};
  if (text[at] == '\\') {
    std::size_t after = at;
    while (after < text.size() && text[after] == '\\') ++after;
    if (after < text.size() && text[after] == '/') return {'/', at, after + 1};
    if (after < text.size() && text[after] == 'u') {
      if (const auto code = hex_at(text, after + 1, 4); code && *code < 0x80) {
        return {static_cast<unsigned char>(*code), at, after + 5};
      }
    }
    return plain;
  }
  if (text[at] == '%') {
    std::size_t digits = at + 1;
    while (text.substr(digits, 2) == "25" && hex_at(text, digits + 2, 2)) digits += 2;
    if (const auto code = hex_at(text, digits, 2)) return {static_cast<unsigned char>(*code), at, digits + 2};
  }
  return plain;
}

// Finds the runs of the secret's characters as the text is read unit by unit: for every place
// in the secret, the length of the match that ends there at the latest unit.
class RunFinder {
 public:
  explicit RunFinder(std::string_view secret)
      : shortest_(std::min(secret.size(), SECRET_RUN)), ending_(secret.size(), 0), next_(secret.size(), 0) {
    for (std::size_t i = 0; i < secret.size(); ++i)
      places_[static_cast<unsigned char>(secret[i])].push_back(static_cast<std::uint32_t>(i));
  }

  // The length of the longest run of the secret that ends with this unit, when long enough to
  // blank; else 0.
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

 private:
  std::size_t shortest_;
  std::array<std::vector<std::uint32_t>, 256> places_;
  std::vector<std::uint32_t> ending_, next_;          // match lengths, indexed by place
  std::vector<std::uint32_t> ending_set_, next_set_;  // the places whose length is not 0
};

}  // namespace

std::string without_secret(std::string_view text, std::string_view secret) {
  if (secret.empty()) return std::string(text);
  RunFinder runs(secret);
  // Where each of the last units began: a run is never longer than the secret.
  std::vector<std::size_t> begins(secret.size() + 1);
  std::string out;
  out.reserve(text.size());
  std::size_t written = 0;                                  // the text before this is in `out`
  std::optional<std::pair<std::size_t, std::size_t>> open;  // the blank still growing
  const auto close_open = [&] {
    out.append(text.substr(written, open->first - written));
    out.append(BLANKED_SECRET);
    written = open->second;
    open.reset();
  };
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    const Unit unit = unit_at(text, at);
    begins[count % begins.size()] = unit.begin;
    at = unit.end;
    const std::size_t run = runs.add(unit.value);
    if (run == 0) continue;
    const std::size_t from = std::max(begins[(count + 1 - run) % begins.size()], written);
    if (open && from < open->second) {
      open->first = std::min(open->first, from);
      open->second = unit.end;
    } else {
      if (open) close_open();
      open.emplace(from, unit.end);
    }
  }
  if (open) close_open();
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
