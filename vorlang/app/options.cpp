#include "vorlang/app/options.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace vorlang {
namespace {

enum class Kind { flag, value };

struct Spec {
  const char* name;
  Kind kind;
  const char* metavar;  // shown for a value
  const char* help;     // nullptr: shown without text; hidden options are marked below
  bool hidden;
};

// In the order the help lists them.
constexpr Spec SPECS[] = {
    {"--device", Kind::value, "DEVICE", "input device index or name (default: Settings, else the system mic)", false},
    {"--list-devices", Kind::flag, nullptr, nullptr, false},
    {"--engine", Kind::value, "{auto,local,gemini}", "what hears: Whisper on this PC (default), or Gemini", false},
    {"--out", Kind::value, "OUT", "where call recordings + transcripts go", false},
    {"--no-browser", Kind::flag, nullptr, nullptr, false},
    {"--stay", Kind::flag, nullptr, "don't exit when the page closes", false},
    {"--port", Kind::value, "PORT", nullptr, false},
    {"--replay", Kind::value, "AUDIO", "run a recording through instead of the mic; writes a new transcript", false},
    {"--fake-mic", Kind::value, "AUDIO", nullptr, true},
    {"--fake-speakers", Kind::value, "DIR", nullptr, true},
};

const Spec* find_spec(const std::string& name) {
  for (const auto& spec : SPECS) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

std::optional<int> whole_number(const std::string& text) {
  std::string_view view(text);
  while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
  while (!view.empty() && (view.back() == ' ' || view.back() == '\t')) view.remove_suffix(1);
  if (!view.empty() && view.front() == '+') view.remove_prefix(1);
  int value = 0;
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (view.empty() || ec != std::errc() || end != view.data() + view.size()) return std::nullopt;
  return value;
}

// An argument that a value-taking option does not take as its value: one that starts with a
// dash, except a lone "-" and a negative number.
bool looks_like_option(const std::string& arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  std::string_view rest(arg);
  rest.remove_prefix(1);
  const bool negative_number = rest.find_first_not_of("0123456789.") == std::string_view::npos &&
                               rest.find_first_of("0123456789") != std::string_view::npos &&
                               std::count(rest.begin(), rest.end(), '.') <= 1;
  return !negative_number;
}

// Applies one occurrence; returns the error of a value that the option does not take, "" if none.
std::string apply(Options& options, const Spec& spec, const std::string& value) {
  const std::string name = spec.name;
  if (name == "--engine" && value != "auto" && value != "local" && value != "gemini")
    return "argument --engine: invalid choice: '" + value + "' (choose from 'auto', 'local', 'gemini')";
  if (name == "--port") {
    const auto port = whole_number(value);
    if (!port) return "argument --port: invalid int value: '" + value + "'";
    if (*port < 0 || *port > 65535) return "argument --port: not a port number: '" + value + "'";
    options.port = *port;
  }
  if (name == "--device") options.device = value;
  if (name == "--list-devices") options.list_devices = true;
  if (name == "--engine") options.engine = value;
  if (name == "--out") options.out = value;
  if (name == "--no-browser") options.no_browser = true;
  if (name == "--stay") options.stay = true;
  if (name == "--replay") options.replay = value;
  if (name == "--fake-mic") options.fake_mic.push_back(value);
  if (name == "--fake-speakers") options.fake_speakers = value;
  return "";
}

}  // namespace

// Read from left to right: a help option gives the help when it is reached, and a bad value ends
// the reading where it stands, even when a later occurrence of its option would be good; what is
// not an option at all is collected and refused at the end, so "--bogus --help" gives the help.
CommandLine parse_command_line(const std::vector<std::string>& args, const std::filesystem::path& home) {
  Options options;
  options.out = home / "Documents" / "Call Recordings";
  std::vector<std::string> unrecognized;
  bool options_ended = false;  // after "--" every argument is a plain one
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || !looks_like_option(arg)) {
      unrecognized.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") return HelpAsked{};
    const auto eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const Spec* spec = arg.rfind("--", 0) == 0 ? find_spec(name) : nullptr;
    if (spec == nullptr) {
      unrecognized.push_back(arg);
      continue;
    }
    std::string value;
    if (spec->kind == Kind::value) {
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
      } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
        value = args[++i];
      } else {
        return UsageError{std::string("argument ") + spec->name + ": expected one argument"};
      }
    } else if (eq != std::string::npos) {
      return UsageError{std::string("argument ") + spec->name + ": ignored explicit argument '" + arg.substr(eq + 1) +
                        "'"};
    }
    if (std::string bad = apply(options, *spec, value); !bad.empty()) return UsageError{bad};
  }
  if (!unrecognized.empty()) {
    std::string listed;
    for (const auto& arg : unrecognized) listed += (listed.empty() ? "" : " ") + arg;
    return UsageError{"unrecognized arguments: " + listed};
  }
  return options;
}

std::string usage_text() {
  std::string text = "usage: rirazozadez [-h]";
  for (const auto& spec : SPECS) {
    if (spec.hidden) continue;
    text += std::string(" [") + spec.name + (spec.kind == Kind::value ? std::string(" ") + spec.metavar : "") + "]";
  }
  return text + "\n";
}

std::string help_text() {
  std::string text = usage_text() + "\noptions:\n  -h, --help            show this help message and exit\n";
  for (const auto& spec : SPECS) {
    if (spec.hidden) continue;
    std::string left =
        std::string("  ") + spec.name + (spec.kind == Kind::value ? std::string(" ") + spec.metavar : "");
    if (spec.help == nullptr) {
      text += left + "\n";
    } else if (left.size() < 22) {
      text += left + std::string(24 - left.size(), ' ') + spec.help + "\n";
    } else {
      text += left + "\n" + std::string(24, ' ') + spec.help + "\n";
    }
  }
  return text;
}

}  // namespace vorlang
