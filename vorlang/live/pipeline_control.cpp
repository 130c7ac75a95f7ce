#include "vorlang/live/pipeline_control.h"

namespace vorlang::live {

bool PipelineControl::take_rebuild(double seconds) {
  if (!rebuild_.wait(seconds)) return false;
  rebuild_.clear();
  return true;
}

bool PipelineControl::take_call_request() {
  std::lock_guard lock(start_now_lock_);
  if (!start_now_.is_set()) return false;
  start_now_.clear();
  return true;
}

}  // namespace vorlang::live
