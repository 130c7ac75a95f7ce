// The program's command line, read by the system's one parser (support/arguments.h): long
// options with a value as the next argument or after "=", the last occurrence winning (every
// "--fake-mic" collected), no positional arguments. Read from left to right: "-h" or "--help"
// gives the help where it stands, a bad value is refused where it stands (a later good one does
// not mend it), and arguments that are no option are refused at the end. Two options are hidden
// test aids that the help never shows.
//
//   auto parsed = vorlang::parse_command_line({argv + 1, argv + argc}, home);
//   if (auto* bad = std::get_if<vorlang::UsageError>(&parsed)) {
//     std::fprintf(stderr, "%serror: %s\n", vorlang::usage_text().c_str(), bad->message.c_str());
//     return 2;
//   }
//
// (The lines above are compiled with the build: vorlang/app/tests/usage_lines.cpp.)
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/arguments.h"
#include "vorlang/config/constants.h"

namespace vorlang {

struct Options {
  std::optional<std::string> device;
  bool list_devices = false;
  std::string engine = "auto";  // "auto", "local" or "gemini"
  std::filesystem::path out;    // default: <home>/Documents/Call Recordings
  bool no_browser = false;
  bool stay = false;
  int port = PORT;
  std::optional<std::string> replay;
  std::vector<std::string> fake_mic;
  std::optional<std::string> fake_speakers;

  // Replay mode: "--replay" with a non-empty path.
  bool replaying() const { return replay && !replay->empty(); }
  bool operator==(const Options&) const = default;
};

// The highest port "--port" takes: the phone view listens on the page's port plus one.
inline constexpr int MAX_PAGE_PORT = 65534;

using support::HelpAsked;
using support::UsageError;

using CommandLine = std::variant<Options, HelpAsked, UsageError>;

// `args` without the program name; `home` is the user's home folder (for the default of "--out").
CommandLine parse_command_line(const std::vector<std::string>& args, const std::filesystem::path& home);

// The options of a good command line; `home` as for parse_command_line.
Options options_from(const support::ParsedArguments& given, const std::filesystem::path& home);

// Why the recordings folder that "--out" gives cannot be used as written, "" when it can: a
// leading "~" that no shell expanded would make a folder named "~" in the working folder. The
// sentence names the path meant under `home`, as a data folder variable's refusal does.
std::string out_folder_refusal(const support::ParsedArguments& given, const std::filesystem::path& home);

// The parser of the program's options.
const support::ArgumentParser& command_line_parser();

// "usage: rirazozadez [-h] [--device DEVICE] ..." (the hidden options left out).
std::string usage_text();
// The usage line and every visible option with its help text.
std::string help_text();

}  // namespace vorlang
