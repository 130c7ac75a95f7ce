/*
 * Declares the command line once and turns a parsed result into Options, with defaults for
 * anything not given. The parser is a function-local static built on first use and shared by
 * parsing, usage and help. parse_command_line passes a help request or a usage error back as it
 * is, and otherwise returns the options.
 */
#include "vorlang/app/options.h"

#include "platforms/platform.h"

namespace vorlang {
namespace {

// The page takes PORT and the phone view PORT + 1, so the last port leaves the phone view none.
std::string port_problem(const std::string& value) {
  // Non-numbers get the shared integer message. MAX_PAGE_PORT itself passes, one more fails, and
  // so does any negative value.
  const auto port = support::whole_number(value);
  if (!port) return support::integer_value_problem(value);
  if (*port < 0 || *port > MAX_PAGE_PORT) {
    return "not a port from 0 to " + std::to_string(MAX_PAGE_PORT) + " (the phone view takes the next one): '" +
           value + "'";
  }
  return "";
}

}  // namespace

const support::ArgumentParser& command_line_parser() {
  // In the order the help lists them; the two test aids last, never listed.
  static const support::ArgumentParser parser(
      "rirazozadez", "",
      {
          {"--device", {"DEVICE"}, "input device index or name (default: Settings, else the system mic)"},
          {"--list-devices", {}, ""},
          {"--engine", {"{auto,local,gemini}"}, "what hears: Whisper on this PC (default), or Gemini",
           support::one_of({"auto", "local", "gemini"})},
          {"--out", {"OUT"}, "where call recordings + transcripts go"},
          {"--no-browser", {}, ""},
          {"--stay", {}, "don't exit when the page closes"},
          {"--port", {"PORT"}, "", port_problem},
          {"--replay", {"AUDIO"}, "run a recording through instead of the mic; writes a new transcript"},
          {"--fake-mic", {"AUDIO"}, "", nullptr, /*hidden=*/true},
          {"--fake-speakers", {"DIR"}, "", nullptr, /*hidden=*/true},
      });
  return parser;
}

CommandLine parse_command_line(const std::vector<std::string>& args, const std::filesystem::path& home) {
  support::ArgumentParser::Result read = command_line_parser().parse(args);
  if (auto* help = std::get_if<HelpAsked>(&read)) return *help;
  if (auto* bad = std::get_if<UsageError>(&read)) return *bad;
  return options_from(std::get<support::ParsedArguments>(read), home);
}

Options options_from(const support::ParsedArguments& given, const std::filesystem::path& home) {
  Options options;
  // The default recordings folder lies under home, even when home is empty, and --out replaces it.
  options.out = home / "Documents" / "Call Recordings";
  options.device = given.value("--device");
  options.list_devices = given.given("--list-devices");
  // A missing --engine keeps the default already set in Options.
  options.engine = given.value("--engine").value_or(options.engine);
  if (auto out = given.value("--out")) options.out = *out;
  options.no_browser = given.given("--no-browser");
  options.stay = given.given("--stay");
  // Dereferences without a check: the value must already have passed port_problem in the parser.
  if (auto port = given.value("--port")) options.port = *support::whole_number(*port);
  options.replay = given.value("--replay");
  // --fake-mic may repeat, and every occurrence is kept in order.
  options.fake_mic = given.every("--fake-mic");
  options.fake_speakers = given.value("--fake-speakers");
  return options;
}

std::string out_folder_refusal(const support::ParsedArguments& given, const std::filesystem::path& home) {
  const auto out = given.value("--out");
  return out ? platforms::unexpanded_tilde_refusal("--out", *out, home.string(), "the recordings") : "";
}

std::string usage_text() { return command_line_parser().usage(); }

std::string help_text() { return command_line_parser().help(); }

}  // namespace vorlang
