// The requests that reach the live pipeline from outside its threads: stop the program, rebuild
// the inputs after a layout change, and start a call while none runs. Each is a flag the
// pipeline's threads look at; setting one never waits.
//
//   PipelineControl control;
//   control.request_call();                    // the page asks for a call
//   if (control.take_call_request()) start();  // an audio loop, at its next block
//   control.request_stop();                    // the program ends; loops see stop_requested()
//
// Thread rules: every function may be called from any thread. The call request is taken under
// a lock of its own, so that exactly one audio loop takes it; that lock is a leaf (see the
// lock order in lock_order.h).
#pragma once


#include "support/sync.h"
#include "vorlang/live/lock_order.h"

namespace vorlang::live {

class PipelineControl {
 public:
  void request_stop() { stop_.set(); }
  bool stop_requested() const { return stop_.is_set(); }

  void request_rebuild() { rebuild_.set(); }
  // True when a rebuild was asked for, waiting at most `seconds`; the request is then taken.
  bool take_rebuild(double seconds);

  void request_call() { start_now_.set(); }
  // Withdraws a call request no loop has taken yet.
  void withdraw_call_request() { start_now_.clear(); }
  // True for exactly one caller per request.
  bool take_call_request();

 private:
  support::Event stop_;
  support::Event rebuild_;
  support::RankedMutex start_now_lock_{lock_order::leaf, "PipelineControl call request"};
  support::Event start_now_;
};

}  // namespace vorlang::live
