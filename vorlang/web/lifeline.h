// Ends the program when no page is open: when no page connects soon after the start, a short
// while after the last page's event stream has gone, and sooner when a page says goodbye.
// Every change of the bus's clients (phone streams included) reports the number of open pages.
//
//   vorlang::web::Lifeline lifeline(bus, [&] { listener_stop.set(); }, !stay,
//                                   vorlang::web::LifelineTimes::from_environment());
//   lifeline.bye(page_id);   // from POST "/bye"
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "support/env.h"
#include "vorlang/config/bus.h"
#include "vorlang/web/timers.h"

namespace vorlang::web {

struct LifelineTimes {
  double first_page = 120.0;  // for the first page to connect after the start
  double grace = 10.0;        // after the last page stream closed (a page reloading comes back)
  double bye = 3.0;           // after a page said goodbye

  // RIRAZOZADEZ_GRACE_S and RIRAZOZADEZ_BYE_S as decimal seconds; a value that is not a
  // non-negative number is reported on standard error and the default is kept.
  static LifelineTimes from_environment(const support::EnvReader& env = support::process_env_reader());
};

class Lifeline {
 public:
  // When `enabled`, watches `bus` and arms the first-page timer; `stop` ends the program. A
  // disabled lifeline never stops anything, but bye() still closes the page's streams.
  Lifeline(Bus& bus, std::function<void()> stop, bool enabled, LifelineTimes times = {},
           std::shared_ptr<Timers> timers = thread_timers());
  ~Lifeline();
  Lifeline(const Lifeline&) = delete;
  Lifeline& operator=(const Lifeline&) = delete;

  // The bus watcher: `open` counted clients are connected.
  void pages(int open);
  // A page said goodbye: its streams end, and the program stops soon when no page is left.
  void bye(const std::string& page);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vorlang::web
