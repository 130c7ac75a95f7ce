#include "vorlang/app/glossary_paths.h"

#include <algorithm>

namespace vorlang {
namespace fs = std::filesystem;

std::vector<fs::path> glossary_paths(const fs::path& here) {
  std::vector<fs::path> extra;
  std::error_code ec;
  for (fs::directory_iterator it(here, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() > 13 && name.rfind("glossary-", 0) == 0 && name.substr(name.size() - 4) == ".tsv") {
      extra.push_back(it->path());
    }
  }
  std::sort(extra.begin(), extra.end());
  extra.insert(extra.begin(), here / "glossary.tsv");
  return extra;
}

}  // namespace vorlang
