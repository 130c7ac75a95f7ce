#include "vorlang/translation/term.h"

namespace vorlang {

support::Json to_json(const Term& term) {
  support::Json j = support::Json::object();
  j["es"] = term.es;
  j["en"] = term.en;
  j["note"] = term.note;
  return j;
}

support::Json to_json(const std::vector<Term>& terms) {
  support::Json list = support::Json::array();
  for (const Term& term : terms) list.push_back(to_json(term));
  return list;
}

}  // namespace vorlang
