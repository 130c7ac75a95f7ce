// The engine's view of the optional self-update component: every operation the program calls on
// it. Start-up makes it (when it reports an installed application) and stores it in the engine.
//
//   if (component_installed(app)) engine.set_updates(make_update(app, enabled, on_change, busy));
//   log::info("version %s; updates %s", updates->version(), setting);  updates->start();
#pragma once

#include <string>

#include "support/json.h"

namespace vorlang {

class UpdateComponent {
 public:
  virtual ~UpdateComponent() = default;
  virtual std::string version() = 0;
  // Returns at once; the component works in the background from then on.
  virtual void start() = 0;
  // Passed unchanged as the settings event's "update" and in every "update" event.
  virtual support::Json state() = 0;
  virtual void set_later(bool later) = 0;
  virtual void check_now() = 0;
  // "ready" exactly when a downloaded update lies complete in the update folder.
  virtual std::string phase() = 0;
  virtual std::string available() = 0;  // the update's version
  virtual bool full() = 0;              // a whole installer image
};

}  // namespace vorlang
