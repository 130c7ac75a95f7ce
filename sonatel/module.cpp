/*
 * Holds one Fetch job per language and the voices loaded so far. get() returns a loaded voice.
 * While the catalogue says a voice is not ready, it starts or reuses that language's job and
 * throws NotReady worded from the job's state. The free functions forward to the single module().
 */
#include "sonatel/module.h"

#include <cmath>

namespace sonatel {

Module::Module(Paths paths, Voices voices, VoiceModelLoader loader, FetchHooks hooks)
    : catalogue_(std::move(paths), std::move(voices)), loader_(std::move(loader)), hooks_(std::move(hooks)) {
  if (!hooks_.progress) hooks_.progress = [this] { return progress(); };
}

std::shared_ptr<Fetch> Module::fetch(const std::string& lang) {
  std::shared_ptr<Fetch> job;
  {
    std::lock_guard lock(fetches_lock_);
    // operator[] inserts an empty slot. If building the job throws, for example LookupError, the
    // slot is erased so no null job stays in the map.
    auto& slot = fetches_[lang];
    if (!slot) {
      try {
        slot = std::make_shared<Fetch>(catalogue_, lang, hooks_);
      } catch (...) {
        fetches_.erase(lang);
        throw;
      }
    }
    job = slot;
  }
  // Called on every request while the voice is not ready. The job itself ignores the call while it
  // runs or while it is backing off.
  if (!catalogue_.ready(lang)) job->start();
  return job;
}

std::string downloading_text(const std::string& label, std::int64_t size, std::int64_t got, std::int64_t total) {
  // Example: 76,546,048 bytes is 73 MB. got 29,200,000 of 73,000,000 gives "(40%)", truncated. No
  // percent is shown while got is 0.
  const auto megabytes = static_cast<long long>(std::nearbyint(static_cast<double>(size) / 1048576.0));
  std::string percent;
  if (got != 0 && total > 0) {
    percent = " (" + std::to_string(static_cast<long long>(100.0 * static_cast<double>(got) / static_cast<double>(total))) + "%)";
  }
  return "Downloading " + label + " (" + std::to_string(megabytes) + " MB, first time only)" + percent +
         ". It speaks once it's in.";
}

std::shared_ptr<CharVoice> Module::get(const std::string& lang) {
  catalogue_.entry(lang);  // LookupError before any lock
  std::lock_guard lock(load_lock_);
  if (auto it = loaded_.find(lang); it != loaded_.end()) return it->second;
  if (!catalogue_.ready(lang)) {
    Fetch::State state = fetch(lang)->state();
    const std::string label = catalogue_.label(lang);
    if (state.phase == "error") {
      throw NotReady("Couldn't download " + label + ": " + state.error + " It tries again the next time it's needed.");
    }
    throw NotReady(downloading_text(label, catalogue_.size(lang), state.got, state.total));
  }
  auto voice = std::make_shared<CharVoice>(catalogue_, lang, std::nullopt, loader_);
  loaded_[lang] = voice;
  return voice;
}

void Module::set_progress(ProgressHook hook) { progress_ = std::move(hook); }

ProgressHook Module::progress() const {
  const auto hook = progress_.get();
  return hook ? *hook : ProgressHook();
}

Module& module() {
  static Module* process = new Module(default_paths());
  return *process;
}

bool offered(std::string_view lang) { return module().catalogue().offered(lang); }

std::shared_ptr<platforms::Voice> get(const std::string& lang) { return module().get(lang); }

void set_progress(ProgressHook hook) { module().set_progress(std::move(hook)); }

}  // namespace sonatel
