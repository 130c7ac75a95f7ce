// The engine's side of the GPU support pack: its state for the page, the user's and the
// automatic download requests, and what follows a finished download.
#include <cmath>

#include "support/log.h"
#include "vorlang/engine/listener.h"

namespace vorlang {
namespace {

using support::Json;

// A card counts as usable when its "why_not" is missing, null or an empty string.
bool can_use(const Json& card) {
  const Json why = card.contains("why_not") ? card.at("why_not") : Json();
  return why.is_null() || why == "";
}

}  // namespace

// Returns null when the pack or its services are absent, when no NVIDIA cards are listed, or when
// the pack is installed, some card is usable and the download is idle. The card records are reused
// for 30 s. They are fetched outside cache_mu_ and stored afterwards, and a non-array result
// counts as no cards.
Json Listener::gpu_pack_state() {
  if (!pack || !services.gpu_pack_offered || !services.gpu_pack) return nullptr;
  const double now = services.clock->now();
  Json records;
  {
    std::lock_guard lock(cache_mu_);
    if (now - nvidia_.first <= 30.0) records = nvidia_.second;
  }
  if (records.is_null()) {
    records = services.nvidia_cards();
    if (!records.is_array()) records = Json::array();
    std::lock_guard lock(cache_mu_);
    nvidia_ = {now, records};
  }
  const bool installed = !services.cuda_lib_dirs().empty();
  bool usable = false;
  for (const auto& card : records) usable = usable || can_use(card);
  if (records.empty() || (installed && usable && pack->phase() == "idle")) return nullptr;

  Json cards = Json::array();
  for (const auto& card : records) {
    // The "gb" value rounds "total" to the nearest whole number, so 7.6 becomes 8.
    cards.push_back(Json{{"name", card.value("name", "")},
                         {"gb", static_cast<int64_t>(std::nearbyint(card.value("total", 0.0)))},
                         {"why_not", card.contains("why_not") ? card.at("why_not") : Json()},
                         {"old_driver", card.value("old_driver", false)}});
  }
  Json state{{"cards", cards},
             {"usable", usable},
             {"driver_url", services.gpu_pack->driver_url()},
             {"auto", setting("gpu") != "cpu"},
             {"size", static_cast<int64_t>(std::llround(services.gpu_pack->size(services.models)))},
             {"installed", installed}};
  // Fields of the download's own state overwrite offer keys that share their name, such as
  // "phase".
  const Json download = pack->state();
  if (download.is_object()) {
    for (const auto& [name, value] : download.items()) state[name] = value;
  }
  return state;
}

// Starts only when a usable card lacks the pack. pack_asked is set before start(), so the download
// sees the request.
void Listener::fetch_gpu_pack() {
  const Json state = gpu_pack_state();
  if (state.is_null() || !state.value("usable", false) || state.value("installed", false)) return;
  // The size is in bytes; dividing by 1048576 gives MB, so 209715200 bytes logs as 200 MB.
  support::log::info("downloading GPU support (%.0f MB)", state.value("size", 0.0) / 1048576);
  pack_asked = true;
  pack->start();
}

// Unlike the user's request, this does nothing unless automatic downloads are enabled, does
// nothing when the processor is "cpu", and starts nothing while a download is already running.
void Listener::auto_gpu_pack() {
  if (!auto_pack || setting("gpu") == "cpu") return;
  const Json state = gpu_pack_state();
  if (state.is_null() || !state.value("usable", false) || state.value("installed", false) ||
      state.value("phase", "") == "downloading") {
    return;
  }
  support::log::info("downloading GPU support by itself (%.0f MB to go)", state.value("size", 0.0) / 1048576);
  pack->start();
}

void Listener::_pack_ready() {
  if (!services.gpu_pack) return;
  if (!services.gpu_pack->activate(services.models)) {
    problem_note("GPU support downloaded but didn't load. Restart Sprevo.");
    return;
  }
  services.gpu_pack->note_license(services.models, services.app_folder);
  {
    std::lock_guard lock(cache_mu_);
    // Resets the cached card list before cards() lists the cards again with the pack loaded.
    gpus_ = {0.0, {}};
  }
  const auto listed = cards();
  if (listed.empty()) {
    problem_note("GPU support is in, but CUDA sees no card it can use. Updating the NVIDIA driver may help.");
    return;
  }
  std::string names;
  for (const auto& card : listed) names += (names.empty() ? "" : ", ") + card.name;
  support::log::info("GPU support ready: %s", names);
  const std::string gpu = setting("gpu");
  // Re-applies the gpu setting so recognition moves onto a card; a "cpu" setting is left alone.
  if (gpu != "cpu") set_gpu(gpu);
}

}  // namespace vorlang
