/*
 * Tests query_value, which returns the first non-empty decoded value for a key in a request
 * target, and Request::header, which looks a header up by name in any letter case.
 */
#include "support/http/request.h"

#include <gtest/gtest.h>

namespace support::http {
namespace {

struct QueryCase {
  const char* target;
  const char* key;
  std::optional<std::string> value;
};

TEST(QueryValueTest, ReadsTheFirstFormEncodedValue) {
  const std::nullopt_t none = std::nullopt;
  // Keys and values are both percent- and plus-decoded, a malformed escape is kept as written, and
  // an empty value falls through to the key's next occurrence.
  const QueryCase cases[] = {
      {"/recording?f=call-1.wav", "f", "call-1.wav"},
      {"/events?page=a&page=b", "page", "a"},
      {"/events?page=&page=b", "page", "b"},  // an empty value counts as absent
      {"/events?page", "page", none},
      {"/events?page=", "page", none},
      {"/events", "page", none},
      {"/events?x=1", "page", none},
      {"/r?f=a+b%20c%2Fd", "f", "a b c/d"},
      {"/r?f=100%&g=%zz%4", "f", "100%"},  // invalid escapes stay as written
      {"/r?f=100%&g=%zz%4", "g", "%zz%4"},
      {"/r?%66=x", "f", "x"},  // keys are decoded too
      {"/r?f=caf%C3%A9", "f", "caf\xC3\xA9"},
      {"/r?a=1&&f=2", "f", "2"},
      {"/r?f=a=b", "f", "a=b"},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.key);
    EXPECT_EQ(query_value(c.target, c.key), c.value);
  }
}

TEST(RequestTest, HeaderNamesMatchInAnyLetterCase) {
  Request request;
  // With the same name twice in different case, the first in the list wins.
  request.headers = {{"Host", "localhost"}, {"origin", "http://localhost"}, {"HOST", "second"}};
  EXPECT_EQ(request.header("host"), "localhost");
  EXPECT_EQ(request.header("ORIGIN"), "http://localhost");
  EXPECT_EQ(request.header("Range"), std::nullopt);
}

}  // namespace
}  // namespace support::http
