// The local translator's translation path: sentences of one text in one batch per pair, through
// English where neither language is English.
#include "support/log.h"
#include "support/text.h"
#include "vorlang/config/card_workers.h"
#include "vorlang/config/helpers.h"
#include "vorlang/config/tables.h"
#include "support/utf8.h"
#include "vorlang/translation/local_mt.h"
#include "vorlang/translation/sentences.h"

namespace vorlang {

std::string LocalMT::run(const std::string& p, const std::string& text) {
  // The pair first: even an empty text makes it load, and install when missing.
  const std::shared_ptr<const LoadedPair> pair = model(p);
  std::vector<std::string> sentences = split_sentences(text);
  if (sentences.empty()) return "";
  if (p.starts_with("es-"))
    for (auto& sentence : sentences) sentence = glossary_->normalize(sentence);

  TokenBatch batch;
  batch.reserve(sentences.size());
  for (const auto& sentence : sentences) {
    std::vector<std::string> pieces;
    if (!pair->tag.empty()) pieces.push_back(pair->tag);
    for (auto& piece : pair->sp_in->encode(sentence)) pieces.push_back(std::move(piece));
    batch.push_back(std::move(pieces));
  }

  const TokenBatch best = pair->card ? translate_on_card(p, *pair, batch) : pair->tr->translate_batch(batch);
  std::vector<std::string> decoded;
  decoded.reserve(best.size());
  for (const auto& pieces : best) decoded.push_back(remove_tag_echo(pair->sp_out->decode(pieces)));
  return support::text::join(decoded, " ");
}

TokenBatch LocalMT::translate_on_card(const std::string& p, const LoadedPair& pair, const TokenBatch& batch) {
  Device card;
  card.index = pair.card;
  try {
    return on_card("translate", card, [&] { return pair.tr->translate_batch(batch); });
  } catch (const std::runtime_error& e) {
    support::log::warning("translating on the card failed (%s); on the CPU from now on", support::utf8::cut(e.what(), 120));
  }
  {
    // One step under the cache's own lock, so a concurrent store is either kept or reloaded later.
    std::lock_guard hold(state_lock_);
    dev_ = CPU;
    std::erase_if(pairs_, [](const auto& entry) { return entry.second->card.has_value(); });
  }
  const std::shared_ptr<const LoadedPair> again = model(p, true);
  if (!again->card) return again->tr->translate_batch(batch);
  // A move to a card came in meanwhile: that card's worker translates, and its error goes out.
  card.index = again->card;
  return on_card("translate", card, [&] { return again->tr->translate_batch(batch); });
}

Translation LocalMT::translate(const std::string& text, const std::string& src, const std::string& tgt_or_empty,
                               const std::vector<std::string>&) {
  const std::string tgt = default_target(src, tgt_or_empty);
  if (!can(src, tgt)) throw std::runtime_error("no " + lang_name(src) + " \u2192 " + lang_name(tgt) + " translation model");
  std::string out = text;
  for (const auto& p : steps(src, tgt)) out = run(p, out);
  return {out, {}};
}

ReplyDraft LocalMT::reply(const std::string& text, const std::vector<std::string>& context, const std::string& src,
                          const std::string& tgt) {
  return {translate(text, src, tgt, context).text, "", {}};
}

}  // namespace vorlang
