#include "vorlang/web/lifeline.h"

#include <cstdio>
#include <mutex>

#include "support/log.h"

namespace vorlang::web {

// Shared with the bus watcher and the timer threads, which may outlive a destroyed Lifeline
// by a moment.
struct Lifeline::State {
  State(Bus& bus, std::function<void()> stop, bool enabled, LifelineTimes times, std::shared_ptr<Timers> timers)
      : bus(bus), stop(std::move(stop)), enabled(enabled), times(times), timers(std::move(timers)) {}

  Bus& bus;
  std::function<void()> stop;
  bool enabled;
  LifelineTimes times;
  std::shared_ptr<Timers> timers;
  std::mutex lock;  // guards `timer` and the arming decisions
  std::shared_ptr<PendingTimer> timer;

  // With `lock` held (or before the state is shared): the one pending timer becomes a new one.
  void arm(const std::shared_ptr<State>& self, double seconds) {
    if (!enabled) return;
    if (timer) timer->cancel();
    std::weak_ptr<State> weak = self;
    timer = timers->after(seconds, [weak] {
      if (auto state = weak.lock()) state->fire();
    });
  }

  // The bus watcher's work: any open page cancels the countdown; none starts the grace period.
  void pages(const std::shared_ptr<State>& self, int open) {
    std::lock_guard guard(lock);
    if (open == 0) return arm(self, times.grace);
    if (timer) timer->cancel();
    timer.reset();
  }

  // On the timer's thread, without `lock`: a page that connected meanwhile keeps the program.
  void fire() {
    if (bus.count() != 0) return;
    support::log::info("no page open; closing");
    stop();
  }
};

namespace {

double seconds_from_env(const support::EnvReader& env, const char* name, double fallback) {
  const auto text = env(name);
  if (!text) return fallback;
  const auto value = support::parse_env_float(*text);
  if (!value || !(*value >= 0.0) || *value > 1e9) {
    std::fprintf(stderr, "%s is not a number of seconds; using %g\n", name, fallback);
    return fallback;
  }
  return *value;
}

}  // namespace

LifelineTimes LifelineTimes::from_environment(const support::EnvReader& env) {
  LifelineTimes times;
  times.grace = seconds_from_env(env, "RIRAZOZADEZ_GRACE_S", times.grace);
  times.bye = seconds_from_env(env, "RIRAZOZADEZ_BYE_S", times.bye);
  return times;
}

Lifeline::Lifeline(Bus& bus, std::function<void()> stop, bool enabled, LifelineTimes times,
                   std::shared_ptr<Timers> timers)
    : state_(std::make_shared<State>(bus, std::move(stop), enabled, times, std::move(timers))) {
  if (!enabled) return;
  std::weak_ptr<State> weak = state_;
  bus.add_watcher([weak](int open) {
    if (auto state = weak.lock()) state->pages(state, open);
  });
  std::lock_guard guard(state_->lock);
  state_->arm(state_, times.first_page);
}

Lifeline::~Lifeline() {
  std::lock_guard guard(state_->lock);
  if (state_->timer) state_->timer->cancel();
}

void Lifeline::pages(int open) { state_->pages(state_, open); }

void Lifeline::bye(const std::string& page) {
  // close_page calls the watcher, which takes the lock: never hold it here.
  state_->bus.close_page(page);
  std::lock_guard guard(state_->lock);
  if (state_->bus.count() == 0) state_->arm(state_, state_->times.bye);
}

}  // namespace vorlang::web
