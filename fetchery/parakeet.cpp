#include "fetchery/parakeet.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "fetchery/catalogue.h"
#include "fetchery/fetch.h"
#include "fetchery/in_place.h"
#include "support/install/archive_reader.h"
#include "support/install/extract.h"
#include "support/install/staging.h"

namespace fetchery {
namespace fs = std::filesystem;

void parakeet() { parakeet(program_context()); }

void parakeet(const Context& context) {
  const Settings& current = context.settings;
  fs::path folder = current.models / "parakeet";
  support::recover_installs(current.models);  // a swap a kill interrupted may hold the model
  std::vector<std::string> wanted(PARAKEET_FILES.begin(), PARAKEET_FILES.end());
  const InPlace installed = files_in_place(folder, wanted);
  if (installed.complete) {
    std::cout << "parakeet: present" << std::endl;
    return;
  }
  // The install replaces the whole folder, whatever else stands at a name in it.
  if (!installed.stranger.empty()) std::cout << "parakeet: " << installed.stranger << std::endl;
  std::cout << "parakeet: fetching" << std::endl;

  support::TempFolder work("fetchery-parakeet-");
  fs::path archive = work.path() / "parakeet.tar.bz2";
  fetch(current, current.parakeet_url(), archive);

  // Only the four wanted files are read out, each under its base name: whatever a member's
  // path says, nothing lands anywhere but the staging folder.
  support::StagingFolder staged(folder);
  support::ArchiveReader reader(archive, support::ArchiveFormat::TarBzip2);
  while (reader.next()) {
    if (reader.kind() != support::MemberKind::File) continue;
    std::string name = support::base_name(reader.name());
    if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) reader.copy_to(staged.path() / name);
  }
  staged.commit(wanted);
}

}  // namespace fetchery
