/*
 * Turns a reply draft into JSON and picks a line's default target language.
 */
#include "vorlang/translation/translator.h"

namespace vorlang {

support::Json to_json(const ReplyDraft& draft) {
  support::Json j = support::Json::object();
  j["formal"] = draft.formal;
  j["simple"] = draft.simple;
  j["terms"] = to_json(draft.terms);
  return j;
}

// For example, "en" with "" gives "es", "fr" with "" gives "en", and a given tgt is returned
// unchanged.
std::string default_target(const std::string& src, const std::string& tgt) {
  if (!tgt.empty()) return tgt;
  return src == "en" ? "es" : "en";
}

}  // namespace vorlang
