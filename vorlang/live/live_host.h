// The narrow view of the engine that the live pipeline works through: settings and their
// derived values, the recogniser and translator in use, the bus, the outputs and the engine's
// status and call events. The engine implements it (ListenerHost, vorlang/engine/engine_link.h);
// tests implement it with fakes (FakeHost, vorlang/live/testing/fake_host.h).
//
//   live::ListenerHost host(engine, link);
//   live::LivePipeline pipeline(host, link.pipeline);
//   pipeline.run();                            // the engine's main loop: blocks until a stop
//
// (The lines above are compiled with the build: vorlang/engine/tests/usage_lines.cpp.)
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/json.h"
#include "vorlang/audio/audio_source.h"
#include "vorlang/config/bus.h"
#include "vorlang/config/line.h"
#include "vorlang/live/input_layout.h"
#include "vorlang/output/spoken_output.h"
#include "vorlang/recognition/cloud_ear.h"
#include "vorlang/recognition/ear.h"
#include "vorlang/recognition/speakers.h"
#include "vorlang/recordings/call.h"
#include "vorlang/translation/term.h"
#include "vorlang/translation/translator.h"

namespace vorlang::live {

// The cloud recogniser's one request: a phrase and the recent lines.
using CloudHear = std::function<recognition::HearAnswer(recognition::Pcm16, const std::vector<std::string>&)>;

class LiveHost {
 public:
  virtual ~LiveHost() = default;

  // The cleaned settings as they stand (a copy).
  virtual support::Json settings() = 0;
  virtual std::vector<std::string> names() = 0;
  virtual std::vector<std::string> langs() = 0;
  virtual std::string target_for(const std::string& src) = 0;
  // The recogniser's label, " + ", the translator's label or "no translator".
  virtual std::string label() = 0;
  virtual std::filesystem::path outdir() = 0;
  // "starting", "ready" or "error"; phrases are cut only when "ready".
  virtual std::string phase() = 0;
  virtual bool paused() = 0;

  // The local recogniser in use; null when none is attached or the cloud one is in use.
  virtual std::shared_ptr<recognition::Ear> ear() = 0;
  // The cloud recogniser's request when it is the one in use; else empty.
  virtual CloudHear cloud_ear() = 0;
  // The selected translator, or null.
  virtual std::shared_ptr<Translator> translator() = 0;
  // The local translator runs on the worker; any other on the translation pool.
  virtual bool runs_inline(const Translator& translator) = 0;
  virtual std::vector<Term> glossary_find(const std::string& text) = 0;
  // Starts at most one background fetch per pair.
  virtual void fetch_async(const std::shared_ptr<Translator>& translator, const std::string& src,
                           const std::string& tgt) = 0;
  // Keeps a line whose translation model is being fetched; the engine hands it back to
  // LineDelivery::translate once the model has arrived.
  virtual void park(const LinePtr& line, const std::shared_ptr<Call>& call) = 0;
  // A new speaker identification for a call.
  virtual std::shared_ptr<recognition::Speakers> make_speakers() = 0;

  virtual Bus& bus() = 0;
  virtual std::vector<std::shared_ptr<SpokenOutput>> outputs() = 0;
  // A computer-audio capture hears this output device.
  virtual bool rendered_wanted(const std::string& device) = 0;
  // A new unopened source for one planned input (a test file in test mode).
  virtual std::shared_ptr<AudioSource> make_source(const InputPlan& plan) = 0;
  // Computer audio can be used: test files were given or the platform offers it.
  virtual bool computer_audio_usable() = 0;

  virtual void send_status() = 0;
  virtual void send_settings() = 0;
  // The "call" event's fields.
  virtual support::Json call_state() = 0;
};

}  // namespace vorlang::live
