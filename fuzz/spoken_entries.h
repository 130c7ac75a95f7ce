// The texts of a transcript's spoken entries, found with the configuration's entry pattern. Kept
// in its own file because the configuration's values and the recordings' constants both name the
// transcript's closing mark.
//
//   auto texts = fuzz::spoken_entries("[00:00:01] Me (EN): Hello\n");  // {"Hello"}
#pragma once

#include <string>
#include <vector>

namespace fuzz {

std::vector<std::string> spoken_entries(const std::string& transcript);

}  // namespace fuzz
