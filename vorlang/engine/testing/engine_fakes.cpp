/*
 * Test doubles for the engine's services, and a rig that wires them into one EngineServices table
 * for a Listener. Each fake guards its state with its own mutex and records what it was asked, so
 * a test can check the calls afterwards. ScriptedBuilds and FakeTranslator::fetch block their
 * callers on a condition variable until the test lets them go. That lets a test hold a model build
 * or a fetch half-way and look at the engine meanwhile. EngineRig's lambdas capture shared
 * pointers to the same `seen` record, build script and GPU list that the test inspects.
 */
#include "vorlang/engine/testing/engine_fakes.h"

#include <algorithm>
#include <stdexcept>

#include "vorlang/config/hardware.h"
#include "vorlang/config/tables.h"

namespace vorlang::testing {

using support::Json;

double SettableClock::now() {
  // Time moves only through set or sleep; it never advances on its own.
  std::lock_guard lock(mutex_);
  return now_;
}

void SettableClock::sleep(double seconds) {
  std::lock_guard lock(mutex_);
  // Advances the clock at once instead of waiting; zero or a negative value leaves it unchanged.
  if (seconds > 0) now_ += seconds;
}

void SettableClock::set(double now) {
  std::lock_guard lock(mutex_);
  now_ = now;
}

std::shared_ptr<Ear> ScriptedBuilds::build(const std::string& level, const Hardware& hw) {
  std::unique_lock lock(mutex_);
  // Builds are numbered in the order they start, from 0; the number is the index of this build's
  // entry in started_.
  const std::size_t n = started_.size();
  started_.push_back(level + "@" + hw.dev.short_name());
  // Wakes wait_started, then waits until release(n) or release_all_automatically lets this build
  // go.
  changed_.notify_all();
  changed_.wait(lock, [&] { return automatic_ || released_.count(n); });
  // A build released with a text throws it: release(2, "boom") makes the third build fail with
  // "boom". A build let through only by automatic mode gets "" and succeeds.
  const std::string error = automatic_ && !released_.count(n) ? "" : released_[n];
  if (!error.empty()) throw std::runtime_error(error);
  const Level* info = find_level(level);
  // The label uses the level table's label when the level is known, else the raw level name.
  return std::make_shared<FakeEar>(std::string(info ? info->label : level) + " (" + hw.dev.short_name() + ")", hw.dev);
}

// May come before build n starts; the entry waits in released_ until that build checks it.
void ScriptedBuilds::release(std::size_t n, const std::string& error) {
  std::lock_guard lock(mutex_);
  released_[n] = error;
  changed_.notify_all();
}

// Counts from one: wait_started(1) returns once the first build has started.
void ScriptedBuilds::wait_started(std::size_t n) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return started_.size() >= n; });
}

std::vector<std::string> ScriptedBuilds::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

// Lets every waiting and later build through without an error, unless one was released with an
// error.
void ScriptedBuilds::release_all_automatically() {
  std::lock_guard lock(mutex_);
  automatic_ = true;
  changed_.notify_all();
}

bool FakeTranslator::can(const std::string& src, const std::string& tgt) const {
  std::lock_guard lock(mutex_);
  // Pairs are keyed "src-tgt"; every pair can be translated unless set_cannot named it.
  return !cannot_.count(src + "-" + tgt);
}

bool FakeTranslator::ready(const std::string& src, const std::string& tgt) const {
  std::lock_guard lock(mutex_);
  // Every question is recorded, even those answered true; a same-language pair is always ready.
  asked_ready_.push_back(src + "-" + tgt);
  return always_ready || src == tgt || ready_.count(src + "-" + tgt);
}

std::vector<std::string> FakeTranslator::asked_ready() const {
  std::lock_guard lock(mutex_);
  return asked_ready_;
}

void FakeTranslator::fetch(const std::string& src, const std::string& tgt) {
  std::unique_lock lock(mutex_);
  fetched_.push_back(src + "-" + tgt);
  // Wakes wait_fetching, which counts fetches started, not finished.
  changed_.notify_all();
  changed_.wait(lock, [&] { return !held_; });
  const std::string error = fetch_error_;
  // The error is read before the lock is released, and the lock is dropped while during_fetch
  // runs, so the hook can call this translator's other methods.
  lock.unlock();
  if (during_fetch) during_fetch(src + "-" + tgt);
  lock.lock();
  // A failed fetch never marks the pair ready, so ready() stays false for it.
  if (!error.empty()) throw std::runtime_error(error);
  ready_.insert(src + "-" + tgt);
}

void FakeTranslator::set_ready(const std::string& src, const std::string& tgt) {
  std::lock_guard lock(mutex_);
  ready_.insert(src + "-" + tgt);
}

void FakeTranslator::set_cannot(const std::string& src, const std::string& tgt) {
  std::lock_guard lock(mutex_);
  cannot_.insert(src + "-" + tgt);
}

void FakeTranslator::hold_fetches() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void FakeTranslator::let_fetches_go() {
  std::lock_guard lock(mutex_);
  held_ = false;
  changed_.notify_all();
}

void FakeTranslator::wait_fetching(std::size_t n) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return fetched_.size() >= n; });
}

std::vector<std::string> FakeTranslator::fetched() const {
  std::lock_guard lock(mutex_);
  return fetched_;
}

std::vector<std::string> FakeTranslator::devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

void FakeTranslator::moved_to(const Device& dev) {
  std::lock_guard lock(mutex_);
  devices_.push_back(dev.short_name());
}

bool FakeVoices::available(const std::string& lang) {
  std::lock_guard lock(mutex_);
  return voices_.count(lang) > 0;
}

void FakeVoices::get(const std::string& lang) {
  std::lock_guard lock(mutex_);
  // Every ask is recorded, including those that throw for a missing voice.
  asked_.push_back(lang);
  if (!voices_.count(lang)) throw std::runtime_error("no " + lang + " voice");
}

void FakeVoices::set_voice(const std::string& lang, bool has) {
  std::lock_guard lock(mutex_);
  if (has) {
    voices_.insert(lang);
  } else {
    voices_.erase(lang);
  }
}

std::vector<std::string> FakeVoices::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

std::string FakePackDownload::phase() {
  std::lock_guard lock(mutex_);
  return phase_;
}

Json FakePackDownload::state() {
  std::lock_guard lock(mutex_);
  return state_;
}

void FakePackDownload::start() {
  std::lock_guard lock(mutex_);
  ++starts_;
}

void FakePackDownload::set(std::string phase, Json state) {
  std::lock_guard lock(mutex_);
  phase_ = std::move(phase);
  state_ = std::move(state);
}

int FakePackDownload::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

std::shared_ptr<GpuPackDownload> FakePack::fetch(const std::filesystem::path&, GpuPackCallbacks callbacks) {
  // The path is ignored; the callbacks are stored on the one shared download, so a test can invoke
  // them itself.
  download->callbacks = std::move(callbacks);
  return download;
}

Json FakeUpdater::state() {
  // A broken updater throws; settings_state logs this through optional_part and sends `update` as
  // null.
  if (broken) throw std::runtime_error("update state unreadable");
  return {{"phase", "idle"}, {"available", ""}};
}

std::vector<Json> BusRecorder::drain() {
  std::vector<Json> events;
  while (auto event = client_->get(std::chrono::milliseconds(0))) events.push_back(**event);
  return events;
}

std::vector<std::string> BusRecorder::types(const std::vector<Json>& events) {
  std::vector<std::string> result;
  for (const auto& e : events) result.push_back(e.value("type", ""));
  return result;
}

std::vector<std::string> BusRecorder::notes(const std::vector<Json>& events) {
  std::vector<std::string> result;
  for (const auto& e : events) {
    if (e.value("type", "") == "note") result.push_back(e.value("text", ""));
  }
  return result;
}

EngineRig::EngineRig() {
  services.clock = clock;
  services.voices = voices;
  // Copied into locals so that the lambdas capture the shared pointers by value instead of `this`.
  auto seen = this->seen;
  auto builds = this->builds;
  auto gpus = this->gpus;
  services.save_settings = [seen](const Json& s) {
    std::lock_guard lock(seen->mutex);
    seen->saved.push_back(s);
    return std::string();
  };
  services.make_ear = [builds](const std::string& level, const Hardware& hw) { return builds->build(level, hw); };
  // Reads the same `cached` list as the hardware's runtimes below, so a model that
  // download_whisper records shows as cached to both.
  services.whisper_cached = [seen](const std::string& model) {
    std::lock_guard lock(seen->mutex);
    return std::find(seen->cached.begin(), seen->cached.end(), model) != seen->cached.end();
  };
  services.download_whisper = [seen](const std::string& model) {
    std::lock_guard lock(seen->mutex);
    seen->downloads.push_back(model);
    // "large-v3" is recorded as asked and then fails with "hub unreachable", never becoming
    // cached; any other model becomes cached.
    if (model == "large-v3") throw std::runtime_error("hub unreachable");
    seen->cached.push_back(model);
  };
  services.make_hardware = [seen](const Device& dev) {
    EngineRuntimes runtimes;
    runtimes.whisper = true;
    runtimes.parakeet = true;
    runtimes.whisper_cached = [seen](const std::string& model) {
      std::lock_guard lock(seen->mutex);
      return std::find(seen->cached.begin(), seen->cached.end(), model) != seen->cached.end();
    };
    return Hardware(dev, 64.0, runtimes);
  };
  services.pick_device = [](const std::string& choice, const std::vector<Device>& cards) {
    return vorlang::pick_device(choice, cards, "");
  };
  services.list_gpus = [seen, gpus] {
    std::lock_guard lock(seen->mutex);
    // Counting listings lets a test move the SettableClock past the five seconds that
    // Listener::cards keeps a listing, and see the count rise.
    ++seen->gpu_listings;
    return *gpus;
  };
  services.make_speakers = [seen](const Json& list) {
    {
      std::lock_guard lock(seen->mutex);
      seen->speakers.push_back(list);
    }
    // The fake speakers are made with a null extractor, so no voice model is opened.
    return std::make_shared<Speakers>(recognition::speaker_configs(list), nullptr);
  };
  services.move_translator = [](Translator& tr, const Device& dev) {
    if (auto* fake = dynamic_cast<FakeTranslator*>(&tr)) fake->moved_to(dev);
  };
  services.make_output = [seen](const OutputSpec& spec) {
    auto out = std::make_shared<FakeOutput>(spec);
    std::lock_guard lock(seen->mutex);
    // Every output made is kept in `seen`, so a test can look at the specs it got and whether it
    // was closed.
    seen->outputs.push_back(out);
    return out;
  };
  services.no_voice_hint = [](const std::string& name) { return "Add a " + name + " voice."; };
  services.prefetch = false;
}

std::unique_ptr<Listener> EngineRig::make(const Json& settings) {
  return std::make_unique<Listener>(bus, std::make_shared<Glossary>(), "/rec", settings, services, live);
}

std::shared_ptr<Ear> EngineRig::ear(const std::string& label, Device dev) {
  return std::make_shared<FakeEar>(label, std::move(dev));
}

HardwarePtr EngineRig::hw(const Device& dev) const { return std::make_shared<const Hardware>(services.make_hardware(dev)); }

Device EngineRig::card(const std::string& bus, const std::string& name, double total, double free) {
  Device d;
  // The index is always 0; tests tell cards apart by `bus`.
  d.index = 0;
  d.name = name;
  d.bus = bus;
  d.total = total;
  d.free = free;
  return d;
}

}  // namespace vorlang::testing
