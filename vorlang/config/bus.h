// The page event bus: every open event stream owns one client, a bounded queue that `send`
// fills without ever waiting for its reader. A reader that falls too far behind loses its
// client. Watchers learn the number of open pages whenever the set of clients changes.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include "support/json.h"

namespace vorlang {

// One event: an ordered JSON object whose first entry is "type", shared read-only by every
// queue it was put into.
using Event = std::shared_ptr<const support::Json>;

class BusClient {
 public:
  static constexpr size_t CAPACITY = 2000;

  BusClient(std::string page, bool counted) : page(std::move(page)), counted(counted) {}
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  const std::string page;  // the subscribing page's id; empty for phone streams
  const bool counted;      // counts as an open page
  std::atomic<bool> dead{false};   // the stream must end; set once, never cleared
  std::atomic<bool> phone{false};  // set by the phone link on its own clients

  // Puts without waiting; false when the queue already holds CAPACITY events.
  bool try_put(const Event& event);
  // The oldest event, waiting up to `timeout`; nullopt when none came.
  std::optional<Event> get(std::chrono::milliseconds timeout);
  size_t size() const;

 private:
  friend class Bus;
  enum class Put { full, queued, queued_to_empty };
  // Puts without waking the reader; the caller wakes it (wake()) after queued_to_empty.
  Put put_quietly(const Event& event);
  void wake() { ready_.notify_one(); }

  mutable std::mutex lock_;
  std::condition_variable ready_;
  std::deque<Event> queue_;
};

using BusClientPtr = std::shared_ptr<BusClient>;
using BusWatcher = std::function<void(int)>;

class Bus {
 public:
  Bus() = default;
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  BusClientPtr subscribe(std::string page = "", bool counted = true);
  // Removes a listed client and tells the watchers; an unlisted one is ignored.
  void unsubscribe(const BusClientPtr& client);
  // Marks dead and removes every client of a non-empty page id.
  void close_page(const std::string& page);
  // The number of counted clients.
  int count() const;
  // Puts `event` (a JSON object, "type" first) into every client's queue without waiting. A full
  // queue loses a "level" event silently and loses its client for any other event.
  void send(support::Json event);
  // The subscribed clients, in subscription order (a copy).
  std::vector<BusClientPtr> clients() const;
  // Watchers are added at start-up, before any client exists.
  void add_watcher(BusWatcher watcher);

 private:
  void changed();

  mutable std::mutex lock_;
  std::vector<BusClientPtr> clients_;
  std::vector<BusWatcher> watchers_;
};

}  // namespace vorlang
