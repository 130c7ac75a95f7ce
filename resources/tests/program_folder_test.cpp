// The build's program folder: every program lies in it with what the programs read beside them,
// so "beside the program" names one folder for all four.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {
namespace fs = std::filesystem;

const fs::path PROGRAMS = VORLANG_PROGRAM_DIR;

TEST(ProgramFolder, HoldsEveryProgramWithThePageAndTheCertificateBundle) {
  for (const fs::path& program : {fs::path(RIRAZOZADEZ_PROGRAM), fs::path(FETCHERY_PROGRAM),
                                  fs::path(TALVERO_PROGRAM)}) {
    EXPECT_EQ(program.parent_path(), PROGRAMS) << program;
  }
#ifdef SONATEL_PROGRAM
  EXPECT_EQ(fs::path(SONATEL_PROGRAM).parent_path(), PROGRAMS);
#endif
  EXPECT_TRUE(fs::is_regular_file(PROGRAMS / "index.html"));
  EXPECT_TRUE(fs::is_regular_file(PROGRAMS / "cacert.pem"));
}

TEST(ProgramFolder, TheBundleHoldsCertificateAuthorities) {
  std::ifstream in(PROGRAMS / "cacert.pem");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("-----BEGIN CERTIFICATE-----"), std::string::npos);
}

}  // namespace
