// A compiled Unicode regular expression (ICU): \s, \w and \d follow Unicode, as the patterns
// of this program expect, and only a line feed ends a line. Compile once; matching is safe from
// any thread.
//
//   static const support::Regex said(R"(^\[(\d+):)", support::Regex::MULTILINE);
//   if (said.search(text)) ...
//   std::string doubled = said.replace_all(text, [](const auto& m) { return m[1] + m[1]; });
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace support {

class Regex {
 public:
  enum Flags { NONE = 0, MULTILINE = 1, CASE_INSENSITIVE = 2 };
  // The whole match (index 0) and every capture group; a group that took no part is empty.
  using Groups = std::vector<std::string>;
  explicit Regex(const std::string& pattern, int flags = NONE);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  bool search(const std::string& text) const;
  // Replaces every match with `replacement` (taken literally).
  std::string replace_all(const std::string& text, const std::string& replacement) const;
  // Replaces every match, left to right, with what `replace` makes of it (taken literally).
  std::string replace_all(const std::string& text, const std::function<std::string(const Groups&)>& replace) const;
  // The first capture group of every match, in order.
  std::vector<std::string> find_all_group1(const std::string& text) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace support
