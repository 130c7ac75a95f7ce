// A final phrase becomes a line: its speaker, then its recognition in one of three ways (in the
// cloud; joined to the speaker's unfinished line; alone, as a new line), then the line table and
// the hand-off to translation.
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

// Who said a phrase, and the line of theirs it may go on.
struct PhraseWorker::Speaker {
  // The phrase belongs to the running call. A late phrase of an ended call becomes a line of that
  // call only: the current call's merge state and speaker statistics stay untouched.
  bool current = false;
  std::shared_ptr<recognition::Speakers> speakers;
  int spk = 0;
  LinePtr prev;  // the speaker's latest line in the running call
  std::optional<LineData> prev_view;
  bool unfinished = false;  // the phrase goes on from `prev`
};

// What a phrase was heard to say.
struct PhraseWorker::Said {
  std::string lang;
  std::string text;
  std::string given;  // the cloud's English for a Spanish phrase
  std::vector<Term> cloud_terms;
};

void PhraseWorker::hear(const WorkItem& item) {
  const Speaker who = speaker_of(item);
  Said said;
  LinePtr ln;
  if (CloudHear cloud = host_.cloud_ear()) {
    if (!hear_in_cloud(cloud, item, said)) return drop_phrase(host_.bus(), item.seq);
  } else {
    auto ear = host_.ear();
    if (!ear) throw std::runtime_error("no recogniser");
    ln = join_previous(item, who, *ear, said);
    if (!ln && !hear_alone(item, who, *ear, said)) return drop_phrase(host_.bus(), item.seq);
  }
  if (who.current && who.speakers) who.speakers->count_language(who.spk, said.lang);
  if (!ln) ln = new_line(item, who, said);
  if (who.current) lines_.set_latest(who.spk, ln, item.call);
  hand_on(item, ln, said);
}

PhraseWorker::Speaker PhraseWorker::speaker_of(const WorkItem& item) {
  const Input& inp = *item.inp;
  Speaker who;
  who.current = item.call && item.call == calls_.current();
  who.speakers = calls_.speakers();
  if (inp.speaker) {
    who.spk = *inp.speaker;
  } else if (who.speakers) {
    const LinePtr glob_prev = who.current ? lines_.last_line() : nullptr;
    // The item was queued as its phrase ended: the phrase began its length before.
    const double start_wall = item.wall != 0.0 ? item.wall - (item.t1 - item.t0) : 0.0;
    who.spk = who.speakers->identify(item.seq, item.a16, item.hf,
                                     hanging_speaker(view(glob_prev), inp.idx, item.t0, start_wall, cfg_),
                                     inp.allowed);
  } else if (!inp.allowed.empty()) {
    who.spk = inp.allowed.front();
  }
  who.prev = who.current ? lines_.last_by(who.spk) : nullptr;
  who.prev_view = view(who.prev);
  who.unfinished = continues_line(who.prev_view, inp.idx, item.t0, cfg_);
  return who;
}

bool PhraseWorker::hear_in_cloud(const CloudHear& cloud, const WorkItem& item, Said& said) {
  const recognition::HearAnswer out = cloud(item.a16, lines_.context(host_.names(), 8));
  said.lang = out.language;
  said.text = said.lang == "es" ? out.spanish : out.english;
  if (said.lang == "es") said.given = out.english;
  for (const auto& t : out.terms) said.cloud_terms.push_back({t.es, t.en, t.note});
  return in_langs(said.lang) && !said.text.empty();
}

LinePtr PhraseWorker::join_previous(const WorkItem& item, const Speaker& who, const recognition::Ear& ear,
                                    Said& said) {
  const std::optional<LineData>& prev = who.prev_view;
  if (!who.unfinished || !lines_.contains(prev->seq) || !prev->audio || !join_fits(prev->t, item.t1, cfg_))
    return nullptr;
  // The whole line is heard again with the phrase after it, so the words read as one sentence.
  Samples both = joined_audio(*prev->audio, item.a16);
  const auto fixed = who.speakers ? who.speakers->fixed_lang(who.spk) : std::nullopt;
  const recognition::Heard heard = ear.transcribe(both, fixed, prev->lang, host_.langs());
  if (heard.text.empty()) return nullptr;
  auto audio = line_audio(both);
  const bool joined = who.prev->update_if_version(prev->version, [&](LineData& d) {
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
  if (!joined) return nullptr;
  drop_phrase(host_.bus(), item.seq);
  said.lang = heard.lang;
  return who.prev;
}

bool PhraseWorker::hear_alone(const WorkItem& item, const Speaker& who, const recognition::Ear& ear, Said& said) {
  const auto fixed = who.speakers ? who.speakers->fixed_lang(who.spk) : std::nullopt;
  const auto usual = who.speakers ? who.speakers->usual_lang(who.spk) : std::nullopt;
  const recognition::Heard heard = ear.transcribe(item.a16, fixed, usual, host_.langs());
  said.lang = heard.lang;
  said.text = heard.text;
  if (!said.text.empty() && item.inp->far && speech_.said_by_us(said.lang, said.text)) {
    support::log::info("dropped a phrase on computer audio: one of the app's own spoken translations");
    said.text.clear();
  }
  return !said.text.empty();
}

LinePtr PhraseWorker::new_line(const WorkItem& item, const Speaker& who, const Said& said) {
  if (who.prev) who.prev->update([](LineData& d) { d.audio.reset(); });
  LineData d;
  d.seq = item.seq;
  d.t = item.t0;
  d.end = item.t1;
  d.speaker = who.spk;
  d.lang = said.lang;
  d.text = said.text;
  d.parts = {item.seq};
  if (said.given.empty()) d.audio = line_audio(item.a16);
  d.cut = item.cut;
  d.mic = item.inp->idx;
  auto ln = std::make_shared<Line>(std::move(d));
  // The call may have ended and the next begun while the phrase was being recognised.
  if (who.current) lines_.add(ln, item.call);
  return ln;
}

void PhraseWorker::hand_on(const WorkItem& item, const LinePtr& ln, const Said& said) {
  const double heard_at = item.wall != 0.0 ? item.wall : clock_->now();
  std::vector<Term> terms;
  if (said.lang == "es") terms = host_.glossary_find(ln->snapshot().text);
  ln->update([&](LineData& d) {
    d.heard_at = heard_at;
    d.terms = to_json(terms);
    if (!said.given.empty()) {
      d.translation = said.given;
      d.target = "en";
      d.translations = support::Json::object({{"en", said.given}});
      for (const Term& t : said.cloud_terms)
        if (!t.es.empty()) d.terms.push_back(to_json(t));
    }
  });
  if (!said.given.empty()) return delivery_.send_line(ln, item.call);
  delivery_.translate_and_send(ln, item.call);
}

}  // namespace vorlang::live
