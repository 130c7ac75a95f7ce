/*
 * Built on the first call, then the same object for the whole process.
 */
#include "fetchery/context.h"

namespace fetchery {

const Context& program_context() {
  static const Context context{default_settings(), built_in_opus_converter()};
  return context;
}

}  // namespace fetchery
