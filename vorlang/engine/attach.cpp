// Engine start: the hand-over of the recogniser and translators, and the download progress notes.
#include <cmath>

#include "vorlang/config/helpers.h"
#include "vorlang/engine/listener.h"

namespace vorlang {

// Stores the recogniser, translators, device and level together under model_mu_, then repairs the
// saved translator choice, marks the phase ready, sends settings and status, and installs the
// download progress notes.
void Listener::attach(std::shared_ptr<Ear> ear, TranslatorTable translators, HardwarePtr hw, const std::string& level) {
  {
    std::lock_guard lock(model_mu_);
    model_.ear = std::move(ear);
    model_.translators = std::move(translators);
    model_.hw = std::move(hw);
    model_.level = level;
  }
  _mt_follow();
  // The table is read back through model() after the lock is released, so the settings edit runs
  // without holding model_mu_.
  const auto table = model().translators;
  edit_settings([&](support::Json& s) {
    const std::string chosen = s.value("translator", "");
    for (const auto& entry : table) {
      // A saved choice still in the table is kept; otherwise it is replaced by the first entry, or
      // by "local" when the table is empty.
      if (entry.first == chosen) return;
    }
    s["translator"] = table.empty() ? std::string("local") : table.front().first;
  });
  {
    std::lock_guard lock(state_mu_);
    phase_ = "ready";
  }
  send_settings();
  send_status();
  _prefetch();
  if (services.install_model_progress) {
    // Model names pass through download_label before the note is built; voice names are shown as
    // given.
    services.install_model_progress(
        [this](const std::string& name, double fraction) { problem_note(progress_text(download_label(name), fraction)); });
  }
  if (services.install_voice_progress) {
    services.install_voice_progress(
        [this](const std::string& name, double fraction) { problem_note(progress_text(name, fraction)); });
  }
  _prepare_languages();
}

std::string Listener::progress_text(const std::string& label, double fraction) {
  // Truncated, not rounded: a fraction of 0.999 reads "99%".
  const double percent = std::trunc(fraction * 100.0);
  return "Downloading " + label + " (first time only): " + std::to_string(static_cast<long long>(percent)) + "%";
}

}  // namespace vorlang
