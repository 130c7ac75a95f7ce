/*
 * Lists a folder's glossary files and builds the update component's three callbacks from the bus
 * and caller-given functions.
 */
#include "vorlang/app/start_pieces.h"

#include <algorithm>

namespace vorlang {
namespace fs = std::filesystem;

std::vector<fs::path> glossary_paths(const fs::path& here) {
  std::vector<fs::path> extra;
  std::error_code ec;
  // An error from opening or advancing the listing ends the scan, keeping only the names already
  // collected.
  for (fs::directory_iterator it(here, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // More than 13 characters leaves at least one between "glossary-" (9) and ".tsv" (4), so
    // "glossary-.tsv" itself is skipped.
    if (name.size() > 13 && name.rfind("glossary-", 0) == 0 && name.substr(name.size() - 4) == ".tsv") {
      extra.push_back(it->path());
    }
  }
  std::sort(extra.begin(), extra.end());
  // Inserted after the sort so "glossary.tsv" always comes first, whether it exists or not.
  extra.insert(extra.begin(), here / "glossary.tsv");
  return extra;
}

UpdateCallbacks update_callbacks(Bus& bus, std::function<support::Json()> settings, std::function<bool()> call_running,
                                 std::function<support::Json()> state) {
  UpdateCallbacks callbacks;
  callbacks.enabled = [settings] {
    support::Json current = settings();
    auto it = current.find("updates");
    // A missing or non-string "updates" counts as enabled; only the exact string "off" turns
    // updates off.
    return it == current.end() || !it->is_string() || it->get<std::string>() != "off";
  };
  // `bus` is captured by reference, so it must outlive the callbacks.
  callbacks.on_change = [&bus, state] { bus.send(support::Json{{"type", "update"}, {"update", state()}}); };
  callbacks.busy = std::move(call_running);
  return callbacks;
}

}  // namespace vorlang
