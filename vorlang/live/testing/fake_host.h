// The engine as the pipeline's tests see it: settings in a JSON object, a recogniser and a
// translator that answer from a script, outputs that record what they are told, and a bus
// whose events the test reads back.
//
//   FakeHost host;
//   host.dir = temp.path();
//   auto pipeline = std::make_shared<LivePipeline>(host);
//   host.calls = &pipeline->calls();          // the "call" event reads the running call
//   host.ear_ptr->answers = {{"en", "Hello."}};
//   EXPECT_EQ(host.events_of("line").size(), 1u);
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vorlang/live/calls.h"
#include "vorlang/live/live_host.h"
#include "vorlang/live/testing/fake_source.h"
#include "vorlang/live/work_item.h"

namespace vorlang::live::testing {

// Answers by the phrase's loudest sample: a test marks each phrase with its own level.
class ScriptedEar : public recognition::Ear {
 public:
  std::string label() const override { return "scripted"; }
  // Partial results are reported only when a test sets with_partials.
  bool partials() const override { return with_partials; }
  bool on_gpu() const override { return false; }
  Device dev() const override { return CPU; }
  recognition::Heard transcribe(recognition::Pcm16 audio, const std::optional<std::string>&,
                                const std::optional<std::string>&, std::span<const std::string>) const override {
    std::lock_guard lock(lock_);
    ++finals;
    // by_length takes precedence over the scripted answers and receives the phrase's sample count,
    // so a test can answer by phrase length.
    if (by_length) return by_length(audio.size());
    // An exhausted script answers English with empty text.
    if (answers.empty()) return {"en", ""};
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  recognition::Heard quick(recognition::Pcm16, const std::optional<std::string>&,
                           std::span<const std::string>) const override {
    // quick takes no lock; quicks is atomic and every partial answers the same fixed text.
    ++quicks;
    return {"en", "partial words"};
  }
  bool with_partials = false;
  // Consumed front first, one per transcribe call; mutable because transcribe is const.
  mutable std::deque<recognition::Heard> answers;
  std::function<recognition::Heard(std::size_t)> by_length;
  mutable std::atomic<int> finals{0}, quicks{0};

 private:
  mutable std::mutex lock_;
};

// Translates by a prefix: "es:" + text; can be told to fail, to be missing a model, or to run inline.
class FakeTranslator : public Translator {
 public:
  std::string label() const override { return "fake"; }
  // Every language pair is reported as supported, while ready_now decides readiness, so a test can
  // make Speech skip an output and request a fetch.
  bool can(const std::string&, const std::string&) const override { return true; }
  bool ready(const std::string&, const std::string&) const override { return ready_now; }
  // Does nothing; FakeHost::fetch_async records the pair instead.
  void fetch(const std::string&, const std::string&) override {}
  Translation translate(const std::string& text, const std::string&, const std::string& tgt,
                        const std::vector<std::string>&) override {
    // Counted before the failure check, so failed attempts count too.
    ++calls;
    // A non-empty fail makes every translation throw with that message.
    if (!fail.empty()) throw std::runtime_error(fail);
    // The target code and a colon prefix the text: "Hello." into es gives "es:Hello.".
    return {tgt + ":" + text, {}};
  }
  ReplyDraft reply(const std::string&, const std::vector<std::string>&, const std::string&,
                   const std::string&) override {
    return {};
  }
  std::atomic<bool> ready_now{true};
  std::atomic<int> calls{0};
  std::string fail;
  // Read by FakeHost::runs_inline.
  bool is_inline = true;
};

class RecordingOutput : public SpokenOutput {
 public:
  explicit RecordingOutput(std::string lang) : lang_(std::move(lang)) {}
  std::string lang() const override { return lang_; }
  // Every recording output reports the same device name.
  std::string device() const override { return "speakers"; }
  bool audible() const override { return false; }
  // Records each text in order, under the lock, so tests can read said() while speech threads run.
  void say(const std::string& text) override {
    std::lock_guard lock(lock_);
    said_.push_back(text);
  }
  bool playing_at(double) const override { return false; }
  void close() override {}
  // Returns a copy, so the caller reads it outside the lock.
  std::vector<std::string> said() const {
    std::lock_guard lock(lock_);
    return said_;
  }

 private:
  std::string lang_;
  mutable std::mutex lock_;
  std::vector<std::string> said_;
};

// How long the pipeline's threads may take to reach a state a test waits for on a busy machine.
inline constexpr std::chrono::seconds SETTLE{60};

// A finished phrase of quiet-but-not-silent audio from t0 to t1, as the audio loop hands it on.
inline WorkItem phrase_item(const std::shared_ptr<Input>& inp, int64_t seq, double t0, double t1,
                            const std::shared_ptr<Call>& call) {
  WorkItem w;
  w.inp = inp;
  w.seq = seq;
  // (t1 - t0) * RATE samples, truncated toward zero, all at level 100.
  w.a16 = Samples(static_cast<std::size_t>((t1 - t0) * RATE), 100);
  w.t0 = t0;
  w.t1 = t1;
  w.call = call;
  w.wall = 1.0;
  return w;
}

class FakeHost : public LiveHost {
 public:
  // Subscribes at construction, so events() sees every event sent from then on.
  FakeHost() : client_(bus_.subscribe("test")) {}

  support::Json settings() override {
    std::lock_guard lock(lock_);
    // A copy is returned so callers never hold the lock.
    return settings_;
  }
  void set_settings(support::Json s) {
    std::lock_guard lock(lock_);
    settings_ = std::move(s);
  }
  std::vector<std::string> names() override {
    std::vector<std::string> out;
    // Names come from the settings' speakers array, an empty string for a speaker without one; the
    // default settings give Ana and Bob.
    for (const auto& s : settings().value("speakers", support::Json::array())) out.push_back(s.value("name", ""));
    return out;
  }
  std::vector<std::string> langs() override { return {"en", "es"}; }
  // English maps to Spanish and every other language to English.
  std::string target_for(const std::string& src) override { return src == "en" ? "es" : "en"; }
  std::string label() override { return "scripted + fake"; }
  std::filesystem::path outdir() override { return dir; }
  std::string phase() override { return "ready"; }
  bool paused() override { return paused_flag; }
  std::shared_ptr<recognition::Ear> ear() override { return ear_ptr; }
  CloudHear cloud_ear() override { return cloud; }
  std::shared_ptr<Translator> translator() override { return tr; }
  // Inline only while a translator is set and its is_inline flag is true; the argument is ignored.
  bool runs_inline(const Translator&) override { return tr && tr->is_inline; }
  std::vector<Term> glossary_find(const std::string&) override { return {}; }
  // Only records the pair as "src-tgt", for example "en-es", for tests to check.
  void fetch_async(const std::shared_ptr<Translator>&, const std::string& src, const std::string& tgt) override {
    std::lock_guard lock(lock_);
    fetches.push_back(src + "-" + tgt);
  }
  void park(const LinePtr& line, const std::shared_ptr<Call>&) override {
    std::lock_guard lock(lock_);
    parked.push_back(line);
  }
  std::shared_ptr<recognition::Speakers> make_speakers() override {
    // Built from the current settings, so set_settings changes the speakers a new call gets.
    return std::make_shared<recognition::Speakers>(recognition::speaker_configs(settings()["speakers"]), nullptr);
  }
  Bus& bus() override { return bus_; }
  std::vector<std::shared_ptr<SpokenOutput>> outputs() override { return outs; }
  // Always false, so Speech never remembers spoken text with this host.
  bool rendered_wanted(const std::string&) override { return false; }
  std::shared_ptr<AudioSource> make_source(const InputPlan& plan) override {
    // An empty device name becomes a source called "default".
    auto s = std::make_shared<ScriptedSource>(plan.device.empty() ? "default" : plan.device);
    std::lock_guard lock(lock_);
    // Queues as many open failures as failing_opens holds for the raw device name, so an empty key
    // applies to the default source.
    for (int i = 0; i < failing_opens[plan.device]; ++i) s->fail_next("can't open the microphone " + plan.device);
    sources.push_back(s);
    return s;
  }
  bool computer_audio_usable() override { return true; }
  // Only counts the sends.
  void send_status() override { ++statuses; }
  void send_settings() override {}
  support::Json call_state() override {
    // Reads the keeper a test assigns to calls; without one, active and waiting are false and the
    // name is empty.
    auto call = calls ? calls->current() : nullptr;
    return {{"type", "call"},
            {"active", call != nullptr},
            {"waiting", calls && calls->waiting()},
            {"name", call ? call->name() : ""}};
  }

  // Every event sent so far, in order, drained from the bus.
  std::vector<std::shared_ptr<ScriptedSource>> made_sources() {
    // Copies the list of sources made so far under the lock.
    std::lock_guard lock(lock_);
    return sources;
  }
  // Drains whatever the bus holds without waiting and appends it to seen_, so each call returns
  // the whole history, not just new events.
  std::vector<support::Json> events() {
    while (auto ev = client_->get(std::chrono::milliseconds(0))) seen_.push_back(**ev);
    return seen_;
  }
  // Filters the full history by type; "level" events are never returned, even when asked for.
  std::vector<support::Json> events_of(const std::string& type) {
    std::vector<support::Json> out;
    for (const auto& e : events())
      if (e["type"] == type && !(type == "level")) out.push_back(e);
    return out;
  }

  std::filesystem::path dir;
  // Replaceable or scriptable by tests before the pipeline starts.
  std::shared_ptr<ScriptedEar> ear_ptr = std::make_shared<ScriptedEar>();
  CloudHear cloud;
  std::shared_ptr<FakeTranslator> tr = std::make_shared<FakeTranslator>();
  std::vector<std::shared_ptr<SpokenOutput>> outs;
  std::atomic<bool> paused_flag{false};
  std::atomic<int> statuses{0};
  std::vector<std::string> fetches;
  std::vector<LinePtr> parked;
  std::vector<std::shared_ptr<ScriptedSource>> sources;
  std::map<std::string, int> failing_opens;  // device -> opens that fail first
  // Stays null until a test assigns the pipeline's keeper; call_state reads it.
  const CallKeeper* calls = nullptr;

 private:
  std::mutex lock_;
  // Two speakers, Ana and Bob, with automatic language and no microphone of their own; names and
  // make_speakers read this.
  support::Json settings_ = support::Json::parse(
      R"({"speakers":[{"name":"Ana","where":"room","lang":"auto","mic":""},
                      {"name":"Bob","where":"room","lang":"auto","mic":""}],
          "mic":"","loopback":"","keep":"all"})");
  Bus bus_;
  // Declared after bus_ because the constructor subscribes it from bus_, and members initialise in
  // declaration order.
  BusClientPtr client_;
  std::vector<support::Json> seen_;
};

}  // namespace vorlang::live::testing
