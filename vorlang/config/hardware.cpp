/*
 * Chooses the compute device and the recognition levels it can run. pick_device settles on a card
 * or the processor, and Hardware keeps the levels that fit its engines and memory. default_level
 * and choose then pick one of those levels, using the level table for each level's engine, memory
 * needs and model.
 */
#include "vorlang/config/hardware.h"

#include <algorithm>
#include "support/log.h"
#include "support/text.h"
#include "vorlang/config/gpu.h"
#include "vorlang/config/module.h"
#include "vorlang/config/tables.h"

namespace vorlang {
namespace {

// Formats a list the way the log shows it: {"tiny", "base"} becomes ['tiny', 'base'].
std::string python_list(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  for (const std::string& item : items) quoted.push_back("'" + item + "'");
  return "[" + support::text::join(quoted, ", ") + "]";
}

}  // namespace

Device pick_device(const std::string& choice, const std::vector<Device>& cards, const std::string& whisper_gpu) {
  // A configured card wins over the choice, matched first as a case-insensitive part of a card's
  // name and then as an exact card number. So "1" picks a card whose name contains "1" before it
  // picks card 1.
  if (!whisper_gpu.empty()) {
    std::string wanted = support::text::lower(whisper_gpu);
    for (const Device& card : cards) {
      if (support::text::lower(card.name).find(wanted) != std::string::npos) return card;
    }
    for (const Device& card : cards) {
      if (card.index && std::to_string(*card.index) == whisper_gpu) return card;
    }
  }
  // When nothing configured matches, "cpu" or no cards gives the processor and a matching bus id
  // picks that card. Otherwise the card with the most free memory wins, with the earlier card
  // taken on a tie.
  if (choice == "cpu" || cards.empty()) return CPU;
  for (const Device& card : cards) {
    if (card.bus == choice) return card;
  }
  const Device* best = &cards.front();
  for (const Device& card : cards) {
    if (card.free > best->free) best = &card;
  }
  return *best;
}

Device pick_device(const std::string& choice, const std::optional<std::vector<Device>>& cards) {
  // Without given cards, the cards are detected anew on each call.
  return pick_device(choice, cards ? *cards : list_gpus(), constants().WHISPER_GPU);
}

Hardware::Hardware(const Device& device, double ram_gb, EngineRuntimes runtimes)
    : dev(device), where(device.name), gpu(device.index.has_value()), vram(device.total), ram(ram_gb),
      runtimes_(std::move(runtimes)) {
  auto available = [&](std::string_view engine) {
    return engine == "whisper" ? runtimes_.whisper : engine == "parakeet" ? runtimes_.parakeet : false;
  };
  auto consider = [&](std::string_view id) {
    const Level& level = *find_level(id);
    if (!available(level.engine)) return;
    // A level is kept only when its RAM need is at most 60% of system RAM and, on a card, its VRAM
    // need leaves 1.5 GB spare. Example: 16 GB of RAM allows 9.6 GB, and an 8 GB card allows 6.5
    // GB.
    if (level.ram > ram * 0.6) return;
    if (gpu && level.vram_or_zero() > std::max(vram - 1.5, 0.0)) return;
    levels.emplace_back(id);
  };
  if (gpu) {
    for (std::string_view id : GPU_LEVELS) consider(id);
  } else {
    for (std::string_view id : CPU_LEVELS) consider(id);
  }
  std::string card = gpu ? support::format(", %.0f GB GPU", vram) : "";
  support::log::info("hardware: %s, %.0f GB RAM%s; levels %s", where, ram, card, python_list(levels));
  if (!runtimes_.whisper && !runtimes_.parakeet) {
    support::log::warning("hardware: this build has no speech recogniser engine, so no level is offered");
  }
}

bool Hardware::has(const std::string& level) const {
  return std::find(levels.begin(), levels.end(), level) != levels.end();
}

std::string Hardware::default_level() const {
  std::vector<std::string> preference =
      gpu ? std::vector<std::string>{"large", "turbo", "small"} : std::vector<std::string>{"parakeet", "base", "tiny"};
  if (gpu) {
    std::optional<std::string> cached;
    for (const std::string& id : preference) {
      if (!has(id)) continue;
      const Level& level = *find_level(id);
      bool in_cache = false;
      // A cache look-up is tried only for levels that have a model, and only when the runtime
      // offers a look-up.
      if (level.model && runtimes_.whisper_cached) {
        try {
          in_cache = runtimes_.whisper_cached(std::string(*level.model));
        } catch (...) {
          in_cache = false;  // a failed look-up counts as not cached
        }
      }
      // The first cached level in preference order wins; later levels are still looked up but not
      // taken.
      if (in_cache && !cached) cached = id;
    }
    if (cached) return *cached;
  }
  for (const std::string& id : preference) {
    if (has(id)) return id;
  }
  // When none of the preferred levels is available, the last level kept in table order is used;
  // with no levels at all the result is an empty text.
  return levels.empty() ? "" : levels.back();
}

std::string Hardware::choose(const std::string& wanted) const { return has(wanted) ? wanted : default_level(); }

}  // namespace vorlang
