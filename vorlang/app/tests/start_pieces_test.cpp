/*
 * Checks two start-up helpers: glossary_paths, which lists a folder's glossary files, and
 * update_callbacks, which builds the update component's callbacks from a bus and three getters.
 */
#include "vorlang/app/start_pieces.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/testing/temp_dir.h"

namespace vorlang {
namespace {

namespace fs = std::filesystem;

TEST(GlossaryPaths, TheMainFileFirstThenTheOthersInOrder) {
  support::testing::TempDir dir;
  // Files are written out of order and glossary.tsv is never written, yet the main path still
  // comes first, then the glossary-*.tsv files by name, without glossary-.tsv, the .txt file or
  // other.tsv.
  for (const char* name : {"glossary-z.tsv", "glossary-a.tsv", "glossary-.tsv", "glossary-b.txt", "other.tsv"}) {
    std::ofstream(dir / name) << "es\ten\n";
  }
  EXPECT_EQ(glossary_paths(dir.path()),
            (std::vector<fs::path>{dir / "glossary.tsv", dir / "glossary-a.tsv", dir / "glossary-z.tsv"}));
}

TEST(UpdateCallbacks, ReadTheSettingsTheCallAndSendTheState) {
  Bus bus;
  auto client = bus.subscribe();
  support::Json settings = support::Json::object();
  bool call = false;
  auto callbacks = update_callbacks(
      bus, [&] { return settings; }, [&] { return call; }, [] { return support::Json{{"phase", "ready"}}; });
  // enabled reads the settings afresh on each call: true with no "updates" key or with "on", false
  // with "off".
  EXPECT_TRUE(callbacks.enabled());
  settings["updates"] = "off";
  EXPECT_FALSE(callbacks.enabled());
  settings["updates"] = "on";
  EXPECT_TRUE(callbacks.enabled());
  EXPECT_FALSE(callbacks.busy());
  call = true;
  EXPECT_TRUE(callbacks.busy());
  callbacks.on_change();
  auto event = client->get(std::chrono::milliseconds(100));
  ASSERT_TRUE(event);
  EXPECT_EQ(support::dump_json(**event), R"({"type": "update", "update": {"phase": "ready"}})");
}

}  // namespace
}  // namespace vorlang
