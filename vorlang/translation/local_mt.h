// The local translator: OPUS-MT translation pairs (one direction each, through English where
// neither language is English), installed on demand, loaded once per pair and device, and moved
// to the recogniser's device in the background.
//
//   LocalMT mt(glossary, {.folder = pair_folder, .runtime = marian_runtime(), .installer = setup});
//   if (!mt.ready("es", "fr")) mt.fetch("es", "fr");     // on a background thread
//   Translation t = mt.translate("Hola. ¿Cómo está?", "es", "fr");
//   mt.use(card);                                          // returns at once; "mt-move" reloads
//
// Locks: `load_lock_` lets one load run at a time (a download it needs included); a pair's
// download lock (fetch_lock) is taken inside it, never the other way round. The cache and the
// device are read without the load lock, under the short `state_lock_`. A caller that does not
// wait keeps translating with the previous device's models while a move loads.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platforms/platform.h"
#include "vorlang/config/device.h"
#include "vorlang/translation/glossary.h"
#include "vorlang/translation/pair_runtime.h"
#include "vorlang/translation/translator.h"

namespace vorlang {

// The Spanish–English models are not installed.
class ModelsMissing : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LocalMTOptions {
  // The folder of a pair ("es-en"): the user models folder's, else the one beside the program.
  std::function<std::filesystem::path(const std::string&)> folder;
  std::shared_ptr<PairRuntime> runtime;
  std::shared_ptr<PairInstaller> installer;  // null: pairs cannot be installed
  std::string mt_device;                      // "cpu" keeps translation on the processor
  int cpu_threads = 2;                        // threads within one translation on the processor
  platforms::Platform platform = platforms::PLATFORM;  // whose setup step a missing pair names
};

// A loaded pair: its model, the tokenizers of both sides, the target tag and where it runs.
struct LoadedPair {
  std::shared_ptr<PairModel> tr;
  std::shared_ptr<Tokenizer> sp_in;
  std::shared_ptr<Tokenizer> sp_out;
  std::string tag;          // put before every sentence's pieces; empty when none
  std::optional<int> card;  // none: the processor
};

class LocalMT final : public Translator {
 public:
  static constexpr const char* LABEL = "OPUS-MT (local)";

  // Throws ModelsMissing naming the folder of "es-en" or "en-es" when its model is not there.
  LocalMT(std::shared_ptr<const Glossary> glossary, LocalMTOptions options);
  // Waits for the background moves still running.
  ~LocalMT() override;
  LocalMT(const LocalMT&) = delete;
  LocalMT& operator=(const LocalMT&) = delete;

  std::string label() const override { return LABEL; }
  bool can(const std::string& src, const std::string& tgt) const override;
  bool ready(const std::string& src, const std::string& tgt) const override;
  void fetch(const std::string& src, const std::string& tgt) override;
  Translation translate(const std::string& text, const std::string& src, const std::string& tgt = "",
                        const std::vector<std::string>& context = {}) override;
  ReplyDraft reply(const std::string& text, const std::vector<std::string>& context, const std::string& src = "en",
                   const std::string& tgt = "es") override;

  // Later loads and translations go to `dev`; the loaded pairs are reloaded there on a thread of
  // its own. Returns at once.
  void use(const Device& dev);

  // The pairs of a direction in the order they apply: none, one, or two through English.
  static std::vector<std::string> steps(const std::string& src, const std::string& tgt);

  // The loaded pair `p`, loading (and installing) it first when needed. Without `wait`, a pair
  // loaded for the previous device is returned while another load runs.
  std::shared_ptr<const LoadedPair> model(const std::string& p, bool wait = false);
  // `text` translated with the one pair `p`.
  std::string run(const std::string& p, const std::string& text);

  Device device() const;
  // The cached pairs and their cards, in the order they were first stored.
  std::vector<std::pair<std::string, std::optional<int>>> cached() const;
  // Waits until every background move has ended.
  void wait_for_moves();

 private:
  bool installed(const std::string& p) const;
  std::string setup_step() const;
  std::shared_ptr<const LoadedPair> lookup(const std::string& p) const;
  void store(const std::string& p, std::shared_ptr<const LoadedPair> entry);
  void set_device(const Device& dev);
  std::shared_ptr<const LoadedPair> load(const std::string& p);
  TokenBatch translate_on_card(const std::string& p, const LoadedPair& pair, const TokenBatch& batch);

  std::shared_ptr<const Glossary> glossary_;
  LocalMTOptions options_;

  mutable std::mutex state_lock_;  // guards pairs_ and dev_, for one look-up or store at a time
  std::vector<std::pair<std::string, std::shared_ptr<const LoadedPair>>> pairs_;
  Device dev_;

  std::mutex load_lock_;
  std::atomic<bool> loading_{false};  // true while load_lock_ is held

  std::mutex moves_lock_;
  std::vector<std::thread> moves_;
};

}  // namespace vorlang
