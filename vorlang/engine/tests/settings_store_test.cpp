// The settings store on its own: what an application hands to its consequences, and what a
// failed application leaves.
#include <gtest/gtest.h>

#include "vorlang/engine/settings_store.h"
#include "vorlang/engine/testing/engine_fakes.h"

namespace vorlang::testing {
namespace {

using support::Json;

// Builds a store whose output factory records each FakeOutput it makes and throws
// std::runtime_error for device "broken", so a test can inspect outputs the store has already let
// go.
struct StoreRig {
  StoreRig() {
    services.make_output = [this](const OutputSpec& spec) -> std::shared_ptr<SpokenOutput> {
      if (spec.device == "broken") throw std::runtime_error("no such device");
      auto out = std::make_shared<FakeOutput>(spec);
      built.push_back(out);
      return out;
    };
  }
  EngineServices services;
  std::vector<std::shared_ptr<FakeOutput>> built;
  // Declared last, so services and built already exist when the store is constructed.
  SettingsStore store{services, std::make_shared<FakeVoices>(), std::make_shared<Rendered>()};
};

TEST(SettingsStore, EachApplicationHandsItsConsequencesTheObjectsBeforeAndNow) {
  struct Case {
    const char* name;
    std::vector<std::string> translators;
    std::string posted;     // the posted translator
    std::string published;  // the translator in force afterwards
  };
  // Cases: with an empty table or a table naming "claude" the posted name stands; with a table
  // holding only "local", "local" is in force afterwards.
  for (const Case& c : std::vector<Case>{{"no table yet", {}, "claude", "claude"},
                                         {"in the table", {"local", "claude"}, "claude", "claude"},
                                         {"not in the table", {"local"}, "claude", "local"}}) {
    SCOPED_TRACE(c.name);
    StoreRig rig;
    std::vector<std::pair<Json, Json>> seen;
    const auto names = [&] { return c.translators; };
    const auto after = [&](const Json& before, const Json& now) {
      // The consequence runs only once the new settings are already current.
      EXPECT_EQ(rig.store.current()->value("translator", ""), now.value("translator", ""));  // already in force
      seen.emplace_back(before, now);
    };
    // The first application, of an empty object, gives the empty before and the baseline for the
    // second.
    rig.store.apply(Json::object(), names, after);
    rig.store.apply({{"translator", c.posted}, {"screen", "es"}}, names, after);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].first.empty());
    // Each application's before is the previous one's now.
    EXPECT_EQ(seen[1].first, seen[0].second);
    EXPECT_EQ(seen[1].second.value("screen", ""), "es");
    EXPECT_EQ(rig.store.text("translator"), c.published);
  }
}

TEST(SettingsStore, AFailedApplicationRunsNoConsequenceAndChangesNothing) {
  StoreRig rig;
  // Both the names source and the consequence may be null.
  rig.store.apply({{"outputs", Json::array({{{"device", "A"}, {"lang", "es"}, {"audible", true}}})}}, nullptr, nullptr);
  const SettingsPtr before = rig.store.current();
  bool after_ran = false;
  // B can be built and comes first; "broken" then throws, so B exists when the application fails.
  const Json posted = {{"outputs", Json::array({{{"device", "B"}, {"lang", "es"}, {"audible", true}},
                                                {{"device", "broken"}, {"lang", "fr"}, {"audible", true}}})}};
  EXPECT_THROW(rig.store.apply(posted, nullptr, [&](const Json&, const Json&) { after_ran = true; }),
               std::runtime_error);
  EXPECT_FALSE(after_ran);
  // The same settings object stays current, not an equal copy.
  EXPECT_EQ(rig.store.current(), before);
  ASSERT_EQ(rig.store.outputs().size(), 1u);
  EXPECT_EQ(rig.store.outputs()[0]->device(), "A");
  EXPECT_TRUE(rig.built.back()->closed.load());  // B, built before the failure
}

}  // namespace
}  // namespace vorlang::testing
