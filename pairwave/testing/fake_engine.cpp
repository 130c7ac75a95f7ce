/*
 * Implements the test engine: the getters copy state under one mutex. Subscribing and
 * unsubscribing change the feed list and wake wait_for_clients through the condition variable.
 * send queues one shared event on every current feed, and end_phone_clients only marks feeds dead,
 * so events already queued can still be read.
 */
#include "pairwave/testing/fake_engine.h"

#include <algorithm>

#include "pairwave/relay.h"

namespace pairwave::testing {

std::optional<Event> FakeFeed::next(std::chrono::milliseconds wait) { return queue_.get(wait); }

void FakeFeed::put(const Event& event) { queue_.put(event); }

void FakeFeed::end() { dead_ = true; }

support::Json line_row(std::int64_t seq, const std::string& text, double start, int speaker) {
  return {{"type", "line"},   {"seq", seq},      {"speaker", speaker},
          {"lang", ""},       {"text", text},    {"t", clock_text(start)},
          {"translation", ""}, {"target", ""},   {"terms", support::Json::array()},
          {"error", ""}};
}

std::vector<std::string> FakeEngine::names() {
  std::lock_guard guard(lock_);
  return names_;
}
std::optional<std::string> FakeEngine::screen() {
  std::lock_guard guard(lock_);
  return screen_;
}
support::Json FakeEngine::status() {
  std::lock_guard guard(lock_);
  return status_;
}
support::Json FakeEngine::call_state() {
  std::lock_guard guard(lock_);
  return call_;
}
std::vector<support::Json> FakeEngine::lines() {
  std::lock_guard guard(lock_);
  return lines_;
}

std::shared_ptr<PhoneFeed> FakeEngine::subscribe_phone() {
  auto feed = std::make_shared<FakeFeed>();
  {
    std::lock_guard guard(lock_);
    feeds_.push_back(feed);
  }
  changed_.notify_all();
  return feed;
}

void FakeEngine::unsubscribe_phone(const std::shared_ptr<PhoneFeed>& feed) {
  {
    std::lock_guard guard(lock_);
    // Removes by pointer identity; a feed that is not in the list changes nothing, but waiters are
    // still woken.
    feeds_.erase(std::remove_if(feeds_.begin(), feeds_.end(), [&](const auto& f) { return f == feed; }), feeds_.end());
  }
  changed_.notify_all();
}

int FakeEngine::phone_clients() {
  std::lock_guard guard(lock_);
  return static_cast<int>(feeds_.size());
}

void FakeEngine::end_phone_clients() {
  std::lock_guard guard(lock_);
  for (auto& f : feeds_) f->end();
}

void FakeEngine::set_names(std::vector<std::string> names) {
  std::lock_guard guard(lock_);
  names_ = std::move(names);
}
void FakeEngine::set_screen(std::optional<std::string> screen) {
  std::lock_guard guard(lock_);
  screen_ = std::move(screen);
}
void FakeEngine::set_status(support::Json status) {
  std::lock_guard guard(lock_);
  status_ = std::move(status);
}
void FakeEngine::set_call(support::Json call) {
  std::lock_guard guard(lock_);
  call_ = std::move(call);
}
void FakeEngine::add_line(support::Json line) {
  std::lock_guard guard(lock_);
  for (support::Json& held : lines_) {
    // A line whose seq is already held replaces that line in place and keeps its position;
    // otherwise it is appended, so lines_ holds one line per seq.
    if (held["seq"] == line["seq"]) {
      held = std::move(line);
      return;
    }
  }
  lines_.push_back(std::move(line));
}

void FakeEngine::clear_lines() {
  std::lock_guard guard(lock_);
  lines_.clear();
}

void FakeEngine::send(support::Json event) {
  // The event is wrapped once, outside the lock, so every feed receives the same object.
  const Event shared = std::make_shared<const support::Json>(std::move(event));
  std::lock_guard guard(lock_);
  for (auto& f : feeds_) f->put(shared);
}

bool FakeEngine::wait_for_clients(int count, std::chrono::milliseconds limit) {
  std::unique_lock guard(lock_);
  // The predicate is checked before waiting, so a count already reached returns true at once; it
  // needs exactly count feeds, so waiting for 0 also works after unsubscribes.
  return changed_.wait_for(guard, limit, [&] { return static_cast<int>(feeds_.size()) == count; });
}

}  // namespace pairwave::testing
