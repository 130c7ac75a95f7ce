// The module's shared state: the catalogue, one download job per language, the loaded voices
// and the progress hook. The process has one (module()); tests make their own with their own
// folders, model loader and download hooks.
//
//   sonatel::Module module(sonatel::paths_for(here, ""), sonatel::builtin_voices(), fake_loader);
//   std::shared_ptr<sonatel::CharVoice> voice = module.get("uk");  // or NotReady with the user's text
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sonatel/catalogue.h"
#include "sonatel/fetch.h"
#include "sonatel/sonatel.h"
#include "sonatel/voice.h"
#include "support/progress.h"

namespace sonatel {

class Module {
 public:
  explicit Module(Paths paths, Voices voices = builtin_voices(), VoiceModelLoader loader = load_onnx_voice,
                  FetchHooks hooks = {});

  const Catalogue& catalogue() const { return catalogue_; }

  // The language's one download job, started when the voice is not on disk. Throws LookupError.
  std::shared_ptr<Fetch> fetch(const std::string& lang);
  // The loaded voice (loaded once, under one lock for all languages). Throws LookupError,
  // NotReady ("Downloading ..." or "Couldn't download ...") or VoiceError.
  std::shared_ptr<CharVoice> get(const std::string& lang);

  void set_progress(ProgressHook hook);
  ProgressHook progress() const;

 private:
  Catalogue catalogue_;
  VoiceModelLoader loader_;
  FetchHooks hooks_;

  std::mutex fetches_lock_;
  std::map<std::string, std::shared_ptr<Fetch>> fetches_;
  std::mutex load_lock_;  // held while a voice is looked up or loaded; before any job's lock
  std::map<std::string, std::shared_ptr<CharVoice>> loaded_;
  support::HookSlot<void(const std::string& label, double fraction)> progress_;
};

// The process's module, beside the running program; never destroyed (download threads may
// outlive main).
Module& module();

// "Downloading the Ukrainian voice (73 MB, first time only) (40%). It speaks once it's in."
std::string downloading_text(const std::string& label, std::int64_t size, std::int64_t got, std::int64_t total);

}  // namespace sonatel
