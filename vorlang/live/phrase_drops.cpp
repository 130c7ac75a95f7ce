/*
 * Ends announced phrases that produce no line by sending a "drop" event with the phrase's seq on
 * the bus.
 */
#include "vorlang/live/phrase_drops.h"

namespace vorlang::live {

void drop_phrase(Bus& bus, int64_t seq) { bus.send({{"type", "drop"}, {"seq", seq}}); }

void drop_live(Bus& bus, Input& inp) {
  const int64_t seq = inp.live_seq.exchange(0);
  if (seq != 0) drop_phrase(bus, seq);
}

}  // namespace vorlang::live
