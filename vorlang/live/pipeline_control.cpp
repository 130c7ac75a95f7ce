/*
 * Takes one pending rebuild request, clearing the flag only after the wait has seen it set.
 */
#include "vorlang/live/pipeline_control.h"

namespace vorlang::live {

bool PipelineControl::take_rebuild(double seconds) {
  if (!rebuild_.wait(seconds)) return false;
  rebuild_.clear();
  return true;
}

}  // namespace vorlang::live
