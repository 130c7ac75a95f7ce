/*
 * Adapts the engine object and the live pipeline to each other. ListenerHost answers the
 * pipeline's host queries by forwarding each one to an engine part (settings, models, state,
 * languages, events) or to the link options. PipelineView answers the engine's live-view queries
 * by reading the pipeline's parts. link_pipeline builds both, installs the view in the engine
 * state, and routes the engine's translation job to the pipeline's delivery. The engine state
 * keeps the view, and the view keeps the host and the pipeline alive.
 */
#include "vorlang/engine/engine_link.h"

#include "vorlang/audio/computer_audio.h"
#include "vorlang/audio/fake_computer_audio.h"
#include "vorlang/audio/file_source.h"
#include "vorlang/audio/mic_source.h"
#include "vorlang/live/input_layout.h"
#include "vorlang/output/echo_score.h"
#include "vorlang/translation/local_mt.h"

namespace vorlang::live {

// Turns each recent far-end entry into a (time, 16 kHz block) pair, one per entry in the same
// order, so heard_in can score the phrase against what the computer played.
double output_heard_in(std::span<const int16_t> phrase, double start, const std::vector<RecentEntry>& far) {
  std::vector<std::pair<double, Block>> pairs;
  pairs.reserve(far.size());
  for (const RecentEntry& e : far) pairs.emplace_back(e.time, e.block16k);
  return heard_in(phrase, start, pairs);
}

ListenerHost::ListenerHost(Listener& engine, LinkOptions options) : engine_(engine), options_(std::move(options)) {}

support::Json ListenerHost::settings() { return *engine_.settings().current(); }
std::vector<std::string> ListenerHost::names() { return engine_.settings().names(); }
std::vector<std::string> ListenerHost::langs() { return engine_.settings().langs(); }
std::string ListenerHost::target_for(const std::string& src) { return engine_.settings().target_for(src); }
std::string ListenerHost::label() { return engine_.models().label(); }
std::filesystem::path ListenerHost::outdir() { return engine_.outdir; }
std::string ListenerHost::phase() { return engine_.state().phase(); }
bool ListenerHost::paused() { return engine_.state().paused(); }

// A cloud recogniser is never handed out as a local ear: this returns null when the current ear is
// a CloudEar, and cloud_ear covers that case instead, so at most one of the two yields a
// recogniser.
std::shared_ptr<recognition::Ear> ListenerHost::ear() {
  auto ear = engine_.models().model().ear;
  return std::dynamic_pointer_cast<recognition::CloudEar>(ear) ? nullptr : ear;
}

// Returns an empty CloudHear when the current ear is not a CloudEar, including when there is no
// ear at all.
CloudHear ListenerHost::cloud_ear() {
  auto cloud = std::dynamic_pointer_cast<recognition::CloudEar>(engine_.models().model().ear);
  if (!cloud) return {};
  // The recogniser stays alive for the request even if a switch replaces it meanwhile.
  return [cloud](recognition::Pcm16 audio, const std::vector<std::string>& context) {
    return cloud->hear(audio, context);
  };
}

std::shared_ptr<Translator> ListenerHost::translator() { return engine_.models().translator(); }

// Only LocalMT translators count as running inline; every other translator type returns false.
bool ListenerHost::runs_inline(const Translator& translator) {
  return dynamic_cast<const LocalMT*>(&translator) != nullptr;
}

// With no glossary loaded, no terms are found for any text.
std::vector<Term> ListenerHost::glossary_find(const std::string& text) {
  return engine_.glossary ? engine_.glossary->find(text) : std::vector<Term>{};
}

void ListenerHost::fetch_async(const std::shared_ptr<Translator>& translator, const std::string& src,
                               const std::string& tgt) {
  engine_.languages().fetch_async(translator, src, tgt);
}

void ListenerHost::park(const LinePtr& line, const std::shared_ptr<Call>& call) {
  engine_.languages().park(line, call);
}

std::shared_ptr<recognition::Speakers> ListenerHost::make_speakers() { return engine_.settings().afresh_speakers(); }

Bus& ListenerHost::bus() { return *engine_.bus; }

std::vector<std::shared_ptr<SpokenOutput>> ListenerHost::outputs() {
  // With no outputs function in the options, the pipeline gets an empty list and speaks through
  // nothing.
  return options_.outputs ? options_.outputs() : std::vector<std::shared_ptr<SpokenOutput>>{};
}

// False whenever the engine has no rendered-audio object, whatever the device.
bool ListenerHost::rendered_wanted(const std::string& device) {
  return engine_.rendered && engine_.rendered->wanted(device);
}

// Chooses a fake file by passing the device name and the number of fakes to fake_index;
// make_source calls this only when at least one fake is given.
std::string ListenerHost::fake(const std::string& device) const {
  return options_.fakes[fake_index(device, options_.fakes.size())].string();
}

// If any fake file is given, every input reads a file instead of a device: far inputs become
// FakeComputerAudio and all others become FileSource. Otherwise far inputs use ComputerAudio and
// the rest use MicSource. Both far kinds take the engine's rendered-audio object.
std::shared_ptr<AudioSource> ListenerHost::make_source(const InputPlan& plan) {
  const bool test = !options_.fakes.empty();
  if (plan.kind == InputPlan::Kind::far) {
    if (test) return std::make_shared<FakeComputerAudio>(fake(plan.device), *engine_.rendered);
    return std::make_shared<ComputerAudio>(plan.device, *engine_.rendered);
  }
  if (test) return std::make_shared<FileSource>(fake(plan.device));
  return std::make_shared<MicSource>(plan.device);
}

// Always true in test mode; otherwise true only when the services provide the computer_offered
// check and it returns true.
bool ListenerHost::computer_audio_usable() {
  return !options_.fakes.empty() || (engine_.services.computer_offered && engine_.services.computer_offered());
}

void ListenerHost::send_status() { engine_.events().send_status(); }
void ListenerHost::send_settings() { engine_.events().send_settings(); }
support::Json ListenerHost::call_state() { return engine_.events().call_event(); }

namespace {

// The pipeline as the engine's live view; holds the host the pipeline works through.
class PipelineView : public LiveView {
 public:
  PipelineView(std::shared_ptr<ListenerHost> host, std::shared_ptr<LivePipeline> pipeline)
      : host_(std::move(host)), pipeline_(std::move(pipeline)) {}
  std::vector<std::shared_ptr<Input>> inputs() const override { return pipeline_->inputs().current(); }
  std::shared_ptr<Call> call() const override { return pipeline_->calls().current(); }
  bool call_waiting() const override { return pipeline_->calls().waiting(); }
  std::size_t behind() const override { return pipeline_->worker().behind(); }
  std::vector<double> lags() const override { return pipeline_->delivery().lags(); }
  void clear_lags() override { pipeline_->delivery().clear_lags(); }
  std::vector<LineData> lines() const override { return pipeline_->lines().views(); }
  std::optional<std::filesystem::path> source_file() const override { return pipeline_->calls().source_file(); }
  void request_rebuild() override { pipeline_->control().request_rebuild(); }
  // The engine keeps the parked lines and hands them to the translation job itself.
  void retry_waiting() override {}

 private:
  std::shared_ptr<ListenerHost> host_;
  std::shared_ptr<LivePipeline> pipeline_;
};

}  // namespace

std::shared_ptr<LivePipeline> link_pipeline(Listener& engine, LinkOptions options) {
  // The options are copied here because they are moved into the host two lines below; reading
  // options.pipeline after that move would see moved-from values.
  PipelineOptions pipeline_options = options.pipeline;
  if (!pipeline_options.heard_in) pipeline_options.heard_in = output_heard_in;
  // The pipeline receives the host by reference. The view made next holds the host's shared
  // pointer, so the host lives as long as the engine state keeps that view.
  auto host = std::make_shared<ListenerHost>(engine, std::move(options));
  auto pipeline = std::make_shared<LivePipeline>(*host, std::move(pipeline_options));
  engine.state().set_live(std::make_shared<PipelineView>(host, pipeline));
  // The job holds only a weak pointer, so it never keeps the pipeline alive; once the pipeline is
  // gone, lines handed to the job are dropped without being translated.
  std::weak_ptr<LivePipeline> weak = pipeline;
  engine.languages().set_translate_job([weak](LinePtr line, int version, TranslatorPtr tr,
                                              std::vector<std::string> context, std::shared_ptr<Call> call) {
    if (auto p = weak.lock()) p->delivery().translate(line, version, tr, context, call);
  });
  return pipeline;
}

}  // namespace vorlang::live
