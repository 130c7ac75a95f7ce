// The launcher's own command line: what it keeps for itself and what it hands to the program.
//
//   auto args = launcher::read_arguments({"--after", "4711", "--port", "9000"});
//   // args.after == 4711, args.passed == {"--port", "9000"}
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace launcher {

struct Arguments {
  bool console = false;             // "--console": the program runs in the launcher's place
  long after = 0;                   // "--after <pid>": the process to wait for (the last pair counts)
  std::vector<std::string> passed;  // everything else, in order, "-psn_" arguments left out
};

// `args` without the program name.
Arguments read_arguments(const std::vector<std::string>& args);

// The number that a text's leading decimal digits give, after optional blanks and a sign; 0 when
// there are none (or the number does not fit).
long leading_number(const std::string& text);

// The recordings folder that the program's arguments `passed` give it, as the program reads its
// "--out": the value of the last "--out VALUE" or "--out=VALUE" before a "--"; nullopt without one.
// A line the program refuses for another reason ends its start before the folder is used.
std::optional<std::string> out_folder(const std::vector<std::string>& passed);

// `args` without every "--after" that has an argument after it, and that argument: what a new
// launcher gets after an update replaced this one.
std::vector<std::string> without_after(const std::vector<std::string>& args);

}  // namespace launcher
