/*
 * Tests parse_byte_range, which resolves one Range header value against a file size into whole, a
 * part with inclusive first and last bytes, or unsatisfiable. Each row is traced with its header,
 * and first and last are checked only for parts.
 */
#include "support/http/range.h"

#include <gtest/gtest.h>

namespace support::http {
namespace {

using Kind = ByteRange::Kind;

struct RangeCase {
  const char* header;
  std::uint64_t size;
  Kind kind;
  std::uint64_t first, last;
};

TEST(ByteRangeTest, ResolvesOneRangeAgainstTheSize) {
  // A last byte past the end, even beyond 64 bits, is clamped to size minus 1, and a suffix longer
  // than the file gives all of it. A start past the end or beyond 64 bits, a reversed range, an
  // empty suffix and a zero size are unsatisfiable. Malformed text, several ranges, stray spaces
  // and another or differently cased unit fall back to whole.
  const RangeCase cases[] = {
      {"bytes=0-999", 4000, Kind::part, 0, 999},
      {"bytes=0-", 4000, Kind::part, 0, 3999},
      {"bytes=3000-8000", 4000, Kind::part, 3000, 3999},
      {"bytes=-100", 50, Kind::part, 0, 49},
      {"bytes=-100", 4000, Kind::part, 3900, 3999},
      {"  bytes=0-1\t", 10, Kind::part, 0, 1},
      {"bytes=007-0009", 10, Kind::part, 7, 9},
      {"bytes=3-99999999999999999999999999", 10, Kind::part, 3, 9},
      {"bytes=-0", 10, Kind::unsatisfiable, 0, 0},
      {"bytes=5000-", 4000, Kind::unsatisfiable, 0, 0},
      {"bytes=5-2", 10, Kind::unsatisfiable, 0, 0},
      {"bytes=99999999999999999999999-", 10, Kind::unsatisfiable, 0, 0},
      {"bytes=0-0", 0, Kind::unsatisfiable, 0, 0},
      {"bytes=-5", 0, Kind::unsatisfiable, 0, 0},
      {"", 10, Kind::whole, 0, 0},
      {"bytes=-", 10, Kind::whole, 0, 0},
      {"Bytes=0-1", 10, Kind::whole, 0, 0},
      {"bytes=0-1,5-9", 10, Kind::whole, 0, 0},
      {"items=0-1", 10, Kind::whole, 0, 0},
      {"bytes= 0-1", 10, Kind::whole, 0, 0},
      {"bytes=0 -1", 10, Kind::whole, 0, 0},
      {"bytes=a-1", 10, Kind::whole, 0, 0},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.header);
    const ByteRange r = parse_byte_range(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == Kind::part) {
      EXPECT_EQ(r.first, c.first);
      EXPECT_EQ(r.last, c.last);
    }
  }
}

}  // namespace
}  // namespace support::http
