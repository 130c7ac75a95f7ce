/*
 * Lookups over the shared values: an exact, case-sensitive search of the reserved names, and the
 * cloud labels built from the model names in constants().
 */
#include "vorlang/config/values.h"

#include <algorithm>
#include "vorlang/config/module.h"

namespace vorlang {

bool is_reserved_name(std::string_view name) {
  return std::find(RESERVED.begin(), RESERVED.end(), name) != RESERVED.end();
}

std::string gemini_label() { return "Gemini " + constants().GEMINI_MODEL; }
std::string claude_label() { return constants().CLAUDE_MODEL; }

}  // namespace vorlang
