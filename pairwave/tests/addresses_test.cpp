#include "pairwave/addresses.h"

#include <gtest/gtest.h>

namespace pairwave {
namespace {

// Flattens each found address to "ip kind", so a whole result, order included, compares against
// one vector of strings.
std::vector<std::string> listed(const std::vector<Address>& found) {
  std::vector<std::string> out;
  for (const auto& a : found) out.push_back(a.ip + " " + a.kind);
  return out;
}

TEST(PhoneAddresses, FilterKeepsPrivateAndTailscaleAddressesLanFirst) {
  struct Case {
    std::optional<std::string> route;
    std::vector<std::string> host;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"192.168.1.23", {"100.101.102.103"}, {"192.168.1.23 lan", "100.101.102.103 tailscale"}},
      {std::nullopt, {"100.101.102.103", "192.168.1.23"}, {"192.168.1.23 lan", "100.101.102.103 tailscale"}},
      {"10.0.0.5", {"172.16.4.4", "10.0.0.5", "172.16.4.4"}, {"10.0.0.5 lan", "172.16.4.4 lan"}},
      {"127.0.0.1",
       {"169.254.3.4", "8.8.8.8", "100.64.0.7", "not an address", "192.168.1.300"},
       {"100.64.0.7 tailscale"}},
      {std::nullopt, {"100.128.0.1", "172.32.0.1", "192.0.0.9", "198.18.0.1"}, {"198.18.0.1 lan"}},
      {std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    const AddressSources sources{[&] { return c.route; }, [&] { return c.host; }};
    EXPECT_EQ(listed(addresses(sources)), c.expected);
  }
}

TEST(PhoneAddresses, NeighbourOnTheSameNetwork) {
  // The neighbour is .1 of the same first three parts, or .2 when the address itself ends in 1.
  EXPECT_EQ(neighbour("192.168.1.23"), "192.168.1.1");
  EXPECT_EQ(neighbour("192.168.1.1"), "192.168.1.2");
  EXPECT_EQ(neighbour("10.0.0.254"), "10.0.0.1");
  EXPECT_EQ(neighbour("10.0.0.01"), "10.0.0.1");  // the text is not read as a number
  EXPECT_THROW(neighbour("1.2.3"), std::invalid_argument);
  EXPECT_THROW(neighbour("1.2.3.4.5"), std::invalid_argument);
}

TEST(PhoneAddresses, RouteProbeOnLoopbackOnly) {
  EXPECT_EQ(source_for("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(source_for("not an address"), "");
  EXPECT_TRUE(in_tailscale("100.127.255.255"));
  EXPECT_FALSE(in_tailscale("100.128.0.0"));
}

}  // namespace
}  // namespace pairwave
