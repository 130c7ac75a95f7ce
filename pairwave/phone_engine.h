// What the phone link needs of the engine: the state a phone is shown on connecting, and the
// page events it follows. The program implements it over its engine and page bus; tests use
// pairwave/testing/fake_engine.h.
//
//   auto feed = engine.subscribe_phone();             // an uncounted bus client marked "phone"
//   while (auto ev = feed->next(5s)) relay(*ev);
//   engine.unsubscribe_phone(feed);
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"

namespace pairwave {

// One page event, shared read-only by every client that receives it ("type" first).
using Event = std::shared_ptr<const support::Json>;

// One phone's subscription to the page bus.
class PhoneFeed {
 public:
  virtual ~PhoneFeed() = default;
  // The next event, waiting at most `wait`; nullopt when none came.
  virtual std::optional<Event> next(std::chrono::milliseconds wait) = 0;
  // The bus or the link has ended this feed (a full queue, a renewed code, the link off).
  virtual bool dead() const = 0;
};

class PhoneEngine {
 public:
  virtual ~PhoneEngine() = default;
  // Speaker names in the order of the settings' speaker list.
  virtual std::vector<std::string> names() = 0;
  // The setting "screen"; nullopt when the settings have none.
  virtual std::optional<std::string> screen() = 0;
  // The engine's current "status" and "call" events, as a page would get them.
  virtual support::Json status() = 0;
  virtual support::Json call_state() = 0;
  // A copy of the current line table, in any order: each line as the engine's own "line" event
  // (type, seq, speaker, lang, text, t as HH:MM:SS, translation, target, terms, error).
  virtual std::vector<support::Json> lines() = 0;
  // The program is ending.
  virtual bool stopping() = 0;

  // Subscribes a client with an empty page id that is not counted as a page, marked as a phone.
  virtual std::shared_ptr<PhoneFeed> subscribe_phone() = 0;
  virtual void unsubscribe_phone(const std::shared_ptr<PhoneFeed>& feed) = 0;
  // Subscribed phone clients, those already ended but not yet unsubscribed included.
  virtual int phone_clients() = 0;
  // Ends every phone client's stream (marks it dead).
  virtual void end_phone_clients() = 0;
};

}  // namespace pairwave
