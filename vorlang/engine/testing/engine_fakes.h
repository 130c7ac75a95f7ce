// Fakes for building a Listener in tests: scripted recogniser builds, translators, outputs,
// voices, the GPU support pack, the update component, a settable clock and a bus recorder.
//
//   EngineRig rig;                        // services wired to the fakes below
//   auto engine = rig.make({{"languages", {"en", "es"}}});
//   engine->attach(rig.ear("Parakeet v3 (CPU)"), {{"local", rig.local}}, rig.hw(CPU), "parakeet");
//   engine->wait_idle();
//   EXPECT_EQ(BusRecorder::types(rig.recorder.drain()), (std::vector<std::string>{"settings", "status"}));
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vorlang/engine/listener.h"

namespace vorlang::testing {

class SettableClock : public support::Clock {
 public:
  double now() override;
  void sleep(double seconds) override;
  void set(double now);

 private:
  std::mutex mutex_;
  double now_ = 1000.0;
};

class FakeEar : public Ear {
 public:
  FakeEar(std::string label, Device dev) : label_(std::move(label)), dev_(std::move(dev)) {}
  std::string label() const override { return label_; }
  bool partials() const override { return false; }
  bool on_gpu() const override { return !dev_.is_cpu(); }
  Device dev() const override { return dev_; }
  recognition::Heard transcribe(recognition::Pcm16, const std::optional<std::string>&,
                                const std::optional<std::string>&, std::span<const std::string>) const override {
    return {};
  }
  recognition::Heard quick(recognition::Pcm16, const std::optional<std::string>&,
                           std::span<const std::string>) const override {
    return {};
  }

 private:
  std::string label_;
  Device dev_;
};

// Recogniser builds that wait for the test: each build blocks until released, then succeeds
// or throws as the test decided.
class ScriptedBuilds {
 public:
  std::shared_ptr<Ear> build(const std::string& level, const Hardware& hw);
  // Lets build number `n` (from 0) finish; `error` empty: it succeeds.
  void release(std::size_t n, const std::string& error = "");
  // Waits until `n` builds have started.
  void wait_started(std::size_t n);
  std::vector<std::string> started() const;  // "level@device"
  void release_all_automatically();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> started_;
  std::map<std::size_t, std::string> released_;  // build number -> error ("" for success)
  bool automatic_ = false;
};

class FakeTranslator : public Translator {
 public:
  explicit FakeTranslator(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  bool can(const std::string& src, const std::string& tgt) const override;
  bool ready(const std::string& src, const std::string& tgt) const override;
  void fetch(const std::string& src, const std::string& tgt) override;
  Translation translate(const std::string& text, const std::string&, const std::string&,
                        const std::vector<std::string>&) override {
    return {text, {}};
  }
  ReplyDraft reply(const std::string&, const std::vector<std::string>&, const std::string&,
                   const std::string&) override {
    return {};
  }

  // Script: pairs that are installed, pairs that cannot be made, fetches that fail, and a gate.
  void set_ready(const std::string& src, const std::string& tgt);
  void set_cannot(const std::string& src, const std::string& tgt);
  void fail_fetch(const std::string& message) { std::lock_guard lock(mutex_); fetch_error_ = message; }
  void hold_fetches();  // fetches wait until let_fetches_go
  void let_fetches_go();
  void wait_fetching(std::size_t n);  // until n fetches have begun
  std::vector<std::string> fetched() const;
  std::vector<std::string> devices() const;  // every device it was moved to
  void moved_to(const Device& dev);
  std::vector<std::string> asked_ready() const;  // every ready() question, in order
  std::atomic<bool> always_ready{false};
  // Runs inside fetch (as the model setup would, on the downloading thread), before it ends.
  std::function<void(const std::string& pair)> during_fetch;

 private:
  std::string label_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> ready_;
  std::set<std::string> cannot_;
  std::string fetch_error_;
  bool held_ = false;
  std::vector<std::string> fetched_;
  std::vector<std::string> devices_;
  mutable std::vector<std::string> asked_ready_;
};

class FakeOutput : public SpokenOutput {
 public:
  explicit FakeOutput(OutputSpec spec) : spec(std::move(spec)) {}
  std::string device() const override { return spec.device; }
  std::string lang() const override { return spec.lang; }
  bool audible() const override { return spec.audible; }
  void say(const std::string&) override {}
  bool playing_at(double) const override { return false; }
  void close() override { closed = true; }
  const OutputSpec spec;
  std::atomic<bool> closed{false};
};

class FakeVoices : public VoiceLookup {
 public:
  bool available(const std::string& lang) override;
  void get(const std::string& lang) override;
  void set_voice(const std::string& lang, bool has);
  std::vector<std::string> asked() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> voices_{"en", "es"};
  std::vector<std::string> asked_;
};

class FakePackDownload : public GpuPackDownload {
 public:
  std::string phase() override;
  support::Json state() override;
  void start() override;
  void set(std::string phase, support::Json state);
  int starts() const;
  GpuPackCallbacks callbacks;

 private:
  mutable std::mutex mutex_;
  std::string phase_ = "idle";
  support::Json state_ = {{"phase", "idle"}};
  int starts_ = 0;
};

class FakePack : public GpuPackComponent {
 public:
  std::shared_ptr<GpuPackDownload> fetch(const std::filesystem::path& models, GpuPackCallbacks callbacks) override;
  std::string driver_url() override { return "https://driver.example/"; }
  double size(const std::filesystem::path&) override { return 3 * 1048576.0; }
  bool activate(const std::filesystem::path&) override { return activates; }
  void note_license(const std::filesystem::path&, const std::filesystem::path&) override { ++licenses; }
  std::shared_ptr<FakePackDownload> download = std::make_shared<FakePackDownload>();
  std::atomic<bool> activates{true};
  std::atomic<int> licenses{0};
};

class FakeUpdater : public UpdateComponent {
 public:
  std::string version() override { return "1.2.3"; }
  void start() override {}
  support::Json state() override;
  void set_later(bool) override {}
  void check_now() override {}
  std::string phase() override { return "idle"; }
  std::string available() override { return ""; }
  bool full() override { return false; }
  std::atomic<bool> broken{false};
};

// Every event the bus carried, in order.
class BusRecorder {
 public:
  explicit BusRecorder(Bus& bus) : client_(bus.subscribe("", false)) {}
  // Takes what has arrived so far.
  std::vector<support::Json> drain();
  static std::vector<std::string> types(const std::vector<support::Json>& events);
  static std::vector<std::string> notes(const std::vector<support::Json>& events);

 private:
  BusClientPtr client_;
};

struct EngineRig {
  EngineRig();
  // A new engine built on the rig's services, with `settings` (partial) applied.
  std::unique_ptr<Listener> make(const support::Json& settings = support::Json::object());
  std::shared_ptr<Ear> ear(const std::string& label, Device dev = CPU);
  HardwarePtr hw(const Device& dev) const;
  static Device card(const std::string& bus, const std::string& name = "NVIDIA GeForce RTX 4090", double total = 24.0,
                     double free = 20.0);

  std::shared_ptr<Bus> bus = std::make_shared<Bus>();
  BusRecorder recorder{*bus};
  std::shared_ptr<SettableClock> clock = std::make_shared<SettableClock>();
  std::shared_ptr<ScriptedBuilds> builds = std::make_shared<ScriptedBuilds>();
  std::shared_ptr<FakeTranslator> local = std::make_shared<FakeTranslator>("OPUS-MT (local)");
  std::shared_ptr<FakeTranslator> claude = std::make_shared<FakeTranslator>("claude-test");
  std::shared_ptr<FakeVoices> voices = std::make_shared<FakeVoices>();
  std::shared_ptr<FakePack> gpu_pack = std::make_shared<FakePack>();
  std::shared_ptr<StandaloneLive> live = std::make_shared<StandaloneLive>();

  // What the services saw.
  struct Seen {
    std::mutex mutex;
    std::vector<std::shared_ptr<FakeOutput>> outputs;
    std::vector<support::Json> speakers;
    std::vector<support::Json> saved;
    std::vector<std::string> cached;
    std::vector<std::string> downloads;
    int gpu_listings = 0;
    int nvidia_listings = 0;
  };
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  std::shared_ptr<std::vector<Device>> gpus = std::make_shared<std::vector<Device>>();
  EngineServices services;
};

}  // namespace vorlang::testing
