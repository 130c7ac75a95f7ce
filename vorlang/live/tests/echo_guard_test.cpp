#include "vorlang/live/echo_guard.h"

#include <gtest/gtest.h>

#include "support/testing/log_capture.h"
#include "vorlang/live/testing/fake_source.h"
#include "vorlang/live/tests/stepping_clock.h"

namespace vorlang::live {
namespace {

using testing::ScriptedSource;
using testing::SteppingClock;

constexpr double T = 5000.0;  // wall time of the phrase's first block

std::shared_ptr<Input> input(int idx, std::optional<int> speaker, bool far = false) {
  auto inp = std::make_shared<Input>(idx, std::make_shared<ScriptedSource>("in" + std::to_string(idx)), speaker,
                                     std::vector<int>{0}, far);
  inp->set_label("in" + std::to_string(idx));
  return inp;
}

// `n` speaking blocks from T on, 30 ms apart.
Phrase voiced(int n) {
  Phrase p;
  auto f = std::make_shared<const Samples>(480, 1000);
  for (int i = 0; i < n; ++i) p.push_back({f, f, true, T + i * 0.03});
  return p;
}

// Activity covering the phrase's blocks: the first `speaking` of them speaking.
void fill(Input& inp, int n, int speaking, double extra = 0.0) {
  for (int i = 0; i < n; ++i) inp.add_activity(T + i * 0.03, i < speaking);
  if (extra > 0) inp.add_activity(T + (n - 1) * 0.03 + extra, false);
}

class FakeOutput : public SpokenOutput {
 public:
  FakeOutput(bool audible, bool playing) : audible_(audible), playing_(playing) {}
  std::string lang() const override { return "en"; }
  std::string device() const override { return ""; }
  bool audible() const override { return audible_; }
  void say(const std::string&) override {}
  bool playing_at(double) const override { return playing_; }
  void close() override {}

 private:
  bool audible_, playing_;
};

struct Case {
  const char* name;
  bool on_far = false;        // the phrase is on the far input itself
  bool own_mic = false;       // the phrase is on an own microphone
  // speaking_at also looks at the neighbouring entries, so k speaking entries cover k + 1 of
  // the phrase's voiced times.
  int far_speaking = -1;      // blocks of 20 the far input spoke (-1: no far input)
  double score = 0.0;         // the echo score
  int other_speaking = -1;    // blocks another own mic spoke (-1: no such mic)
  int output = 0;             // 0 none, 1 audible idle, 2 audible playing, 3 inaudible playing
  bool drop;
  const char* log;            // expected part of the log, "" for no line
};

TEST(EchoGuard, DecisionTable) {
  const Case cases[] = {
      {"phrase of the far input itself", true, false, 20, 1.0, -1, 0, false, ""},
      {"nothing else to compare", false, false, -1, 0, -1, 0, false, ""},
      {"far covers 10 of 20, score 0.75", false, false, 9, 0.75, -1, 0, true,
       "dropped a phrase on in0: computer audio heard through the speakers (0.75)"},
      {"far covers 9 of 20: no score asked", false, false, 8, 1.0, -1, 0, false, ""},
      {"score 0.74 is kept", false, false, 20, 0.74, -1, 0, false, "kept a phrase on in0 over computer audio (0.74)"},
      {"own mic heard by the room mic", false, false, -1, 0, 11, 0, true,
       "dropped a phrase on in0: heard on someone's own mic"},
      {"own mic covers only 9", false, false, -1, 0, 8, 0, false, ""},
      {"a phrase on an own mic ignores other mics", false, true, -1, 0, 20, 0, false, ""},
      {"a translation being spoken", false, false, -1, 0, 12, 2, true, "a translation being spoken"},
      {"inaudible outputs never count", false, false, -1, 0, -1, 3, false, ""},
      {"audible output playing alone", false, false, -1, 0, -1, 2, true, "a translation being spoken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::testing::LogCapture logs;
    auto clock = std::make_shared<SteppingClock>(T + 10);
    double asked = -1;
    EchoGuard guard(LiveConfig{}, clock, [&](std::span<const int16_t>, double, const std::vector<RecentEntry>&) {
      asked = c.score;
      return c.score;
    });
    std::vector<std::shared_ptr<Input>> inputs;
    auto me = input(0, c.own_mic ? std::optional<int>(0) : std::nullopt, c.on_far);
    inputs.push_back(me);
    if (c.far_speaking >= 0) {
      auto far = input(1, std::nullopt, true);
      fill(*far, 20, c.far_speaking, 0.5);
      inputs.push_back(far);
    }
    if (c.other_speaking >= 0) {
      auto other = input(2, 1);
      fill(*other, 20, c.other_speaking);
      inputs.push_back(other);
    }
    std::vector<std::shared_ptr<SpokenOutput>> outputs;
    if (c.output) outputs.push_back(std::make_shared<FakeOutput>(c.output != 3, c.output >= 2));
    EXPECT_EQ(guard.heard_elsewhere(*me, voiced(20), inputs, outputs), c.drop);
    const std::string text = logs.text();
    if (*c.log) {
      EXPECT_NE(text.find(c.log), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("phrase on"), std::string::npos) << text;
    }
    if (c.far_speaking >= 0 && c.far_speaking < 9) {
      EXPECT_EQ(asked, -1);
    }
  }
}

TEST(EchoGuard, WaitsUpToOnePointFiveSecondsForAFarInputThatLagsBehind) {
  auto clock = std::make_shared<SteppingClock>(T + 10);
  EchoGuard guard(LiveConfig{}, clock, {});
  auto me = input(0, std::nullopt);
  auto far = input(1, std::nullopt, true);
  fill(*far, 5, 0);  // its loop is behind: newest entry long before the phrase's end
  EXPECT_FALSE(guard.heard_elsewhere(*me, voiced(20), {me, far}, {}));
  EXPECT_EQ(clock->sleeps, 30);

  auto ahead = input(2, std::nullopt, true);
  fill(*ahead, 20, 0, 0.3);
  clock->sleeps = 0;
  EXPECT_FALSE(guard.heard_elsewhere(*me, voiced(20), {me, ahead}, {}));
  EXPECT_EQ(clock->sleeps, 0);
}

}  // namespace
}  // namespace vorlang::live
