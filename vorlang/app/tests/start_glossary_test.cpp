#include "vorlang/app/start_glossary.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/testing/temp_dir.h"

namespace vorlang {
namespace {

// Every glossary file beside the program counts, "glossary-.tsv" (an empty name part) among them,
// and only those.
TEST(StartGlossary, ReadsTheMainFileAndEveryExtraOneBesideTheProgram) {
  support::testing::TempDir dir;
  const std::pair<const char*, const char*> files[] = {
      {"glossary.tsv", "cita\tappointment"},   {"glossary-.tsv", "receta\tprescription"},
      {"glossary-z.tsv", "turno\tshift"},      {"glossary-b.txt", "factura\tinvoice"},
      {"other.tsv", "recibo\treceipt"},
  };
  for (const auto& [name, row] : files) std::ofstream(dir / name) << "term\tmeaning\n" << row << "\n";
  const auto glossary = start_glossary(dir.path());
  std::vector<std::string> found;
  for (const Term& term : glossary->find("cita, receta, turno, factura, recibo")) found.push_back(term.en);
  EXPECT_EQ(found, (std::vector<std::string>{"appointment", "prescription", "shift"}));
}

}  // namespace
}  // namespace vorlang
