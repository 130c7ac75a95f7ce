// Three inputs speaking at once while calls start and end, the page pauses and corrects
// speakers, translations run on the pool and speech timers fire: every phrase the pages were
// told about ends as a line or a drop, and nothing races (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "support/testing/eventually.h"
#include "support/testing/temp_dir.h"
#include "vorlang/live/live_pipeline.h"
#include "vorlang/live/testing/fake_host.h"
#include "vorlang/live/testing/spoken_call.h"

namespace vorlang::live {
namespace {

using support::testing::eventually;
using testing::SETTLE;

TEST(Stress, EveryAnnouncedPhraseEnds) {
  support::testing::TempDir dir;
  testing::FakeHost host;
  host.dir = dir.path();
  host.set_settings(support::Json::parse(
      R"({"speakers":[{"name":"A","mic":"m0"},{"name":"B","mic":"m1"},{"name":"C","mic":"m2"}],
          "mic":"","loopback":"","keep":"transcript"})"));
  host.ear_ptr->with_partials = true;
  host.ear_ptr->by_length = [](std::size_t n) { return recognition::Heard{"en", n % 2 ? "and so" : "Done."}; };
  host.tr->is_inline = false;
  host.outs = {std::make_shared<testing::RecordingOutput>("es")};
  PipelineOptions options;
  options.cfg.speak_settle_s = 0.02;
  auto p = std::make_shared<LivePipeline>(host, options);
  host.calls = &p->calls();
  std::thread main_loop([&] { p->run(); });
  ASSERT_TRUE(eventually([&] { return host.made_sources().size() == 3; }, SETTLE));
  const auto sources = host.made_sources();

  std::atomic<bool> done{false};
  std::thread page([&] {
    std::mt19937 random(1);
    while (!done) {
      switch (random() % 4) {
        case 0: p->calls().request(); break;
        case 1: p->calls().end(); break;
        case 2: host.paused_flag = !host.paused_flag; break;
        default: p->delivery().set_speaker(static_cast<int64_t>(random() % 40), static_cast<int>(random() % 3)); break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  });
  p->calls().request();
  for (int round = 0; round < 900; ++round) {
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const bool speaking = (round + static_cast<int>(i) * 7) % 45 < 20;
      sources[i]->push(Block(1440, static_cast<int16_t>(speaking ? 3000 + round % 7 : 0)));
    }
    if (round % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  done = true;
  page.join();
  // However the page left things, a few more phrases are spoken in a call, so that a busy
  // machine, where the page's random steps fall differently against the audio, still has
  // enough phrases to say something.
  host.paused_flag = false;
  p->calls().request();
  for (int round = 0; round < 3 * 45; ++round) {
    for (const auto& source : sources) source->push(Block(1440, static_cast<int16_t>(round % 45 < 20 ? 3000 : 0)));
  }
  auto caught_up = [&] {
    for (const auto& inp : p->inputs().current())
      if (inp->frames->size() > 0) return false;
    return true;
  };
  // The loops work off their backlog (a call may start from it), then the call ends for good.
  // A loop that has taken a block has finished every block before it: a silent block behind
  // the backlog, once taken, says no loop is still starting a call, and another behind the end
  // says every loop has seen the call end and dropped what it had under way.
  const auto silence_taken = [&] {
    for (const auto& s : sources) s->push(Block(1440, 0));
    return eventually(caught_up, SETTLE);
  };
  ASSERT_TRUE(eventually(caught_up, SETTLE));
  p->calls().withdraw();
  host.paused_flag = false;
  ASSERT_TRUE(silence_taken());
  p->calls().end();
  ASSERT_TRUE(silence_taken());
  p->drain(10.0);
  p->control().request_stop();
  main_loop.join();
  p->shutdown();

  auto events = host.events();
  std::set<int64_t> errors;
  for (const auto& e : events)
    if (e["type"] == "error") errors.insert(e["seq"].get<int64_t>());
  auto ends = testing::phrase_ends(events);
  ends.ended.insert(errors.begin(), errors.end());
  EXPECT_GE(ends.pending.size(), 5u) << "too few phrases to say anything";
  std::vector<int64_t> open;
  std::set_difference(ends.pending.begin(), ends.pending.end(), ends.ended.begin(), ends.ended.end(),
                      std::back_inserter(open));
  EXPECT_TRUE(open.empty()) << "never ended: " << ::testing::PrintToString(open) << " of " << ends.pending.size()
                            << " in " << events.size() << " events";
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace vorlang::live
