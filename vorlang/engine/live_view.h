// What the engine reads of the live call pipeline, and the one request it makes of it. The
// pipeline owns the inputs, the running call, the line table, the work queue and the display
// delays; the engine's events and settings application see them only through this view.
// StandaloneLive is the view before a pipeline exists (and in tests): state set by hand.
//
//   auto live = std::make_shared<StandaloneLive>();
//   Listener engine(bus, glossary, outdir, settings, services, live);
//   live->set_call(call);                      // the "call" event now shows it
//   engine.state().set_live(pipeline_view);    // start-up, once the pipeline is made
//
// (The lines above are compiled with the build: vorlang/engine/tests/usage_lines.cpp.)
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "support/sync.h"
#include "vorlang/audio/input.h"
#include "vorlang/config/line.h"
#include "vorlang/live/lock_order.h"
#include "vorlang/recordings/call.h"

namespace vorlang {

class LiveView {
 public:
  virtual ~LiveView() = default;
  // The inputs of the running layout, in order.
  virtual std::vector<std::shared_ptr<Input>> inputs() const = 0;
  // The running call, or null.
  virtual std::shared_ptr<Call> call() const = 0;
  // True while a call the page asked for waits for audio to start it.
  virtual bool call_waiting() const = 0;
  // Work items waiting for the worker (the one being processed not counted).
  virtual std::size_t behind() const = 0;
  // The last (at most 12) display delays, oldest first.
  virtual std::vector<double> lags() const = 0;
  virtual void clear_lags() = 0;
  // A consistent copy of the current call's lines.
  virtual std::vector<LineData> lines() const = 0;
  // The recording being replayed, none outside replay mode.
  virtual std::optional<std::filesystem::path> source_file() const = 0;
  // The input layout changed: the main loop ends the call and reopens the inputs.
  virtual void request_rebuild() = 0;
  // A translation model download ended: lines the pipeline parked may go on.
  virtual void retry_waiting() = 0;
};

class StandaloneLive : public LiveView {
 public:
  std::vector<std::shared_ptr<Input>> inputs() const override;
  std::shared_ptr<Call> call() const override;
  bool call_waiting() const override;
  std::size_t behind() const override;
  std::vector<double> lags() const override;
  void clear_lags() override;
  std::vector<LineData> lines() const override;
  std::optional<std::filesystem::path> source_file() const override;
  void request_rebuild() override { rebuild.set(); }
  void retry_waiting() override {}

  void set_inputs(std::vector<std::shared_ptr<Input>> inputs);
  void set_call(std::shared_ptr<Call> call);
  void set_call_waiting(bool waiting);
  void set_behind(std::size_t n);
  void add_lag(double seconds);  // keeps the last 12
  void set_lines(std::vector<LineData> lines);
  void set_source_file(std::optional<std::filesystem::path> file);

  support::Event rebuild;

 private:
  mutable support::RankedMutex mutex_{lock_order::leaf, "StandaloneLive"};
  std::vector<std::shared_ptr<Input>> inputs_;
  std::shared_ptr<Call> call_;
  bool call_waiting_ = false;
  std::size_t behind_ = 0;
  std::deque<double> lags_;
  std::vector<LineData> lines_;
  std::optional<std::filesystem::path> source_file_;
};

}  // namespace vorlang
