/*
 * Collects the first group of every match of the configuration's entry pattern, which is compiled
 * once in multiline mode.
 */
#include "fuzz/spoken_entries.h"

#include "vorlang/config/regex.h"
#include "vorlang/config/values.h"

namespace fuzz {

std::vector<std::string> spoken_entries(const std::string& transcript) {
  static const vorlang::Regex said(vorlang::SAID_RE, vorlang::Regex::MULTILINE);
  return said.find_all_group1(transcript);
}

}  // namespace fuzz
