/*
 * Installs one translation pair in steps. It first finishes any interrupted swap and stops if the
 * pair is already complete. Otherwise it downloads the archive into a temporary folder and unpacks
 * it there. It then converts the archive into a staging folder beside the destination, adds the
 * SentencePiece models and commits.
 */
#include "fetchery/opus.h"

#include <iostream>

#include "fetchery/catalogue.h"
#include "fetchery/fetch.h"
#include "fetchery/in_place.h"
#include "support/files.h"
#include "support/install/extract.h"
#include "support/install/staging.h"

namespace fetchery {
namespace fs = std::filesystem;

void opus(const std::string& pair, const std::string& url) { opus(program_context(), pair, url); }

void opus(const Context& context, const std::string& pair, const std::string& url) {
  const Settings& current = context.settings;
  fs::path out = current.models / pair;
  support::recover_installs(current.models);  // a swap a kill interrupted may hold the pair
  const InPlace installed = pair_in_place(out);
  if (installed.complete) {
    std::cout << pair << ": present" << std::endl;
    return;
  }
  if (!installed.stranger.empty())
    std::cout << pair << ": " << installed.stranger << "; installing it again" << std::endl;
  const OpusConverter& convert = context.converter;
  // Checked before any download, so a build without a converter fails without network traffic.
  if (!convert) throw ConverterUnavailable("the OPUS-MT converter is not available");
  std::cout << pair << ": fetching + converting" << std::endl;
  support::create_private_folders(current.models);

  support::TempFolder work("fetchery-opus-");
  fs::path archive = work.path() / (pair + ".zip");
  fetch(current, url, archive);
  fs::path src = work.path() / "src";
  support::extract_sanitized(archive, support::ArchiveFormat::Zip, src);

  support::StagingFolder staged(out);
  convert(src, staged.path());
  // The SentencePiece models are taken straight from the unpacked archive, not from the
  // converter's output.
  for (const char* name : {"source.spm", "target.spm"}) {
    support::copy_file_private(src / name, staged.path() / name);
  }
  staged.commit({"model.bin", "source.spm", "target.spm"});
}

}  // namespace fetchery
