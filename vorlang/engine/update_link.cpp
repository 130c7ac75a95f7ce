// The engine's side of the update component: the callbacks it is made with.
#include "vorlang/engine/listener.h"

namespace vorlang {

UpdateCallbacks Listener::update_callbacks() {
  UpdateCallbacks callbacks;
  callbacks.enabled = [this] { return setting("updates") != "off"; };
  callbacks.on_change = [this] {
    auto updater = updates();
    bus->send(support::Json{{"type", "update"}, {"update", updater ? updater->state() : support::Json()}});
  };
  callbacks.busy = [this] { return live()->call() != nullptr; };
  return callbacks;
}

}  // namespace vorlang
