// The texts lately spoken into devices that a computer-audio capture hears, so that a phrase
// heard on computer audio that repeats one of them is known as the application's own speech.
//
//   SpokenMemory memory(cfg);
//   memory.remember(now, "es", "¿Dónde está la estación?");
//   memory.said_by_us("es", "donde esta la estacion", now + 2);   // compares word sets
#pragma once

#include <deque>
#include <set>
#include <string>

#include "support/sync.h"
#include "vorlang/live/live_config.h"
#include "vorlang/live/lock_order.h"

namespace vorlang::live {

// The lower-cased words of a text, each once.
std::set<std::u32string> word_set(const std::string& text);

class SpokenMemory {
 public:
  explicit SpokenMemory(const LiveConfig& cfg) : cfg_(cfg) {}
  void remember(double time, const std::string& lang, const std::string& text);
  bool said_by_us(const std::string& lang, const std::string& text, double now) const;

 private:
  struct Entry {
    double time;
    std::string lang;
    std::set<std::u32string> words;
  };
  LiveConfig cfg_;
  mutable support::RankedMutex lock_{lock_order::leaf, "SpokenMemory"};
  std::deque<Entry> entries_;
};

}  // namespace vorlang::live
