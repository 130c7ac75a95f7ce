// Archive extraction: the input unpacked as a ZIP and as a bzip2-compressed tar, each into a
// fresh folder. A member that collides with an earlier one of the other kind (a file where a
// folder was, or the reverse) fails as a write error.
#include <system_error>

#include "support/install/extract.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto archive = fuzz::write_input(data, size, "input.archive");
  const auto folder = fuzz::scratch_dir() / "unpacked";
  for (auto format : {support::ArchiveFormat::Zip, support::ArchiveFormat::TarBzip2}) {
    try {
      support::extract_sanitized(archive, format, folder);
    } catch (const support::ArchiveError&) {
    } catch (const support::UnsafeArchive&) {
    } catch (const std::system_error&) {
    }
    std::filesystem::remove_all(folder);
  }
  return 0;
}
