/*
 * Tests without_secret and json_without_secret, which replace a secret key with "[key]" in a text.
 * The key is also found when JSON-escaped, URL-escaped, escaped several times over, cut to a
 * piece, or mixed character by character. The table test lists single spellings with their
 * expected results. The nesting test composes spellings from the local writers and the helpers
 * json_escaped and url_escaped, building each input with spelled. It also checks that key_run_in,
 * which other tests use to look for a key, finds every nested spelling.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "support/format.h"
#include "support/secrets.h"
#include "support/testing/secret_runs.h"

namespace {

using Spelling = std::function<std::string(const std::string&)>;
using support::testing::json_escaped;
using support::testing::url_escaped;

// What a JSON writer escapes in a text it puts in a string.
std::string json_writer(const std::string& text) {
  std::string out;
  // Only the backslash and the double quote gain a backslash; every other character, control
  // characters included, is copied as it is.
  for (const char c : text) out += c == '\\' || c == '"' ? std::string{'\\', c} : std::string{c};
  return out;
}

// What a URL encoder escapes: all but letters, digits and "-._~".
std::string url_encoder(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // The cast to unsigned char keeps bytes above 127 from reaching isalnum as negative values.
    const bool plain =
        std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-._~").find(c) != std::string_view::npos;
    // Every other byte becomes % and two lowercase hex digits, so a % written by an earlier
    // encoding turns into %25 on the next pass.
    out += plain ? std::string{c} : support::format("%%%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
  }
  return out;
}

// `first`, then `then` `count` times.
std::vector<Spelling> repeated(const Spelling& first, int count, const Spelling& then) {
  std::vector<Spelling> out{first};
  for (int i = 0; i < count; ++i) out.push_back(then);
  return out;
}

struct Case {
  const char* name;
  const char* text;
  const char* secret;
  const char* blanked;
};

TEST(Secrets, TheKeyIsBlankedInEveryFormAServiceMaySpellIt) {
  const char* const KEY = "AIzaSyD-0123/456789abcdef";
  // The rows fix the rules. An empty secret blanks nothing, and a text shorter than the key stays.
  // A seven-character leading piece of KEY stays, while eight- and twelve-character pieces are
  // blanked. Escapes that spell something else, or are broken, stay as written.
  const Case cases[] = {
      {"plain, twice", "invalid key sk-123 (sk-123)", "sk-123", "invalid key [key] ([key])"},
      {"side by side", "sk-123sk-123", "sk-123", "[key][key]"},
      {"absent", "nothing here", "sk-123", "nothing here"},
      {"a short key's part", "sk-12", "sk-123", "sk-12"},
      {"no key", "an empty key blanks nothing", "", "an empty key blanks nothing"},
      {"JSON escapes", R"(key \u0073\u006B\u002d\u0031\u0032\u0033 refused)", "sk-123", "key [key] refused"},
      {"URL escapes", "key=%73%6b%2D123&x=1", "sk-123", "key=[key]&x=1"},
      {"a mix", R"(s\u006b-1%323)", "sk-123", "[key]"},
      {"escaped twice", R"(a \\u0073k-123 b %2573k-123)", "sk-123", "a [key] b [key]"},
      {"an escaped slash", R"(AIzaSyD-0123\/456789abcdef)", KEY, "[key]"},
      {"a cut key", "key AIzaSyD-0123 (cut)", KEY, "key [key] (cut)"},
      {"a cut escaped key", R"(\u0041\u0049\u007a\u0061\u0053\u0079\u0044\u002d)", KEY, "[key]"},
      {"a piece shorter than a run", "AIzaSyD and 89abcdef", KEY, "AIzaSyD and [key]"},
      {"other escapes stay", R"(caf\u00e9 %20 \n sk-123)", "sk-123", R"(caf\u00e9 %20 \n [key])"},
      {"a broken escape", R"(\u00 %4 sk-123 \)", "sk-123", R"(\u00 %4 [key] \)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(support::without_secret(c.text, c.secret), c.blanked);
  }
}

// Spellings applied one after another, as when one service quotes what another echoed.
struct Nesting {
  const char* name;
  std::vector<Spelling> spellings;
};

const Nesting NESTINGS[] = {
    {"JSON-escaped, then URL-encoded", {json_escaped, url_encoder}},
    {"JSON-escaped, then every character URL-encoded", {json_escaped, url_escaped}},
    {"URL-encoded, then JSON-escaped", {url_escaped, json_escaped}},
    {"JSON-escaped, then written in JSON", {json_escaped, json_writer}},
    {"URL-encoded, then JSON-escaped, then URL-encoded", {url_escaped, json_escaped, url_encoder}},
    {"URL-encoded, then forty times again", repeated(url_escaped, 40, url_encoder)},  // "%252525…41"
    {"JSON-escaped, then written in JSON ten times", repeated(json_escaped, 10, json_writer)},
    {"JSON and URL escapes in turn, three times each",
     {json_escaped, url_escaped, json_escaped, url_escaped, json_escaped, url_escaped}},
};

// Applies the spellings in list order, each to the output of the one before; an empty list returns
// the text unchanged.
std::string spelled(std::string text, const std::vector<Spelling>& spellings) {
  for (const Spelling& spelling : spellings) text = spelling(text);
  return text;
}

TEST(Secrets, TheKeyIsBlankedInAnyNestingOfEscapes) {
  const std::string KEY = "AIzaSyD-0123/456789abcdef";
  for (const Nesting& n : NESTINGS) {
    SCOPED_TRACE(n.name);
    // The key whole, a cut piece of it, and the key with each character nested its own way.
    const std::string whole = spelled(KEY, n.spellings);
    EXPECT_EQ(support::without_secret("key " + whole + ".", KEY), "key [key].");
    // KEY.substr(3, 9) is "aSyD-0123", a piece from inside the key, nested the same way as the
    // whole key.
    EXPECT_EQ(support::without_secret("(" + spelled(KEY.substr(3, 9), n.spellings) + ")", KEY), "([key])");
    std::string mixed;
    for (std::size_t i = 0; i < KEY.size(); ++i)
      mixed += spelled(KEY.substr(i, 1), {n.spellings.begin(), n.spellings.begin() + i % (n.spellings.size() + 1)});
    // The plain KEY after the mixed spelling checks that blanking one occurrence does not stop the
    // search for a later one.
    EXPECT_EQ(support::without_secret("a " + mixed + " b " + KEY, KEY), "a [key] b [key]");
    // What the tests look for finds every such spelling.
    EXPECT_NE(support::testing::key_run_in(whole, KEY), "");
  }
}

TEST(Secrets, TextsInsideJsonAreBlankedAlsoWhenTheyCameEscaped) {
  // The key is blanked in the escaped message, as an object member name and as an array element,
  // while the number 1 is kept.
  const auto value = support::Json::parse(R"({"error": {"message": "key \u0073k-123 refused", "sk-123": [1, "sk-123"]}})");
  EXPECT_EQ(support::dump_json(support::json_without_secret(value, "sk-123")),
            R"({"error": {"message": "key [key] refused", "[key]": [1, "[key]"]}})");
}

}  // namespace
