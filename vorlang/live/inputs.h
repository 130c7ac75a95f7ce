// The pipeline's current inputs: planned from the speaker list and the microphone and
// computer-audio settings, each run on a thread of its own, and all stopped together when the
// layout changes or the program ends.
//
//   InputSet inputs(host, cfg);
//   inputs.start([&](const std::shared_ptr<Input>& inp) { loops.serve(inp); });
//   for (const auto& inp : inputs.current()) show(inp->label());
//   inputs.stop();                              // each thread waited for up to join_timeout_s
//
// Thread rules: current() and install() may be called from any thread; start() and stop()
// from the one thread that runs the pipeline. The lock guards the list and each input's
// "loop done" flag; nothing else is called while it is held (see lock_order.h), and the loops are waited for without it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "support/sync.h"
#include "vorlang/audio/input.h"
#include "vorlang/live/live_config.h"
#include "vorlang/live/live_host.h"
#include "vorlang/live/lock_order.h"

namespace vorlang::live {

class InputSet {
 public:
  using Runner = std::function<void(const std::shared_ptr<Input>&)>;

  InputSet(LiveHost& host, const LiveConfig& cfg) : host_(host), cfg_(cfg) {}

  // New unopened inputs for the settings as they stand; not installed.
  std::vector<std::shared_ptr<Input>> build() const;
  std::vector<std::shared_ptr<Input>> current() const;
  // Installs inputs made elsewhere (a replay's one input, tests) as the current set.
  void install(std::vector<std::shared_ptr<Input>> inputs);
  // Builds and installs the inputs and runs `run` for each on a thread of its own.
  void start(const Runner& run);
  // Stops every input's thread and closes its source. A thread that does not end in time
  // keeps its input and source alive itself.
  void stop();

 private:
  LiveHost& host_;
  const LiveConfig cfg_;

  mutable support::RankedMutex lock_{lock_order::inputs, "InputSet"};
  std::vector<std::shared_ptr<Input>> inputs_;
  std::map<const Input*, std::shared_ptr<support::Event>> loop_done_;
};

}  // namespace vorlang::live
