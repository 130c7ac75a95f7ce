#include "vorlang/app/glossary_paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/testing/temp_dir.h"

namespace vorlang {
namespace {

namespace fs = std::filesystem;

TEST(GlossaryPaths, TheMainFileFirstThenTheOthersInOrder) {
  support::testing::TempDir dir;
  for (const char* name : {"glossary-z.tsv", "glossary-a.tsv", "glossary-.tsv", "glossary-b.txt", "other.tsv"}) {
    std::ofstream(dir / name) << "es\ten\n";
  }
  EXPECT_EQ(glossary_paths(dir.path()),
            (std::vector<fs::path>{dir / "glossary.tsv", dir / "glossary-a.tsv", dir / "glossary-z.tsv"}));
}

}  // namespace
}  // namespace vorlang
