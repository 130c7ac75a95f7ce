#include "inference/common/ggml_cpu_runtime.h"

#include <ggml.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>

#include "support/testing/log_capture.h"
#include "support/testing/planted.h"
#include "support/testing/temp_dir.h"
#include "support/thread.h"

namespace inference::ggml_cpu {
namespace {

TEST(GgmlCpuRuntimeTest, LoadsTheBestScoringVariantOfTheBuild) {
  const std::string& tag = require();
  const auto scores = score_variants(search_folders());
  ASSERT_FALSE(scores.empty());
  const auto best = std::max_element(scores.begin(), scores.end(),
                                     [](const VariantScore& a, const VariantScore& b) { return a.score < b.score; });
  EXPECT_GT(best->score, 0);
  EXPECT_EQ(tag, best->tag);
  // The AVX2 baseline is always built and runs on every processor this program supports.
  EXPECT_TRUE(std::any_of(scores.begin(), scores.end(),
                          [](const VariantScore& s) { return s.tag == "haswell" && s.score > 0; }));
  EXPECT_EQ(&require(), &tag);  // loaded once
}

TEST(GgmlCpuRuntimeTest, TheFirstFolderHoldingVariantsIsTheOnlyOneUsed) {
  const auto build = search_folders().back();
  support::testing::TempDir own;
  std::filesystem::copy_file(build / "libggml-cpu-haswell.so", own / "libggml-cpu-haswell.so");
  const auto scores = score_variants({own / "missing", own.path(), build});
  ASSERT_EQ(scores.size(), 1u);
  EXPECT_EQ(scores[0].tag, "haswell");
  EXPECT_EQ(scores[0].file, own / "libggml-cpu-haswell.so");
  EXPECT_GT(scores[0].score, 0);
}

TEST(GgmlCpuRuntimeTest, FoldersWithoutAUsableVariantFailWithTheFoldersNamed) {
  support::testing::TempDir empty;
  support::testing::TempDir planted;
  std::ofstream(planted / "libggml-cpu-haswell.so") << "not a library";
  struct Case {
    const char* name;
    std::vector<std::filesystem::path> folders;
  };
  const Case cases[] = {
      {"empty folder", {empty.path()}},
      {"a file that is not a library", {planted.path()}},
      {"missing folder", {empty / "missing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(score_variants(c.folders).empty() || score_variants(c.folders).front().score == 0);
    try {
      load_best(c.folders);
      ADD_FAILURE() << "loaded a variant";
    } catch (const Unavailable& e) {
      EXPECT_NE(std::string(e.what()).find("no ggml CPU backend for this processor"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.folders.front().string()), std::string::npos) << e.what();
    }
  }
}

// Only a program that lies in its build tree looks in the build's module folder after its own; a
// copy anywhere else, such as one installed beside the launcher, looks in its own folder alone.
TEST(GgmlCpuRuntimeTest, TheBuildsFolderIsSearchedOnlyByAProgramInItsBuildTree) {
  using Folders = std::vector<std::filesystem::path>;
  const std::filesystem::path tree = "/no-such-root/build", modules = "/no-such-root/build/bin";
  const struct {
    const char* what;
    std::filesystem::path program;
    Folders searched;
  } rows[] = {
      {"the build's own program folder", modules, {modules}},
      {"a test in the build tree", tree / "inference/common/tests", {tree / "inference/common/tests", modules}},
      {"the build tree itself", tree, {tree, modules}},
      {"a copy installed elsewhere", "/opt/sprevo/app", {"/opt/sprevo/app"}},
      {"a folder beside the build tree with its name in front",
       "/no-such-root/build-old/bin",
       {"/no-such-root/build-old/bin"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(search_folders(row.program, tree, modules), row.searched);
  }
  // This test lies in the build tree: it finds the build's modules after its own folder.
  const Folders searched = search_folders();
  ASSERT_EQ(searched.size(), 2u);
  EXPECT_EQ(searched.back(), std::filesystem::path(VORLANG_GGML_CPU_DIR));
}

// A module another account could have written is never loaded, not even to score it: it is named
// in the log with why and what to do, and the folder counts as holding none. The planted module
// marks where it is loaded; the user's own plain copy shows that it would.
struct PlantedRow {
  const char* name;
  // Puts the planted module at `file` in `folder`; false when this machine cannot (not root).
  std::function<bool(const std::filesystem::path& folder, const std::filesystem::path& file)> plant;
  std::string why;  // in the log after "is not loaded, since "; "{F}" stands for the folder; "" when loaded
};

// A row is named by its name in test listings.
void PrintTo(const PlantedRow& row, std::ostream* out) { *out << row.name; }

// A copy of the planted module at `file` with `mode`.
bool copy_planted(const std::filesystem::path& file, mode_t mode) {
  std::filesystem::copy_file(PLANTED_MODULE, file);
  return ::chmod(file.c_str(), mode) == 0;
}

using support::testing::plant;
using support::testing::Planted;
using Path = std::filesystem::path;

const std::string TAIL =
    " (code the program loads must be a plain file of yours or root's that no other account can write): ";
const std::string AGAIN = " or install Sprevo again in a folder of your own";

const PlantedRow PLANTED_ROWS[] = {
    {"TheUsersOwn", [](const Path&, const Path& file) { return copy_planted(file, 0755); }, ""},
    {"AnotherAccounts",
     [](const Path&, const Path& file) { return plant(Planted::other_account, file, PLANTED_MODULE); },
     "it belongs to another account" + TAIL + "remove it (rm {F}/libggml-cpu-haswell.so)" + AGAIN},
    {"WritableByAll", [](const Path&, const Path& file) { return copy_planted(file, 0666); },
     "other accounts can write it (mode 0666)" + TAIL +
         "take their access away (chmod go-w {F}/libggml-cpu-haswell.so)" + AGAIN},
    {"InAFolderOthersCanWrite",
     [](const Path& folder, const Path& file) {
       return copy_planted(file, 0755) && ::chmod(folder.c_str(), 0777) == 0;
     },
     "other accounts can write in {F} (mode 0777)" + TAIL + "take their access away (chmod go-w {F})" +
         AGAIN},
    {"ALink", [](const Path&, const Path& file) { return plant(Planted::link, file, PLANTED_MODULE); },
     "it is a symbolic link" + TAIL + "remove it (rm {F}/libggml-cpu-haswell.so)" + AGAIN},
    {"APipe", [](const Path&, const Path& file) { return plant(Planted::pipe, file, {}); },
     "it is a pipe" + TAIL + "remove it (rm {F}/libggml-cpu-haswell.so)" + AGAIN},
};

class GgmlCpuPlantedTest : public ::testing::TestWithParam<PlantedRow> {};

TEST_P(GgmlCpuPlantedTest, OnlyAModuleOfTheUsersOrRootsAloneIsLoaded) {
  const PlantedRow& row = GetParam();
  support::testing::TempDir dir;
  const std::filesystem::path folder = dir / "app", file = folder / "libggml-cpu-haswell.so";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  if (!row.plant(folder, file)) GTEST_SKIP() << support::testing::NOT_PLANTED << " " << row.name;
  support::testing::LogCapture log;
  const auto scores = score_variants({folder});
  const std::string marked = file.string() + ".ran";
  ::chmod(folder.c_str(), 0700);
  if (row.why.empty()) {
    ASSERT_EQ(scores.size(), 1u);
    EXPECT_EQ(scores[0].score, 1000000);
    EXPECT_TRUE(std::filesystem::exists(marked));
    EXPECT_FALSE(log.contains("is not loaded")) << log.text();
    return;
  }
  EXPECT_TRUE(scores.empty());
  EXPECT_FALSE(std::filesystem::exists(marked)) << "the planted module ran";
  std::string why = row.why;
  for (auto at = why.find("{F}"); at != std::string::npos; at = why.find("{F}")) why.replace(at, 3, folder.string());
  EXPECT_TRUE(log.contains("WARNING ggml CPU variant " + file.string() + " is not loaded, since " + why)) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Rows, GgmlCpuPlantedTest, ::testing::ValuesIn(PLANTED_ROWS),
                         [](const auto& info) { return std::string(info.param.name); });

// y = W x for a random 64 x 48 matrix, against the same sums in double precision.
void check_matrix_product(GraphRunner& runner, int threads, unsigned seed) {
  ggml_context* ctx = ggml_init({8 << 20, nullptr, false});
  ggml_tensor* w = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 48, 64);
  ggml_tensor* x = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 48, 3);
  std::mt19937 random(seed);
  std::normal_distribution<float> normal;
  for (ggml_tensor* t : {w, x}) {
    auto* data = static_cast<float*>(t->data);
    for (int64_t i = 0; i < ggml_nelements(t); ++i) data[i] = normal(random);
  }
  ggml_tensor* y = ggml_mul_mat(ctx, w, x);
  ggml_cgraph* graph = ggml_new_graph(ctx);
  ggml_build_forward_expand(graph, y);
  ASSERT_TRUE(runner.compute(graph, threads));
  const auto* wd = static_cast<const float*>(w->data);
  const auto* xd = static_cast<const float*>(x->data);
  const auto* yd = static_cast<const float*>(y->data);
  for (int col = 0; col < 3; ++col) {
    for (int row = 0; row < 64; ++row) {
      double sum = 0;
      for (int k = 0; k < 48; ++k) sum += double(wd[row * 48 + k]) * xd[col * 48 + k];
      EXPECT_NEAR(yd[col * 64 + row], sum, 1e-3) << "row " << row << " col " << col;
    }
  }
  ggml_free(ctx);
}

TEST(GgmlCpuRuntimeTest, RunsGraphsOnOneThreadOrAPool) {
  require();
  ThreadPool pool(4);
  GraphRunner pooled(&pool);
  GraphRunner unpooled;
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    check_matrix_product(pooled, threads, threads);
    check_matrix_product(unpooled, threads, threads + 10);
  }
}

TEST(GgmlCpuRuntimeTest, CallersOnSeveralThreadsEachRunTheirOwnPool) {
  require();
  std::vector<std::thread> callers;
  for (unsigned i = 0; i < 3; ++i) {
    callers.push_back(support::start_thread("ggml-test", [i] {
      ThreadPool pool(2);
      GraphRunner runner(&pool);
      for (int round = 0; round < 3; ++round) check_matrix_product(runner, 1 + round % 2, i * 10 + round);
    }));
  }
  for (auto& caller : callers) caller.join();
}

}  // namespace
}  // namespace inference::ggml_cpu
