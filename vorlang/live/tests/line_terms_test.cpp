/*
 * Checks merged_terms: the line's existing terms come first and are left untouched, and a fresh
 * term is appended unless the line already holds the same Spanish text after lower-casing, which
 * includes accented, eñe and Greek capitals.
 */
#include "vorlang/live/line_terms.h"

#include <gtest/gtest.h>

namespace vorlang::live {
namespace {

// The "es" texts of a merged list, in order.
std::vector<std::string> spanish(const support::Json& terms) {
  std::vector<std::string> out;
  // A term without an "es" key shows as an empty string.
  for (const auto& t : terms) out.push_back(t.value("es", std::string()));
  return out;
}

TEST(LineTerms, ANewTermJoinsUnlessTheLineHasItInAnyLetterCase) {
  struct Case {
    const char* name;
    std::vector<std::string> old;
    std::vector<std::string> fresh;
    std::vector<std::string> merged;
  };
  // Comparison lower-cases but does not fold, so "STRASSE" is kept beside "straße"; fresh terms
  // are only checked against the old ones, so two equal fresh terms both join.
  for (const Case& c : std::initializer_list<Case>{
           {"a new word", {"receta"}, {"cita"}, {"receta", "cita"}},
           {"ASCII capitals", {"receta"}, {"RECETA"}, {"receta"}},
           {"accented capitals", {"ánimo"}, {"ÁNIMO"}, {"ánimo"}},
           {"eñe", {"Ñoño"}, {"ñOÑO"}, {"Ñoño"}},
           {"Greek final sigma", {"σας"}, {"ΣΑΣ"}, {"σας"}},
           {"lower case, not case folding: ß stays apart from ss", {"straße"}, {"STRASSE"}, {"straße", "STRASSE"}},
           {"an empty term never joins", {}, {""}, {}},
           {"equal new terms are both kept", {}, {"güey", "Güey"}, {"güey", "Güey"}},
       }) {
    support::Json old = support::Json::array();
    // Old terms are built as JSON, the same form a line stores them in.
    for (const auto& es : c.old) old.push_back(to_json(Term{es, "meaning", ""}));
    std::vector<Term> fresh;
    for (const auto& es : c.fresh) fresh.push_back({es, "meaning", ""});
    EXPECT_EQ(spanish(merged_terms(old, fresh)), c.merged) << c.name;
  }
}

TEST(LineTerms, TheLinesOwnTermsStayAsTheyWere) {
  const support::Json old = support::Json::parse(R"([{"es":"Receta","en":"prescription","note":"medical"}])");
  // Fresh "receta" matches the old "Receta" after lower-casing, so the old meaning and note stay
  // and "recipe" is discarded.
  const support::Json merged = merged_terms(old, {{"receta", "recipe", ""}, {"cita", "appointment", "formal"}});
  EXPECT_EQ(merged, support::Json::parse(R"([{"es":"Receta","en":"prescription","note":"medical"},
                                             {"es":"cita","en":"appointment","note":"formal"}])"));
}

}  // namespace
}  // namespace vorlang::live
