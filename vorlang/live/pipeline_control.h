// The requests that reach the live pipeline's main loop from outside its threads: stop the
// program, and rebuild the inputs after a layout change. Each is a flag the pipeline's threads
// look at; setting one never waits. (A call the page asks for is CallKeeper's.)
//
//   PipelineControl control;
//   control.request_rebuild();                 // the layout changed
//   if (control.take_rebuild(0.5)) reopen();   // the main loop
//   control.request_stop();                    // the program ends; loops see stop_requested()
//
// Thread rules: every function may be called from any thread.
#pragma once

#include "support/sync.h"

namespace vorlang::live {

class PipelineControl {
 public:
  void request_stop() { stop_.set(); }
  bool stop_requested() const { return stop_.is_set(); }

  void request_rebuild() { rebuild_.set(); }
  // True when a rebuild was asked for, waiting at most `seconds`; the request is then taken.
  bool take_rebuild(double seconds);

 private:
  support::Event stop_;
  support::Event rebuild_;
};

}  // namespace vorlang::live
