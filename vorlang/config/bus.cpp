/*
 * Implements the page bus. `send` wraps a JSON object once in a shared read-only Event and, under
 * the bus lock, puts it into each client's bounded deque, each guarded by the client's own lock.
 * Readers block in `get` on a condition variable, and a put wakes them only when the queue goes
 * from empty to one. For `send`, those wake-ups happen after the bus lock is released. Subscribing
 * and removal call `changed`, which reports the counted-client total to every watcher outside the
 * lock.
 */
#include "vorlang/config/bus.h"

#include <algorithm>
#include <stdexcept>
#include "support/log.h"

namespace vorlang {

BusClient::Put BusClient::put_quietly(const Event& event) {
  std::lock_guard hold(lock_);
  // At 2000 queued events the new one is refused and not stored.
  if (queue_.size() >= CAPACITY) return Put::full;
  queue_.push_back(event);
  // A size of 1 means the queue was empty just before, the only state in which the reader can be
  // waiting.
  return queue_.size() == 1 ? Put::queued_to_empty : Put::queued;
}

bool BusClient::try_put(const Event& event) {
  Put put = put_quietly(event);
  // The one reader can only be waiting on an empty queue: later puts need not wake it again.
  if (put == Put::queued_to_empty) wake();
  return put != Put::full;
}

std::optional<Event> BusClient::get(std::chrono::milliseconds timeout) {
  std::unique_lock hold(lock_);
  // The predicate makes spurious wake-ups harmless; if the queue is still empty when the timeout
  // ends, the result is nullopt.
  if (!ready_.wait_for(hold, timeout, [&] { return !queue_.empty(); })) return std::nullopt;
  Event event = std::move(queue_.front());
  queue_.pop_front();
  return event;
}

size_t BusClient::size() const {
  std::lock_guard hold(lock_);
  return queue_.size();
}

BusClientPtr Bus::subscribe(std::string page, bool counted) {
  auto client = std::make_shared<BusClient>(std::move(page), counted);
  {
    std::lock_guard hold(lock_);
    clients_.push_back(client);
  }
  // `changed` takes `lock_` itself, and std::mutex is not recursive, so it must run after the
  // scope above ends.
  changed();
  return client;
}

void Bus::unsubscribe(const BusClientPtr& client) {
  {
    std::lock_guard hold(lock_);
    auto it = std::find(clients_.begin(), clients_.end(), client);
    // An unlisted client returns before `changed`, so when two paths drop the same client,
    // watchers hear of it once.
    if (it == clients_.end()) return;
    clients_.erase(it);
  }
  changed();
}

void Bus::close_page(const std::string& page) {
  if (page.empty()) return;
  // Matches are gathered under the lock and removed afterwards, because `unsubscribe` locks
  // `lock_` again.
  std::vector<BusClientPtr> closing;
  {
    std::lock_guard hold(lock_);
    for (const auto& client : clients_) {
      if (client->page == page) closing.push_back(client);
    }
  }
  for (const auto& client : closing) {
    client->dead = true;
    unsubscribe(client);
  }
}

int Bus::count() const {
  std::lock_guard hold(lock_);
  return static_cast<int>(std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->counted; }));
}

void Bus::send(support::Json event) {
  // A non-object is refused before any queue is touched.
  if (!event.is_object()) throw std::invalid_argument("a bus event is an object of named values");
  Event shared = std::make_shared<const support::Json>(std::move(event));
  std::vector<BusClientPtr> dropping;
  std::vector<BusClientPtr> waking;
  {
    std::lock_guard hold(lock_);
    waking.reserve(clients_.size());
    for (const auto& client : clients_) {
      // Lock order is bus lock, then client lock; `get` takes only the client lock.
      BusClient::Put put = client->put_quietly(shared);
      if (put == BusClient::Put::queued_to_empty) waking.push_back(client);
      if (put != BusClient::Put::full) continue;
      auto type = shared->find("type");
      // A full queue loses only a "level" event and keeps its client; any other event condemns the
      // client.
      bool level = type != shared->end() && type->is_string() && type->get_ref<const std::string&>() == "level";
      if (!level) dropping.push_back(client);
    }
  }
  // Readers are woken after the pass, so other senders do not wait on the wake-ups.
  for (const auto& client : waking) client->wake();
  // `dead` is set before removal, outside the bus lock, which `unsubscribe` takes itself.
  for (const auto& client : dropping) {
    client->dead = true;
    unsubscribe(client);
  }
}

std::vector<BusClientPtr> Bus::clients() const {
  std::lock_guard hold(lock_);
  return clients_;
}

void Bus::add_watcher(BusWatcher watcher) {
  std::lock_guard hold(lock_);
  watchers_.push_back(std::move(watcher));
}

void Bus::changed() {
  int n;
  std::vector<BusWatcher> watchers;
  {
    std::lock_guard hold(lock_);
    // Count and watcher list are taken in one locked step, then watchers run unlocked, so a
    // watcher may call back into the bus.
    n = static_cast<int>(std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->counted; }));
    watchers = watchers_;
  }
  for (const auto& watcher : watchers) {
    // A failing watcher must not stop the others or reach a sender's thread.
    try {
      watcher(n);
    } catch (...) {
      support::log::exception("bus watcher failed");
    }
  }
}

}  // namespace vorlang
