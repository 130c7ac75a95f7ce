// The converter built into the program: the Marian converter when the build has it.
#include "fetchery/context.h"

#ifdef FETCHERY_HAS_MARIAN
#include "inference/marian/convert.h"
#endif

namespace fetchery {

OpusConverter built_in_opus_converter() {
#ifdef FETCHERY_HAS_MARIAN
  return [](const std::filesystem::path& archive_dir, const std::filesystem::path& out_dir) {
    inference::marian::convert_opus_mt(archive_dir, out_dir);
  };
#else
  return {};
#endif
}

}  // namespace fetchery
