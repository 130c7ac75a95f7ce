/*
 * Builds a work item from a phrase. It keeps the blocks up to tail_keep_blocks past the last
 * speaking block and joins their 16 kHz samples. For final items from near, decimated inputs, it
 * also measures the high-frequency share of the voiced raw audio.
 */
#include "vorlang/live/work_item.h"

#include <algorithm>

#include "vorlang/recognition/phone_cue.h"

namespace vorlang::live {

WorkItem make_work_item(WorkKind kind, const std::shared_ptr<Input>& inp, int64_t seq, const Phrase& phrase,
                        bool decimated,
                        double t0, double dur, std::shared_ptr<Call> call, bool cut, double wall,
                        const LiveConfig& cfg) {
  std::size_t last = phrase.empty() ? 0 : phrase.size() - 1;
  for (std::size_t i = phrase.size(); i-- > 0;)
    if (phrase[i].speaking) {
      last = i;
      break;
    }
  // For example, with 10 blocks, the last speech at index 4 and tail_keep_blocks 2: kept = min(10,
  // 7) = 7. With no speaking block, last stays size - 1 and every block is kept.
  const std::size_t kept = std::min(phrase.size(), last + cfg.tail_keep_blocks() + 1);
  WorkItem item;
  item.kind = kind;
  item.inp = inp;
  for (std::size_t i = 0; i < kept; ++i) item.a16.insert(item.a16.end(), phrase[i].f->begin(), phrase[i].f->end());
  if (kind == WorkKind::final && decimated && !inp->far) {
    Samples voiced;
    for (std::size_t i = 0; i < kept; ++i)
      if (phrase[i].speaking) voiced.insert(voiced.end(), phrase[i].raw->begin(), phrase[i].raw->end());
    if (!voiced.empty()) item.hf = recognition::hf_share(voiced);
  }
  item.seq = seq;
  item.t0 = t0;
  item.t1 = t0 + dur;
  item.call = std::move(call);
  item.cut = kind == WorkKind::final && cut;
  item.wall = wall;
  return item;
}

}  // namespace vorlang::live
