// The phone view and the PC page draw each speaker in the same colour, in light and in dark: the
// first three speakers' colours are read from both documents' style sheets.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "pairwave/pages.h"
#include "support/files.h"

namespace pairwave {
namespace {

struct SpeakerColours {
  std::map<int, std::string> light, dark;
};

// The "--sN: #rrggbb" definitions of a document, before and after its dark-scheme media rule;
// the first definition of each index counts.
SpeakerColours speaker_colours(const std::string& document) {
  static const std::regex dark_rule(R"(prefers-color-scheme:\s*dark)");
  static const std::regex definition(R"(--s(\d)\s*:\s*(#[0-9a-fA-F]{6}))");
  std::smatch found;
  const bool has_dark = std::regex_search(document, found, dark_rule);
  const std::size_t split = has_dark ? static_cast<std::size_t>(found.position(0)) : document.size();
  SpeakerColours colours;
  auto read = [&](const std::string& text, std::map<int, std::string>& into) {
    for (std::sregex_iterator it(text.begin(), text.end(), definition), end; it != end; ++it)
      into.emplace(std::stoi((*it)[1].str()), (*it)[2].str());
  };
  read(document.substr(0, split), colours.light);
  read(document.substr(split), colours.dark);
  return colours;
}

TEST(SpeakerColours, ThePhoneViewAndThePcPageAgreeOnEverySpeakersColour) {
  const SpeakerColours phone = speaker_colours(PAGE);
  const auto desktop_page = support::read_file(DESKTOP_PAGE);
  ASSERT_TRUE(desktop_page.has_value()) << DESKTOP_PAGE;
  const SpeakerColours desktop = speaker_colours(*desktop_page);
  struct Case {
    int speaker;
    const char* light;
    const char* dark;
  };
  const Case cases[] = {{0, "#2f6f9f", "#7fb8e6"}, {1, "#9a4d1f", "#eba77a"}, {2, "#6b4c9a", "#b9a0e8"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("speaker " + std::to_string(c.speaker));
    EXPECT_EQ(phone.light.at(c.speaker), c.light);
    EXPECT_EQ(phone.dark.at(c.speaker), c.dark);
    EXPECT_EQ(desktop.light.at(c.speaker), c.light);
    EXPECT_EQ(desktop.dark.at(c.speaker), c.dark);
  }
  // Further speakers are drawn in the text colour on the phone.
  EXPECT_EQ(phone.light.size(), 3u);
  EXPECT_EQ(phone.dark.size(), 3u);
}

}  // namespace
}  // namespace pairwave
