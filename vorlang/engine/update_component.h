// The engine's view of the optional self-update component: every operation the program calls on
// it. Start-up makes it (when it reports an installed application) and stores it in the engine.
//
//   if (component_installed(app)) engine.set_updates(make_update(app, enabled, on_change, busy));
//   log::info("version %s; updates %s", updates->version(), setting);  updates->start();
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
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

// What the component calls back; each may be called from any thread.
struct UpdateCallbacks {
  std::function<bool()> enabled;    // false exactly when the setting `updates` is "off"
  std::function<void()> on_change;  // sends the "update" event with the component's state
  std::function<bool()> busy;       // a call is running
};

// How start-up finds and makes the component (absent when the build has none).
class UpdateComponentFactory {
 public:
  virtual ~UpdateComponentFactory() = default;
  // Whether the application folder holds an installed application.
  virtual bool installed(const std::filesystem::path& app_folder) = 0;
  // The component's on_change may only be called once this has returned.
  virtual std::shared_ptr<UpdateComponent> make(const std::filesystem::path& app_folder, UpdateCallbacks callbacks) = 0;
};

}  // namespace vorlang
