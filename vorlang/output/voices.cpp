/*
 * Picks a voice for a language code: the platform's voice when its cached listing has one, else
 * the neural module's, else an error carrying the platform's hint. All lookups share one listing,
 * which is refreshed under the mutex once LIST_TTL_S seconds have passed.
 */
#include "vorlang/output/voices.h"

#include <stdexcept>

#include "vorlang/config/helpers.h"
#include "vorlang/config/tables.h"

namespace vorlang {

namespace {

// Zero stands for a code missing from the language table, and find then answers none without
// listing.
int lcid_of(const std::string& lang) {
  for (const Language& row : LANGUAGES) {
    if (row.code == lang) return row.lcid;
  }
  return 0;
}

}  // namespace

Voices::Voices(std::shared_ptr<PlatformVoices> platform, std::shared_ptr<NeuralVoices> neural,
               std::shared_ptr<support::Clock> clock)
    : platform_(std::move(platform)), neural_(std::move(neural)), clock_(std::move(clock)) {}

std::shared_ptr<const std::vector<VoiceRecord>> Voices::all_locked() {
  // The stored time is read before listing, so a slow listing does not stretch its life.
  if (clock_->now() > listed_.first + LIST_TTL_S) {
    const double taken = clock_->now();
    listed_ = {taken, std::make_shared<const std::vector<VoiceRecord>>(platform_->list())};
  }
  return listed_.second;
}

std::optional<VoiceRecord> Voices::find(const std::string& lang) {
  const int lcid = lcid_of(lang);
  if (lcid == 0) return std::nullopt;
  std::shared_ptr<const std::vector<VoiceRecord>> all;
  {
    std::lock_guard lock(lock_);
    // Only the snapshot pointer is taken under the lock, and pick works on it after release. A
    // later refresh replaces listed_ without touching this vector.
    all = all_locked();
  }
  return platform_->pick(*all, lang, lcid);
}

bool Voices::available(const std::string& lang) {
  if (find(lang)) return true;
  return neural_ && neural_->offered(lang);
}

std::shared_ptr<platforms::Voice> Voices::get(const std::string& lang) {
  if (auto record = find(lang)) return platform_->make(*record);
  if (neural_ && neural_->offered(lang)) return neural_->get(lang);
  throw std::runtime_error(platform_->hint(lang_name(lang)));
}

}  // namespace vorlang
