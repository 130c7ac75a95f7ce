/*
 * Tests the checks that a request is addressed to this computer: names_this_computer over Host and
 * Origin values under loopback_rule and a custom HostRule, parse_origin on good and bad origins,
 * from_another_site on optional site labels, and equal_constant_time on byte strings. Each table
 * row holds inputs and the expected verdict, and SCOPED_TRACE labels a failure with them.
 */
#include "support/http/host_check.h"

#include <gtest/gtest.h>

#include "support/http/constant_time.h"

namespace support::http {
namespace {

// nullopt means the header was absent, distinct from an empty string; the rows with port 0 accept
// any written port.
struct HostCase {
  std::optional<std::string> host, origin;
  std::uint16_t port;
  bool allowed;
};

TEST(HostCheckTest, AcceptsOnlyNamesOfThisComputer) {
  const std::nullopt_t none = std::nullopt;
  // Host is compared letter for letter, so LOCALHOST fails while an uppercase Origin passes; an
  // empty Origin is accepted but "null" is not, and the IPv6 loopback in Host is refused.
  const HostCase cases[] = {
      {"127.0.0.1:8765", none, 0, true},
      {"localhost", none, 0, true},
      {"LOCALHOST", none, 0, false},
      {"localhost:8765", "http://LOCALHOST:8765", 0, true},
      {"localhost:8765", "", 0, true},
      {"localhost:8765", "null", 0, false},
      {"[::1]:8765", none, 0, false},
      {none, none, 0, false},
      {"evil.example:8765", none, 0, false},
      {"localhost:8765", "http://evil.example:8765", 0, false},
      {"localhost:8765", "http://localhost.evil.example", 0, false},
      {"localhost:8765", "http://user@127.0.0.1:8765/path", 0, true},
      {"localhost:8765", "not a url", 0, false},
      // With a port in the rule, an explicit port must be that one.
      {"localhost:8765", "http://localhost:8765", 8765, true},
      {"localhost", none, 8765, true},
      {"localhost:9999", none, 8765, false},
      {"localhost:8765", "http://localhost:9999", 8765, false},
      {"localhost:x", none, 8765, false},
      // An origin is this server's own: "http", one of the names, and the port (80 when unwritten).
      {"127.0.0.1:8765", "http://127.0.0.1:8765", 8765, true},
      {"127.0.0.1:8765", "HTTP://127.0.0.1:8765", 8765, true},
      {"127.0.0.1:8765", "http://127.0.0.1", 8765, false},
      {"127.0.0.1:8765", "https://localhost", 8765, false},
      {"127.0.0.1:8765", "https://127.0.0.1:8765", 8765, false},
      {"127.0.0.1:8765", "ftp://127.0.0.1:8765", 8765, false},
      {"127.0.0.1:80", "http://127.0.0.1", 80, true},
      {"127.0.0.1:80", "http://127.0.0.1:80", 80, true},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.host.value_or("(none)") + " / " + c.origin.value_or("(none)") + " / " + std::to_string(c.port));
    // The rule is built per row from its port.
    EXPECT_EQ(names_this_computer(c.host, c.origin, loopback_rule(c.port)), c.allowed);
  }
}

TEST(HostCheckTest, OtherNamesComeFromTheRule) {
  const HostRule lan{{"192.168.1.20"}, 8766};
  EXPECT_TRUE(names_this_computer("192.168.1.20:8766", std::nullopt, lan));
  // Names come only from the rule, so localhost fails under a rule listing one LAN address.
  EXPECT_FALSE(names_this_computer("localhost:8766", std::nullopt, lan));
}

TEST(HostCheckTest, ParsesOrigins) {
  // Brackets are stripped from an IPv6 host and the port is read as a number.
  auto v6 = parse_origin("http://[::1]:8765");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, 8765u);
  // Scheme and host are lower-cased and the path and query are ignored; an unwritten port stays
  // empty here rather than defaulting to 80.
  auto plain = parse_origin("HTTPS://Example.COM/x?y");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->host, "example.com");
  EXPECT_FALSE(plain->port);
  // Refused: the null origin, empty or missing parts, an unclosed bracket or junk after it, a port
  // beyond 16 bits and a scheme starting with a digit.
  for (const char* bad :
       {"null", "", "://x", "http://", "http://[::1", "http://[::1]x", "http://h:99999999999", "1x://h"})
    EXPECT_FALSE(parse_origin(bad)) << bad;
}

TEST(HostCheckTest, RequestsFromAnotherSiteAreTold) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"same-origin", false}, {"none", false},
      {"cross-site", true},  {"Cross-Site", true},   {"same-site", true},
  };
  // Absent, same-origin and none count as this site; same-site counts as foreign too, and letter
  // case is ignored.
  for (const auto& [value, foreign] : cases) EXPECT_EQ(from_another_site(value), foreign) << value.value_or("(none)");
}

// Strings of different lengths never match in either order, including empty against one byte.
TEST(ConstantTimeTest, MatchesOnlyEqualBytes) {
  EXPECT_TRUE(equal_constant_time("k3y-Abc", "k3y-Abc"));
  EXPECT_TRUE(equal_constant_time("", ""));
  EXPECT_FALSE(equal_constant_time("k3y-Abc", "k3y-Abd"));   // last byte differs
  EXPECT_FALSE(equal_constant_time("k3y-Abc", "k3y-Abcd"));  // one longer
  EXPECT_FALSE(equal_constant_time("k3y-Abcd", "k3y-Abc"));
  EXPECT_FALSE(equal_constant_time("", "a"));
}

}  // namespace
}  // namespace support::http
