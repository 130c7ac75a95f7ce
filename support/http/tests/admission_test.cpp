#include "support/http/admission.h"

#include <gtest/gtest.h>

namespace support::http {
namespace {

using namespace std::chrono_literals;
using S = Peer::Standing;

// Four seats, two per address, three waiting, a grace of one second.
const Admission admission({.seats = 4, .seats_per_address = 2, .waiting = 3, .grace = 1000ms});

Peer peer(std::uint64_t id, std::string address, S standing, std::chrono::milliseconds waited = 100ms,
          bool idle = false) {
  return {id, std::move(address), standing, waited, idle};
}

const Verdict ADMIT{Verdict::admit};
const Verdict REFUSE{Verdict::refuse};
Verdict cut(std::uint64_t id) { return {Verdict::cut, id}; }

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
  EXPECT_EQ(admission.seat(peer(99, c.address, S::waiting), c.peers), c.expected) << c.what;
}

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

}  // namespace
}  // namespace support::http
