/*
 * Checks how a speaker list becomes input plans: speakers in the room share one input unless they
 * have their own mic, and phone speakers get a far input only when computer audio is named. It
 * also checks that fake device names select a test file by index, and that the speaker list is
 * read into seats.
 */
#include "vorlang/live/input_layout.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vorlang::live {
namespace {

using K = InputPlan::Kind;

// Helpers build a seat for the room or the phone, with an optional own mic.
SpeakerSeat room(std::string mic = "") { return {"room", std::move(mic)}; }
SpeakerSeat phone(std::string mic = "") { return {"phone", std::move(mic)}; }

struct Case {
  const char* name;
  std::vector<SpeakerSeat> seats;
  std::string shared;
  std::string computer;
  std::vector<InputPlan> want;
};

TEST(InputLayout, FollowsTheSpeakerList) {
  const Case cases[] = {
      {"two sharers, default mic", {room(), room()}, "", "", {{K::room, "", std::nullopt, {0, 1}}}},
      {"own mic and a mic equal to the shared one",
       {room(), room("D"), room("S")},
       "S",
       "",
       {{K::room, "S", std::nullopt, {0, 2}}, {K::own, "D", 1, {1}}}},
      {"room and phone with computer audio",
       {room(), phone()},
       "",
       "cap",
       {{K::room, "", std::nullopt, {0}}, {K::far, "cap", std::nullopt, {1}}}},
      {"computer audio not usable", {room(), phone()}, "", "", {{K::room, "", std::nullopt, {0, 1}}}},
      {"only phone speakers", {phone(), phone()}, "", "cap", {{K::far, "cap", std::nullopt, {0, 1}}}},
      {"everyone has an own mic", {room("A"), phone("B")}, "", "cap", {{K::own, "A", 0, {0}}, {K::own, "B", 1, {1}}}},
      {"no phone sharer, no far input", {room(), room("A")}, "", "cap",
       {{K::room, "", std::nullopt, {0}}, {K::own, "A", 1, {1}}}},
      {"same own device twice", {room("D"), room("D")}, "", "", {{K::own, "D", 0, {0}}, {K::own, "D", 1, {1}}}},
      {"no speakers", {}, "", "cap", {}},
  };
  // Each want lists plans in order as kind, device, own speaker (only for own mics) and the
  // speakers it carries.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plan_inputs(c.seats, c.shared, c.computer), c.want);
  }
}

TEST(InputLayout, FakeNamesPickATestFile) {
  struct Pick {
    const char* device;
    std::size_t want;
  };
  // With two files, "fake:5" gives 1, the last one, and text after a second colon is ignored;
  // names that are empty or not fake give 0.
  const Pick picks[] = {{"fake:0", 0}, {"fake:1", 1}, {"fake:5", 1}, {"fake:1:x", 1}, {"", 0}, {"Built-in", 0}};
  for (const Pick& p : picks) EXPECT_EQ(fake_index(p.device, 2), p.want) << p.device;
  // An index that is not a number, or is negative, throws instead of falling back to 0.
  EXPECT_THROW(fake_index("fake:x", 2), std::invalid_argument);
  EXPECT_THROW(fake_index("fake:-1", 2), std::invalid_argument);
}

TEST(InputLayout, SeatsReadTheCleanedSpeakerList) {
  const auto seats = speaker_seats(support::Json::parse(R"([{"name":"A","where":"phone","mic":"X"},{"name":"B"}])"));
  ASSERT_EQ(seats.size(), 2u);
  EXPECT_EQ(seats[0].where, "phone");
  EXPECT_EQ(seats[0].mic, "X");
  // A speaker without "where" sits in the room.
  EXPECT_EQ(seats[1].where, "room");
}

}  // namespace
}  // namespace vorlang::live
