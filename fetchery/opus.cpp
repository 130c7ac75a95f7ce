#include "fetchery/opus.h"

#include <iostream>
#include <mutex>

#include "fetchery/catalogue.h"
#include "support/install/extract.h"
#include "fetchery/fetch.h"
#include "support/install/staging.h"

namespace fetchery {
namespace fs = std::filesystem;

namespace {

std::mutex& converter_mutex() {
  static std::mutex mutex;
  return mutex;
}

OpusConverter& converter_slot() {
  static OpusConverter converter = built_in_opus_converter();
  return converter;
}

}  // namespace

void set_opus_converter(OpusConverter converter) {
  std::lock_guard lock(converter_mutex());
  converter_slot() = std::move(converter);
}

OpusConverter opus_converter() {
  std::lock_guard lock(converter_mutex());
  return converter_slot();
}

void opus(const std::string& pair, const std::string& url) {
  Settings current = settings();
  fs::path out = current.models / pair;
  if (fs::exists(out / "model.bin")) {
    std::cout << pair << ": present" << std::endl;
    return;
  }
  OpusConverter convert = opus_converter();
  if (!convert) throw ConverterUnavailable("the OPUS-MT converter is not available");
  std::cout << pair << ": fetching + converting" << std::endl;
  fs::create_directories(current.models);

  support::TempFolder work("fetchery-opus-");
  fs::path archive = work.path() / (pair + ".zip");
  fetch(url, archive);
  fs::path src = work.path() / "src";
  support::extract_sanitized(archive, support::ArchiveFormat::Zip, src);

  support::StagingFolder staged(out);
  convert(src, staged.path());
  for (const char* name : {"source.spm", "target.spm"}) {
    fs::copy_file(src / name, staged.path() / name, fs::copy_options::overwrite_existing);
  }
  staged.commit({"model.bin", "source.spm", "target.spm"});
}

}  // namespace fetchery
