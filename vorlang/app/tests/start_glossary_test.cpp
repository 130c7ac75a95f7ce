#include "vorlang/app/start_glossary.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/testing/log_capture.h"
#include "support/testing/temp_dir.h"

namespace vorlang {
namespace {

// Every glossary file beside the program counts, "glossary-.tsv" (an empty name part) among them,
// and only those; one that is not text is skipped with a warning, and the start goes on.
TEST(StartGlossary, ReadsTheMainFileAndEveryExtraOneBesideTheProgram) {
  support::testing::TempDir dir;
  support::testing::LogCapture log;
  const std::pair<const char*, const char*> files[] = {
      {"glossary.tsv", "cita\tappointment"}, {"glossary-.tsv", "receta\tprescription"},
      {"glossary-z.tsv", "turno\tshift"},    {"glossary-b.txt", "factura\tinvoice"},
      {"other.tsv", "recibo\treceipt"},      {"glossary-c.tsv", "multa\tfine\xff"},
  };
  for (const auto& [name, row] : files) std::ofstream(dir / name) << "term\tmeaning\n" << row << "\n";
  const auto glossary = start_glossary(dir.path());
  std::vector<std::string> found;
  for (const Term& term : glossary->find("cita, receta, turno, factura, recibo, multa")) found.push_back(term.en);
  EXPECT_EQ(found, (std::vector<std::string>{"appointment", "prescription", "shift"}));
  EXPECT_TRUE(log.contains("WARNING glossary " + (dir / "glossary-c.tsv").string() + " skipped: not UTF-8 text"))
      << log.text();
}

}  // namespace
}  // namespace vorlang
