#include "sonatel/command.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>

#include "support/digest.h"
#include "support/log.h"

namespace sonatel {
namespace {

constexpr const char* USAGE =
    "usage: sonatel [-h] [--fetch LANG] [--pin LANG] [--say LANG TEXT WAV] [--speaker SPEAKER]\n";
constexpr const char* HELP =
    "\nDownloads the neural voice of a language into the models folder (that of the data folder\n"
    "named by DIZAVERUDIZ_OVOD, else the one beside this program), and speaks a text with it into\n"
    "a WAV file, timing the speech. Given several options it pins, then fetches, then speaks.\n"
    "\noptions:\n"
    "  -h, --help           show this help message and exit\n"
    "  --fetch LANG         download the voice of LANG (a language code such as uk)\n"
    "  --pin LANG           print fresh catalogue entries (name, address, size, SHA-256) for the\n"
    "                       files of LANG's voice, as the model hub sends them\n"
    "  --say LANG TEXT WAV  speak TEXT with LANG's voice into the file WAV and say how long it took\n"
    "  --speaker SPEAKER    the speaker number for --say, for voices with several speakers\n";

// The largest voice file the pin operation reads (the model is about 73 MB).
constexpr std::uint64_t MAX_PIN_BYTES = std::uint64_t{512} << 20;

struct Options {
  std::string fetch, pin;
  std::optional<std::vector<std::string>> say;
  std::optional<int> speaker;
  bool help = false;
};

struct UsageError {
  std::string message;
};

Options parse(const std::vector<std::string>& args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> attached;
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      attached = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    auto values = [&](size_t count) {
      std::vector<std::string> taken;
      if (attached) {
        if (count != 1) throw UsageError{"argument " + arg + ": expected " + std::to_string(count) + " arguments"};
        return std::vector<std::string>{*attached};
      }
      while (taken.size() < count && i + 1 < args.size() &&
             !(args[i + 1].size() > 1 && args[i + 1][0] == '-' && !std::isdigit(static_cast<unsigned char>(args[i + 1][1])))) {
        taken.push_back(args[++i]);
      }
      if (taken.size() < count) {
        throw UsageError{"argument " + arg + ": expected " + (count == 1 ? std::string("one argument") : std::to_string(count) + " arguments")};
      }
      return taken;
    };
    if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--fetch") {
      options.fetch = values(1)[0];
    } else if (arg == "--pin") {
      options.pin = values(1)[0];
    } else if (arg == "--say") {
      options.say = values(3);
    } else if (arg == "--speaker") {
      std::string text = values(1)[0];
      int speaker = 0;
      auto [end, ec] = std::from_chars(text.data() + (text.rfind('+', 0) == 0), text.data() + text.size(), speaker);
      if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        throw UsageError{"argument --speaker: invalid int value: '" + text + "'"};
      }
      options.speaker = speaker;
    } else {
      throw UsageError{"unrecognized arguments: " + args[i]};
    }
  }
  return options;
}

// The language codes of the catalogue, as "uk" or "de, uk".
std::string known_languages(const Catalogue& catalogue) {
  std::string known;
  for (const auto& [lang, voice] : catalogue.voices()) known += (known.empty() ? "" : ", ") + lang;
  return known.empty() ? "none" : known;
}

}  // namespace

void pin(const Module& module, const std::string& lang, std::ostream& out) {
  const Catalogue& catalogue = module.catalogue();
  for (const FileEntry& file : catalogue.entry(lang).files) {
    const std::string url = catalogue.url(file);
    support::DownloadOptions options = request_options();
    options.max_bytes = MAX_PIN_BYTES;
    trust_bundle(options, catalogue.paths());
    const std::string body = support::http_get(url, options);  // nothing is written to disk
    out << "('" << file.name << "', '" << url << "', " << body.size() << ", '" << support::sha256_of(body) << "'),\n";
    out.flush();
  }
}

int run_command(const std::vector<std::string>& args, Module& module, std::ostream& out, std::ostream& err) {
  Options options;
  try {
    options = parse(args);
  } catch (const UsageError& e) {
    err << USAGE << "sonatel: error: " << e.message << "\n";
    return 2;
  }
  const bool nothing_asked = options.pin.empty() && options.fetch.empty() && !options.say;
  if (options.help || nothing_asked) {
    // A run without anything to do says what the command does rather than nothing at all.
    out << USAGE << HELP;
    return 0;
  }
  std::string step;  // what the command was doing, for its error sentence
  try {
    step = "--pin " + options.pin;
    if (!options.pin.empty()) pin(module, options.pin, out);
    step = "--fetch " + options.fetch;
    if (!options.fetch.empty()) {
      Fetch job(module.catalogue(), options.fetch, FetchHooks{});
      job.fetch_all();
      out << module.catalogue().label(options.fetch) << ": ready in " << module.catalogue().folder(options.fetch).string()
          << "\n";
      out.flush();
    }
    if (!options.say) return 0;
    const auto& say = *options.say;
    step = "--say " + say[0];
    CharVoice voice(module.catalogue(), say[0], options.speaker);
    auto started = std::chrono::steady_clock::now();
    platforms::Spoken spoken = voice.generate(say[1]);
    double seconds = static_cast<double>(spoken.samples.size()) / spoken.sample_rate;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "%.2f s of speech in %.2f s: ", seconds, elapsed);
    out << numbers << voice.prepare(say[1]) << "\n";
    out.flush();
    write_wav(say[2], spoken);
    return 0;
  } catch (const LookupError& e) {
    err << "sonatel: " << step << " failed: there is no voice for the language '" << e.what()
        << "'. Voices: " << known_languages(module.catalogue()) << ".\n";
    return 1;
  } catch (const std::exception& e) {
    err << "sonatel: " << step << " failed: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace sonatel
