// An engine for tests of the phone link: settable names, status, call and lines, and a small
// page bus whose phone clients the test can feed and count.
//
//   FakeEngine engine;
//   engine.set_names({"Ana", "Ben"});
//   engine.send({{"type", "pending"}, {"seq", 3}, {"t", "00:00:01"}});   // to every phone
//   EXPECT_EQ(engine.phone_clients(), 1);
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "pairwave/phone_engine.h"
#include "support/sync.h"

namespace pairwave::testing {

class FakeFeed : public PhoneFeed {
 public:
  std::optional<Event> next(std::chrono::milliseconds wait) override;
  bool dead() const override { return dead_; }
  void put(const Event& event);
  void end();

 private:
  support::BlockingQueue<Event> queue_;
  std::atomic<bool> dead_{false};
};

// A line as the engine gives it to the link: its "line" event, `t` made from `start` seconds,
// the rest empty until a test fills it in.
support::Json line_row(std::int64_t seq, const std::string& text, double start = 0.0, int speaker = 0);

class FakeEngine : public PhoneEngine {
 public:
  std::vector<std::string> names() override;
  std::optional<std::string> screen() override;
  support::Json status() override;
  support::Json call_state() override;
  std::vector<support::Json> lines() override;
  bool stopping() override { return stopping_; }
  std::shared_ptr<PhoneFeed> subscribe_phone() override;
  void unsubscribe_phone(const std::shared_ptr<PhoneFeed>& feed) override;
  int phone_clients() override;
  void end_phone_clients() override;

  void set_names(std::vector<std::string> names);
  void set_screen(std::optional<std::string> screen);
  void set_status(support::Json status);
  void set_call(support::Json call);
  void add_line(support::Json line);  // a line_row; replaces the line of the same seq
  void clear_lines();
  void set_stopping(bool stopping) { stopping_ = stopping; }
  // Puts one event into every subscribed client's queue.
  void send(support::Json event);
  // Waits until `count` phone clients are subscribed; false after `limit`.
  bool wait_for_clients(int count, std::chrono::milliseconds limit);

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> names_;
  std::optional<std::string> screen_;
  support::Json status_ = {{"type", "status"}, {"phase", "ready"}, {"paused", false}, {"problem", ""}, {"mic", ""}};
  support::Json call_ = {{"type", "call"}, {"active", false}, {"name", ""}, {"started", 0}};
  std::vector<support::Json> lines_;
  std::vector<std::shared_ptr<FakeFeed>> feeds_;
  std::atomic<bool> stopping_{false};
};

}  // namespace pairwave::testing
