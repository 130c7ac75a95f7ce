/*
 * Table-driven tests of the admission policy against one fixed Admission of four seats, two per
 * address, three waiting and a one-second grace. Arrivals checks arrive() for a newcomer's
 * address, and Seats checks seat() for a waiting peer. Each case lists peers oldest first and
 * expects admit, refuse or the id to cut. Sizes checks within_descriptors, which scales wanted
 * bounds to a descriptor limit shared by several servers, both by fixed cases and by a sweep over
 * limits.
 */
#include "support/http/admission.h"

#include <gtest/gtest.h>

namespace support::http {
namespace {

using namespace std::chrono_literals;
using S = Peer::Standing;

// Four seats, two per address, three waiting, a grace of one second.
const Admission admission({.seats = 4, .seats_per_address = 2, .waiting = 3, .grace = 1000ms});

// Defaults shared by most cases: 100 ms waited, well inside the 1000 ms grace, and not idle.
Peer peer(std::uint64_t id, std::string address, S standing, std::chrono::milliseconds waited = 100ms,
          bool idle = false) {
  return {id, std::move(address), standing, waited, idle};
}

const Verdict ADMIT{Verdict::admit};
const Verdict REFUSE{Verdict::refuse};
// A cut verdict carries the id of the peer the policy closes.
Verdict cut(std::uint64_t id) { return {Verdict::cut, id}; }

// One row type serves both Arrivals and Seats; `what` is printed on failure.
struct Case {
  const char* what;
  std::vector<Peer> peers;  // oldest first
  std::string address;      // the newcomer's, or the claimant's
  Verdict expected;
};

class Arrivals : public ::testing::TestWithParam<Case> {};

TEST_P(Arrivals, CutOrRefuse) {
  const Case& c = GetParam();
  EXPECT_EQ(admission.arrive(c.address, c.peers), c.expected) << c.what;
}

// Only waiting peers count against the three waiting places. Case 3: peers 2 and 3 waited past the
// 1000 ms grace, and peer 2, at 1500 ms, longest, so it is cut though the newcomer is from c. Case
// 4: none is past its grace, so the newcomer is refused. Case 6: a holds two waiting and c none,
// so a's newest, peer 3, goes; in case 7 b holds one, only one fewer than a, and is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, Arrivals,
    ::testing::Values(
        Case{"room to wait", {peer(1, "a", S::waiting), peer(2, "a", S::waiting)}, "a", ADMIT},
        Case{"seated connections do not wait",
             {peer(1, "a", S::trusted), peer(2, "a", S::stranger), peer(3, "a", S::waiting), peer(4, "b", S::waiting)},
             "a",
             ADMIT},
        Case{"the one that waited past its grace the longest goes, at any address",
             {peer(1, "a", S::waiting, 400ms), peer(2, "b", S::waiting, 1500ms), peer(3, "c", S::waiting, 1200ms)},
             "c",
             cut(2)},
        Case{"a stranger at the phone's address cannot cut it within its grace",
             {peer(1, "a", S::waiting, 900ms), peer(2, "a", S::waiting, 300ms), peer(3, "a", S::waiting, 1ms)},
             "a",
             REFUSE},
        Case{"one silent connection per address holds its place against another address",
             {peer(1, "a", S::waiting), peer(2, "b", S::waiting), peer(3, "c", S::waiting)},
             "d",
             REFUSE},
        Case{"an address with two more waiting gives up its newest",
             {peer(1, "a", S::waiting, 900ms), peer(2, "b", S::waiting), peer(3, "a", S::waiting, 5ms)},
             "c",
             cut(3)},
        Case{"but not to a newcomer whose address holds one fewer",
             {peer(1, "a", S::waiting), peer(2, "b", S::waiting), peer(3, "a", S::waiting)},
             "b",
             REFUSE}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

class Seats : public ::testing::TestWithParam<Case> {};

TEST_P(Seats, CutOrRefuse) {
  const Case& c = GetParam();
  // Every seat case seats a waiting peer numbered 99, never in the list, from the case's address.
  EXPECT_EQ(admission.seat(peer(99, c.address, S::waiting), c.peers), c.expected) << c.what;
}

// Trusted, stranger and first_request peers fill the four seats and waiting ones do not, so case 1
// has two free. With address a at its two seats, its stranger is cut but two trusted ones refuse.
// On a full server the cut comes from the address holding most seats, an idle one preferred (cases
// 5, 6), else its oldest (cases 9, 10); no case expects a first_request peer to be cut.
INSTANTIATE_TEST_SUITE_P(
    Table, Seats,
    ::testing::Values(
        Case{"a free seat",
             {peer(1, "a", S::trusted), peer(2, "b", S::stranger), peer(3, "a", S::waiting), peer(4, "a", S::waiting)},
             "b",
             ADMIT},
        Case{"a full address gives up its stranger",
             {peer(1, "a", S::trusted), peer(2, "a", S::stranger)},
             "a",
             cut(2)},
        Case{"a full address of trusted connections refuses",
             {peer(1, "a", S::trusted), peer(2, "a", S::trusted)},
             "a",
             REFUSE},
        Case{"a first request being answered is never cut",
             {peer(1, "a", S::first_request), peer(2, "a", S::trusted)},
             "a",
             REFUSE},
        Case{"a full server cuts a stranger of the address holding the most, an idle one first",
             {peer(1, "b", S::stranger), peer(2, "a", S::stranger), peer(3, "a", S::stranger, 100ms, true),
              peer(4, "c", S::trusted)},
             "d",
             cut(3)},
        Case{"trusted peers give up a seat from the fullest address, an idle one first",
             {peer(1, "a", S::trusted), peer(2, "b", S::trusted), peer(3, "a", S::trusted, 100ms, true),
              peer(4, "b", S::trusted)},
             "c",
             cut(3)},
        Case{"trusted peers at one seat per address keep a newcomer out",
             {peer(1, "a", S::trusted), peer(2, "b", S::trusted), peer(3, "c", S::trusted), peer(4, "d", S::trusted)},
             "e",
             REFUSE},
        Case{"a trusted churner does not outrank the first request it made room for",
             {peer(1, "a", S::trusted), peer(2, "a", S::trusted), peer(3, "p", S::first_request),
              peer(4, "b", S::trusted)},
             "b",
             REFUSE},
        Case{"and at a fresh address it takes the seat of its own kind",
             {peer(1, "a", S::trusted), peer(2, "a", S::trusted), peer(3, "p", S::first_request),
              peer(4, "b", S::trusted)},
             "e",
             cut(1)},
        Case{"a phone that proved the code is not the fullest address",
             {peer(1, "p", S::trusted, 100ms, true), peer(2, "a", S::trusted), peer(3, "a", S::trusted),
              peer(4, "b", S::trusted)},
             "c",
             cut(2)}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The phone view's bounds.
const AdmissionLimits PHONE{.seats = 128, .seats_per_address = 16, .waiting = 256, .closing = 64};

struct Sizing {
  const char* what;
  AdmissionLimits wanted;
  std::uint64_t descriptors;
  std::size_t servers;
  AdmissionLimits expected;  // seats, per address, waiting, closing
};

// Compares the four socket bounds only; grace is checked on its own in the test.
bool same_bounds(const AdmissionLimits& a, const AdmissionLimits& b) {
  return a.seats == b.seats && a.seats_per_address == b.seats_per_address && a.waiting == b.waiting &&
         a.closing == b.closing;
}

class Sizes : public ::testing::TestWithParam<Sizing> {};

// The descriptor limit may lower the four socket bounds, but grace must come back as wanted.
TEST_P(Sizes, FitTheDescriptorLimit) {
  const Sizing& c = GetParam();
  const AdmissionLimits got = within_descriptors(c.wanted, c.descriptors, c.servers);
  EXPECT_TRUE(same_bounds(got, c.expected))
      << c.what << ": " << got.seats << " " << got.seats_per_address << " " << got.waiting << " " << got.closing;
  EXPECT_EQ(got.grace, c.wanted.grace);
}

// The 1024 case fits PHONE as is, while 1023 lowers all four bounds by one. In case 4 the expected
// 18 seats, 36 waiting and 9 closing add to 63, within the 64 per server its name gives. A zero
// per-address bound stays zero, 64 descriptors still yield 4, 4, 8 and 2, and wanted bounds
// smaller than the room come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, Sizes,
    ::testing::Values(Sizing{"the usual soft limit holds two servers and the reserve", PHONE, 1024, 2, PHONE},
                      Sizing{"a raised limit leaves the bounds as wanted", PHONE, 65536, 2, PHONE},
                      Sizing{"one descriptor short makes every bound smaller", PHONE, 1023, 2, {127, 15, 255, 63}},
                      Sizing{"256 descriptors: 128 kept for files, 64 for each server", PHONE, 256, 2, {18, 4, 36, 9}},
                      Sizing{"a lone server takes the whole room", PHONE, 512, 1, {109, 13, 219, 54}},
                      Sizing{"no bound per address stays none",
                             {.seats = 128, .seats_per_address = 0, .waiting = 256, .closing = 64},
                             256,
                             2,
                             {18, 0, 36, 9}},
                      Sizing{"a limit below the reserve still serves a page and a phone", PHONE, 64, 2, {4, 4, 8, 2}},
                      Sizing{"smaller wanted bounds are never raised",
                             {.seats = 3, .seats_per_address = 2, .waiting = 5, .closing = 1},
                             100,
                             2,
                             {3, 2, 5, 1}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Whatever the limit and the number of servers, the servers together leave the reserve free and
// none is given more than it wanted.
TEST(Sizes, ServersTogetherLeaveTheReserveFree) {
  // Limits from 200 in steps of 7 up to 4995, each with one to three servers: 686 limits, 2058
  // calls.
  for (std::uint64_t descriptors = 200; descriptors <= 5000; descriptors += 7) {
    for (std::size_t servers = 1; servers <= 3; ++servers) {
      const AdmissionLimits got = within_descriptors(PHONE, descriptors, servers);
      // The reserve is the larger of OWN_FILES_RESERVE and an eighth of the limit; at 4995 the
      // eighth is 624.
      const std::uint64_t reserve = std::max<std::uint64_t>(OWN_FILES_RESERVE, descriptors / 8);
      EXPECT_LE(servers * sockets(got) + reserve, descriptors) << descriptors << " " << servers;
      // Each result also keeps the per-address bound within the seats and uses no more sockets
      // than PHONE asked for.
      EXPECT_LE(got.seats_per_address, got.seats);
      EXPECT_LE(sockets(got), sockets(PHONE));
    }
  }
}

}  // namespace
}  // namespace support::http
