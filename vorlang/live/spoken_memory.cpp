/*
 * Keeps a bounded queue of recently spoken word sets with their language and time, and decides
 * whether heard text overlaps one of them enough to count as the application's own speech.
 */
#include "vorlang/live/spoken_memory.h"

#include <vector>

#include "vorlang/recognition/word_chars.h"

namespace vorlang::live {

std::set<std::u32string> word_set(const std::string& text) {
  std::vector<std::u32string> words = recognition::bare_words(text);
  return {words.begin(), words.end()};
}

void SpokenMemory::remember(double time, const std::string& lang, const std::string& text) {
  Entry entry{time, lang, word_set(text)};
  std::lock_guard lock(lock_);
  // Oldest entries drop off once more than spoken_keep are held.
  entries_.push_back(std::move(entry));
  while (entries_.size() > cfg_.spoken_keep) entries_.pop_front();
}

bool SpokenMemory::said_by_us(const std::string& lang, const std::string& text, double now) const {
  const auto words = word_set(text);
  // Texts with fewer distinct words than said_min_words never match.
  if (words.size() < cfg_.said_min_words) return false;
  std::deque<Entry> entries;
  {
    std::lock_guard lock(lock_);
    // Copied under the lock so the comparison runs without holding it.
    entries = entries_;
  }
  for (const Entry& e : entries) {
    if (!(now - e.time < cfg_.said_window_s) || e.lang != lang) continue;
    std::size_t common = 0;
    for (const auto& w : words) common += e.words.count(w);
    // With 5 heard words and a share of 0.6, 3 shared words match.
    if (static_cast<double>(common) >= cfg_.said_share * static_cast<double>(words.size())) return true;
  }
  return false;
}

}  // namespace vorlang::live
