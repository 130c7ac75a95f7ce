// The engine's side of the GPU support pack and the card lists.
#include "vorlang/engine/gpu_support.h"

#include <cmath>

#include "support/log.h"

namespace vorlang {
namespace {

using support::Json;

bool can_use(const Json& card) {
  const Json why = card.contains("why_not") ? card.at("why_not") : Json();
  return why.is_null() || why == "";
}

}  // namespace

// Without a pack component, no download object is made and download_ stays null, so state()
// returns null and fetch() does nothing. The callbacks capture this, so this object must outlive
// the download.
GpuSupport::GpuSupport(const EngineServices& services, SettingsStore& settings, ModelSwitcher& models,
                       EngineState& state, EngineSignals& signals)
    : services_(services), settings_(settings), models_(models), state_(state), signals_(signals) {
  if (!services_.gpu_pack) return;
  GpuPackCallbacks callbacks;
  callbacks.on_change = [this] { signals_.send_settings(); };
  callbacks.on_done = [this] { downloaded(); };
  callbacks.busy = [this] { return state_.live()->call() != nullptr; };
  // The pack is wanted while the user's request stands, or whenever the gpu setting is anything
  // other than "cpu".
  callbacks.want = [this] { return asked() || settings_.text("gpu") != "cpu"; };
  download_ = services_.gpu_pack->fetch(services_.models, std::move(callbacks));
}

// Builds the page's offer the same way as the engine's gpu_pack_state. NVIDIA records are cached
// for 30 s, so a record taken at 100.0 is reused until 130.0.
Json GpuSupport::state() {
  if (!download_ || !services_.gpu_pack_offered || !services_.gpu_pack) return nullptr;
  const double now = services_.clock->now();
  Json records;
  {
    std::lock_guard lock(cache_mu_);
    if (now - nvidia_.first <= 30.0) records = nvidia_.second;
  }
  if (records.is_null()) {
    records = services_.nvidia_cards();
    if (!records.is_array()) records = Json::array();
    std::lock_guard lock(cache_mu_);
    nvidia_ = {now, records};
  }
  const bool installed = !services_.cuda_lib_dirs().empty();
  bool usable = false;
  for (const auto& card : records) usable = usable || can_use(card);
  // Nothing is offered once the pack is installed, a usable card exists and no download is active
  // or being reported.
  if (records.empty() || (installed && usable && download_->phase() == "idle")) return nullptr;

  Json cards = Json::array();
  for (const auto& card : records) {
    cards.push_back(Json{{"name", card.value("name", "")},
                         {"gb", static_cast<int64_t>(std::nearbyint(card.value("total", 0.0)))},
                         {"why_not", card.contains("why_not") ? card.at("why_not") : Json()},
                         {"old_driver", card.value("old_driver", false)}});
  }
  Json offer{{"cards", cards},
             {"usable", usable},
             {"driver_url", services_.gpu_pack->driver_url()},
             {"auto", settings_.text("gpu") != "cpu"},
             {"size", static_cast<int64_t>(std::llround(services_.gpu_pack->size(services_.models)))},
             {"installed", installed}};
  const Json download = download_->state();
  if (download.is_object()) {
    for (const auto& [name, value] : download.items()) offer[name] = value;
  }
  return offer;
}

// remember_request runs before start(), so the want callback already sees the request when the
// download asks for it.
void GpuSupport::fetch() {
  const Json offer = state();
  if (offer.is_null() || !offer.value("usable", false) || offer.value("installed", false)) return;
  support::log::info("downloading GPU support (%.0f MB)", offer.value("size", 0.0) / 1048576);
  remember_request();
  download_->start();
}

// Does nothing until arm_automatic has been called, and skips when a download is already in
// progress.
void GpuSupport::fetch_automatically() {
  if (!automatic_ || settings_.text("gpu") == "cpu") return;
  const Json offer = state();
  if (offer.is_null() || !offer.value("usable", false) || offer.value("installed", false) ||
      offer.value("phase", "") == "downloading") {
    return;
  }
  support::log::info("downloading GPU support by itself (%.0f MB to go)", offer.value("size", 0.0) / 1048576);
  download_->start();
}

// Runs from the download's own thread through on_done. A pack that fails to load, or a card list
// that comes back empty, only raises a note and leaves the model where it was.
void GpuSupport::downloaded() {
  if (!services_.gpu_pack) return;
  if (!services_.gpu_pack->activate(services_.models)) {
    signals_.note("GPU support downloaded but didn't load. Restart Sprevo.");
    return;
  }
  services_.gpu_pack->note_license(services_.models, services_.app_folder);
  {
    std::lock_guard lock(cache_mu_);
    gpus_ = {0.0, {}};
  }
  const auto listed = cards();
  if (listed.empty()) {
    signals_.note("GPU support is in, but CUDA sees no card it can use. Updating the NVIDIA driver may help.");
    return;
  }
  std::string names;
  for (const auto& card : listed) names += (names.empty() ? "" : ", ") + card.name;
  support::log::info("GPU support ready: %s", names);
  const std::string gpu = settings_.text("gpu");
  // Moves the models onto the card named by the setting.
  if (gpu != "cpu") models_.set_gpu(gpu);
}

// The system is asked again only after 5 s: a list taken at 100.0 is returned as is up to 105.0.
// list_gpus runs outside cache_mu_, so two callers may both list, and the later store wins.
std::vector<Device> GpuSupport::cards() {
  const double now = services_.clock->now();
  {
    std::lock_guard lock(cache_mu_);
    if (now - gpus_.first <= 5.0) return gpus_.second;
  }
  auto listed = services_.list_gpus();
  std::lock_guard lock(cache_mu_);
  gpus_ = {now, listed};
  return listed;
}

}  // namespace vorlang
