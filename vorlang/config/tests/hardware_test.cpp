/*
 * Checks Hardware, which works out speech levels from the device, system memory in GB and the
 * available engines. It also picks a default that favours cached models, keeps or replaces a
 * wished level and logs a summary line. The tests also cover pick_device, which chooses the CPU or
 * a card from an override and a saved choice.
 */
#include <gtest/gtest.h>

#include "support/log.h"
#include "vorlang/config/hardware.h"

namespace vorlang {
namespace {

// whisper_cached answers from a set copied into the lambda, so it stays valid after this helper
// returns.
EngineRuntimes engines(bool whisper, bool parakeet, std::set<std::string> cached = {}) {
  EngineRuntimes r;
  r.whisper = whisper;
  r.parakeet = parakeet;
  r.whisper_cached = [cached](const std::string& model) { return cached.count(model) > 0; };
  return r;
}

// Memory is in GB; free defaults to zero and bus to empty.
Device card(int index, const char* name, double total, double free = 0, const char* bus = "") {
  return Device{index, name, bus, total, free};
}

TEST(PickDevice, OverrideChoiceAndFreeMemory) {
  std::vector<Device> cards = {card(0, "NVIDIA GTX 1080", 8, 2, "b0"), card(1, "Tesla T4", 16, 6, "b1"),
                               card(2, "NVIDIA RTX A", 16, 6, "b2")};
  // The override is matched against names without regard to case. "1" matches "NVIDIA GTX 1080" by
  // name before any index is tried.
  EXPECT_EQ(pick_device("cpu", cards, "rtx a").index, 2);
  EXPECT_EQ(pick_device("cpu", cards, "1").index, 0);  // the name search comes first
  EXPECT_EQ(pick_device("cpu", cards, "2").index, 2);
  // "02" matches no name and is not read as index 2. An unmatched override falls back to the saved
  // choice, here "cpu".
  EXPECT_TRUE(pick_device("cpu", cards, "02").is_cpu());
  EXPECT_TRUE(pick_device("cpu", cards, "zzz").is_cpu());
  EXPECT_TRUE(pick_device("", {}, "").is_cpu());
  // A saved bus id picks its card. An unknown or empty saved choice takes the card with most free
  // memory, the first of equals: cards 1 and 2 both have 6, so card 1.
  EXPECT_EQ(pick_device("b0", cards, "").index, 0);
  EXPECT_EQ(pick_device("gone", cards, "").index, 1);  // most free, first on ties
  EXPECT_EQ(pick_device("", cards, "zzz").index, 1);
}

TEST(Hardware, LevelsByMachine) {
  struct Case {
    Device dev;
    double ram;
    bool whisper, parakeet;
    std::vector<std::string> levels;
    std::set<std::string> cached;
    std::string default_level;
  };
  // A CPU with 3 GB RAM loses parakeet and turbo. A 4 GB card takes turbo unless only small is
  // cached, and turbo's cache entry is "large-v3-turbo". An 8 GB card offers large only with 16 GB
  // RAM, and a 2.9 GB card or no whisper engine offers nothing.
  std::vector<Case> cases = {
      {CPU, 8, true, true, {"tiny", "base", "parakeet", "turbo"}, {}, "parakeet"},
      {CPU, 8, true, false, {"tiny", "base", "turbo"}, {}, "base"},
      {CPU, 3, true, true, {"tiny", "base"}, {}, "base"},
      {CPU, 16, false, false, {}, {}, ""},
      {CPU, 8, false, true, {"parakeet"}, {}, "parakeet"},
      {card(0, "A", 4.0), 16, true, true, {"small", "turbo"}, {}, "turbo"},
      {card(0, "A", 4.0), 16, true, true, {"small", "turbo"}, {"small"}, "small"},
      {card(0, "A", 4.0), 16, true, true, {"small", "turbo"}, {"small", "large-v3-turbo"}, "turbo"},
      {card(0, "A", 8.0), 16, true, true, {"small", "turbo", "large"}, {"large-v3-turbo"}, "turbo"},
      {card(0, "A", 8.0), 16, true, true, {"small", "turbo", "large"}, {}, "large"},
      {card(0, "A", 8.0), 8, true, true, {"small", "turbo"}, {}, "turbo"},
      {card(0, "A", 2.9), 16, true, true, {}, {}, ""},
      {card(0, "A", 8.0), 16, false, true, {}, {}, ""},
  };
  for (const Case& c : cases) {
    Hardware hw(c.dev, c.ram, engines(c.whisper, c.parakeet, c.cached));
    EXPECT_EQ(hw.levels, c.levels) << c.dev.name << " " << c.ram;
    EXPECT_EQ(hw.default_level(), c.default_level) << c.dev.name << " " << c.ram;
  }
}

TEST(Hardware, ChooseKeepsAFittingWish) {
  Hardware hw(CPU, 8, engines(true, true));
  EXPECT_EQ(hw.choose("turbo"), "turbo");
  // A wish outside the levels gives the default instead, and with no levels any wish gives "".
  EXPECT_EQ(hw.choose("large"), "parakeet");
  EXPECT_EQ(hw.choose(""), "parakeet");
  Hardware none(card(0, "A", 2.9), 16, engines(true, true));
  EXPECT_EQ(none.choose("small"), "");
}

TEST(Hardware, FailingCacheLookupCountsAsNotCached) {
  EngineRuntimes r = engines(true, true);
  // A lookup that throws is read as not cached, so the default is large, as with an empty cache.
  r.whisper_cached = [](const std::string&) -> bool { throw std::runtime_error("cache"); };
  Hardware hw(card(0, "A", 8.0), 16, r);
  EXPECT_EQ(hw.default_level(), "large");
}

TEST(Hardware, LogLine) {
  std::vector<std::string> lines;
  // Logging is reset before and after, so the capture holds only these lines and the stderr
  // attachment ends with the test.
  support::log::reset();
  testing::internal::CaptureStderr();
  support::log::attach_stderr();
  Hardware(CPU, 16, engines(true, true));
  Hardware(card(0, "NVIDIA X", 7.79), 16, engines(true, true));
  Hardware(CPU, 16, engines(false, false));
  std::string out = testing::internal::GetCapturedStderr();
  support::log::reset();
  EXPECT_NE(out.find("INFO hardware: CPU, 16 GB RAM; levels ['tiny', 'base', 'parakeet', 'turbo']\n"), std::string::npos) << out;
  // 7.79 GB shows as 8 GB in the line and is still enough for large.
  EXPECT_NE(out.find("INFO hardware: NVIDIA X, 16 GB RAM, 8 GB GPU; levels ['small', 'turbo', 'large']\n"), std::string::npos) << out;
  EXPECT_NE(out.find("INFO hardware: CPU, 16 GB RAM; levels []\n"), std::string::npos) << out;
  // When no level is offered, a further message says so.
  EXPECT_NE(out.find("no level is offered"), std::string::npos) << out;
}

}  // namespace
}  // namespace vorlang
