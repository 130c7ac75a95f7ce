// Joins the live pipeline to the engine object: the engine becomes the pipeline's host, and
// the pipeline becomes the engine's live view (inputs, call, lines, backlog, delays) and the
// translation job for lines the engine parked while their model was fetched.
//
//   LinkOptions link;
//   link.fakes = args.fake_mics;                     // "--fake-mic" files, if any
//   auto pipeline = link_pipeline(engine, link);
//   pipeline->run(args.replay);                      // the engine's main loop; blocks
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vorlang/engine/listener.h"
#include "vorlang/live/live_host.h"
#include "vorlang/live/live_pipeline.h"
#include "vorlang/output/output.h"

namespace vorlang::live {

struct LinkOptions {
  PipelineOptions pipeline;
  // Test audio files standing in for the microphones and computer audio ("--fake-mic").
  std::vector<std::filesystem::path> fakes;
  // The engine's spoken outputs, which the pipeline speaks through; empty: none.
  std::function<std::vector<std::shared_ptr<SpokenOutput>>()> outputs;
};

// The output module's echo score, for the pipeline's echo test.
double output_heard_in(std::span<const int16_t> phrase, double start, const std::vector<RecentEntry>& far);

// The engine as the pipeline's host.
class ListenerHost : public LiveHost {
 public:
  ListenerHost(Listener& engine, LinkOptions options);

  support::Json settings() override;
  std::vector<std::string> names() override;
  std::vector<std::string> langs() override;
  std::string target_for(const std::string& src) override;
  std::string label() override;
  std::filesystem::path outdir() override;
  std::string phase() override;
  bool paused() override;
  std::shared_ptr<recognition::Ear> ear() override;
  CloudHear cloud_ear() override;
  std::shared_ptr<Translator> translator() override;
  bool runs_inline(const Translator& translator) override;
  std::vector<Term> glossary_find(const std::string& text) override;
  void fetch_async(const std::shared_ptr<Translator>& translator, const std::string& src,
                   const std::string& tgt) override;
  void park(const LinePtr& line, const std::shared_ptr<Call>& call) override;
  std::shared_ptr<recognition::Speakers> make_speakers() override;
  Bus& bus() override;
  std::vector<std::shared_ptr<SpokenOutput>> outputs() override;
  bool rendered_wanted(const std::string& device) override;
  std::shared_ptr<AudioSource> make_source(const InputPlan& plan) override;
  bool computer_audio_usable() override;
  void send_status() override;
  void send_settings() override;
  support::Json call_state() override;

 private:
  std::string fake(const std::string& device) const;

  Listener& engine_;
  LinkOptions options_;
};

// Makes the pipeline on `engine` (with the output module's echo score unless the options give
// one) and installs it as the engine's live view and translation
// job. The returned pipeline also holds the host; both live as long as the pipeline.
std::shared_ptr<LivePipeline> link_pipeline(Listener& engine, LinkOptions options = {});

}  // namespace vorlang::live
