#include "vorlang/app/options.h"

#include <charconv>
#include <limits>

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

void apply(Options& options, const Spec& spec, const std::string& value) {
  std::string name = spec.name;
  if (name == "--device") options.device = value;
  if (name == "--list-devices") options.list_devices = true;
  if (name == "--engine") options.engine = value;
  if (name == "--out") options.out = value;
  if (name == "--no-browser") options.no_browser = true;
  if (name == "--stay") options.stay = true;
  if (name == "--replay") options.replay = value;
  if (name == "--fake-mic") options.fake_mic.push_back(value);
  if (name == "--fake-speakers") options.fake_speakers = value;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args, const std::filesystem::path& home) {
  Options options;
  options.out = home / "Documents" / "Call Recordings";
  std::optional<std::string> port_text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") return HelpAsked{};
    if (arg.rfind("--", 0) != 0 || arg == "--") {
      return UsageError{"unrecognized arguments: " + arg};
    }
    auto eq = arg.find('=');
    std::string name = arg.substr(0, eq);
    const Spec* spec = find_spec(name);
    if (spec == nullptr) return UsageError{"unrecognized arguments: " + arg};
    std::string value;
    if (spec->kind == Kind::value) {
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
      } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
        value = args[++i];
      } else {
        return UsageError{std::string("argument ") + spec->name + ": expected one argument"};
      }
    } else if (eq != std::string::npos) {
      return UsageError{std::string("argument ") + spec->name + ": ignored explicit argument '" + arg.substr(eq + 1) + "'"};
    }
    if (name == "--port") port_text = value;
    if (name == "--engine" && value != "auto" && value != "local" && value != "gemini") {
      return UsageError{"argument --engine: invalid choice: '" + value + "' (choose from 'auto', 'local', 'gemini')"};
    }
    apply(options, *spec, value);
  }
  if (port_text) {
    auto port = whole_number(*port_text);
    if (!port) return UsageError{"argument --port: invalid int value: '" + *port_text + "'"};
    if (*port < 0 || *port > 65535) return UsageError{"argument --port: not a port number: '" + *port_text + "'"};
    options.port = *port;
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
    std::string left = std::string("  ") + spec.name + (spec.kind == Kind::value ? std::string(" ") + spec.metavar : "");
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
