/*
 * Checks how SpokenMemory tells its own speech from what it hears: a remembered phrase matches a
 * heard text only in the same language, for less than 30 seconds, and when enough of the heard
 * text's distinct words were in it. Words are compared as sets, ignoring case and punctuation but
 * keeping accents, and only the most recent entries are kept.
 */
#include "vorlang/live/spoken_memory.h"

#include <gtest/gtest.h>

namespace vorlang::live {
namespace {

TEST(SpokenMemory, KnowsItsOwnSpeechByWordSets) {
  struct Case {
    const char* name;
    std::string heard;
    std::string lang;
    double age;
    bool ours;
  };
  const std::string spoken = "uno dos tres cuatro cinco seis siete ocho nueve diez";
  // Each case is checked against ten words remembered at 100 s. Seven of ten heard words found
  // passes and six fails; 29 s passes and 30 s fails. A heard text with two distinct words fails
  // even when both match.
  const Case cases[] = {
      {"7 of 10 words, 29 s ago", "uno dos tres cuatro cinco seis siete a b c", "es", 29.0, true},
      {"6 of 10 words", "uno dos tres cuatro cinco seis a b c d", "es", 29.0, false},
      {"30 s or more ago", "uno dos tres cuatro cinco seis siete a b c", "es", 30.0, false},
      {"another language", "uno dos tres cuatro cinco seis siete a b c", "en", 1.0, false},
      {"two distinct words never count", "uno uno dos", "es", 1.0, false},
      {"case and punctuation do not matter", "¡UNO, Dos! ¿tres?", "es", 1.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpokenMemory memory{LiveConfig{}};
    memory.remember(100.0, "es", spoken);
    EXPECT_EQ(memory.said_by_us(c.lang, c.heard, 100.0 + c.age), c.ours);
  }
}

TEST(SpokenMemory, KeepsTheLastTwentyEntries) {
  SpokenMemory memory{LiveConfig{}};
  memory.remember(100.0, "es", "alfa beta gamma");
  // Twenty later entries push the first one out, so its exact words, one second later, are no
  // longer recognised.
  for (int i = 0; i < 20; ++i) memory.remember(100.0, "es", "otra cosa " + std::to_string(i));
  EXPECT_FALSE(memory.said_by_us("es", "alfa beta gamma", 101.0));
}

TEST(SpokenMemory, AccentsStayPartOfTheWords) {
  // The inverted marks and capitals go, but ó and á stay, so the unaccented spelling is a
  // different set.
  EXPECT_EQ(word_set("¿Dónde ESTÁ?"), word_set("dónde está"));
  EXPECT_NE(word_set("donde esta"), word_set("dónde está"));
}

}  // namespace
}  // namespace vorlang::live
