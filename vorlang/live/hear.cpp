// A final phrase becomes a line: its speaker, its recognition (joined to the speaker's
// unfinished line when it goes on), the line table, and the hand-off to translation.
#include "support/log.h"
#include "vorlang/config/tables.h"
#include "vorlang/live/merging.h"
#include "vorlang/live/phrase_drops.h"
#include "vorlang/live/worker.h"

namespace vorlang::live {

namespace {

std::optional<LineData> view(const LinePtr& line) {
  if (!line) return std::nullopt;
  return line->snapshot();
}

}  // namespace

void PhraseWorker::hear(const WorkItem& item) {
  const Input& inp = *item.inp;
  // A late phrase of an ended call becomes a line of that call only: the current call's merge
  // state and speaker statistics stay untouched.
  const bool current = item.call && item.call == calls_.current();
  auto speakers = calls_.speakers();
  const LinePtr glob_prev = current ? lines_.last_line() : nullptr;

  int spk = 0;
  if (inp.speaker) {
    spk = *inp.speaker;
  } else if (speakers) {
    // The item was queued as its phrase ended: the phrase began its length before.
    const double start_wall = item.wall != 0.0 ? item.wall - (item.t1 - item.t0) : 0.0;
    spk = speakers->identify(item.seq, item.a16, item.hf,
                             hanging_speaker(view(glob_prev), inp.idx, item.t0, start_wall, cfg_), inp.allowed);
  } else if (!inp.allowed.empty()) {
    spk = inp.allowed.front();
  }
  const LinePtr prev = current ? lines_.last_by(spk) : nullptr;
  const std::optional<LineData> prev_view = view(prev);
  const bool unfinished = continues_line(prev_view, inp.idx, item.t0, cfg_);

  std::string lang, text, given;
  std::vector<Term> cloud_terms;
  LinePtr ln;
  if (CloudHear cloud = host_.cloud_ear()) {
    const recognition::HearAnswer out = cloud(item.a16, lines_.context(host_.names(), 8));
    lang = out.language;
    text = lang == "es" ? out.spanish : out.english;
    if (lang == "es") given = out.english;
    for (const auto& t : out.terms) cloud_terms.push_back({t.es, t.en, t.note});
    if (!in_langs(lang) || text.empty()) return drop_phrase(host_.bus(), item.seq);
  } else {
    auto ear = host_.ear();
    if (!ear) throw std::runtime_error("no recogniser");
    const auto fixed = speakers ? speakers->fixed_lang(spk) : std::nullopt;
    const std::vector<std::string> langs = host_.langs();
    if (unfinished && lines_.contains(prev_view->seq) && prev_view->audio &&
        join_fits(prev_view->t, item.t1, cfg_)) {
      Samples both = joined_audio(*prev_view->audio, item.a16);
      const recognition::Heard heard = ear->transcribe(both, fixed, prev_view->lang, langs);
      if (!heard.text.empty()) {
        auto audio = line_audio(both);
        const bool joined = prev->update_if_version(prev_view->version, [&](LineData& d) {
          d.text = heard.text;
          d.lang = heard.lang;
          d.audio = audio;
          d.end = item.t1;
          d.cut = item.cut;
          d.parts.push_back(item.seq);
          ++d.version;
          d.translation.clear();
          d.error.clear();
        });
        if (joined) {
          drop_phrase(host_.bus(), item.seq);
          ln = prev;
          lang = heard.lang;
        }
      }
    }
    if (!ln) {
      const auto usual = speakers ? speakers->usual_lang(spk) : std::nullopt;
      const recognition::Heard heard = ear->transcribe(item.a16, fixed, usual, langs);
      lang = heard.lang;
      text = heard.text;
      if (!text.empty() && inp.far && speech_.said_by_us(lang, text)) {
        support::log::info("dropped a phrase on computer audio: one of the app's own spoken translations");
        text.clear();
      }
      if (text.empty()) return drop_phrase(host_.bus(), item.seq);
    }
  }

  if (current && speakers) speakers->count_language(spk, lang);
  if (!ln) {
    if (prev) prev->update([](LineData& d) { d.audio.reset(); });
    LineData d;
    d.seq = item.seq;
    d.t = item.t0;
    d.end = item.t1;
    d.speaker = spk;
    d.lang = lang;
    d.text = text;
    d.parts = {item.seq};
    if (given.empty()) d.audio = line_audio(item.a16);
    d.cut = item.cut;
    d.mic = inp.idx;
    ln = std::make_shared<Line>(std::move(d));
    // The call may have ended and the next begun while the phrase was being recognised.
    if (current) lines_.add(ln, item.call);
  }
  if (current) lines_.set_latest(spk, ln, item.call);
  const double heard_at = item.wall != 0.0 ? item.wall : clock_->now();
  std::vector<Term> terms;
  if (lang == "es") terms = host_.glossary_find(ln->snapshot().text);
  ln->update([&](LineData& d) {
    d.heard_at = heard_at;
    d.terms = to_json(terms);
    if (!given.empty()) {
      d.translation = given;
      d.target = "en";
      d.translations = support::Json::object({{"en", given}});
      for (const Term& t : cloud_terms)
        if (!t.es.empty()) d.terms.push_back(to_json(t));
    }
  });
  if (!given.empty()) return delivery_.send_line(ln, item.call);
  delivery_.translate_and_send(ln, item.call);
}

}  // namespace vorlang::live
