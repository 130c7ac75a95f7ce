/*
 * Keeps a fixed table of translation pairs and builds download URLs by appending fixed path
 * constants to the host strings in Settings. settings_for derives the install folder and the
 * certificate bundle from a program folder and a data-folder value. default_settings does the same
 * once per process, from the running program's folder and DIZAVERUDIZ_OVOD.
 */
#include "fetchery/catalogue.h"

#include <cstdlib>

#include "support/env.h"
#include "platforms/program_file.h"

namespace fetchery {
namespace fs = std::filesystem;

// Not every pair has its reverse: "so-en" is listed, but "en-so" is not.
const std::array<std::pair<std::string_view, std::string_view>, 39> PAIRS = {{
    {"es-en", "spa-eng/opus+bt-2021-04-30.zip"},
    {"en-es", "eng-spa/opus+bt-2021-04-10.zip"},
    {"fr-en", "fra-eng/opus+bt-2021-04-30.zip"},
    {"en-fr", "eng-fra/opus-2021-02-22.zip"},
    {"de-en", "deu-eng/opus+bt-2021-04-30.zip"},
    {"en-de", "eng-deu/opusTCv20210807+bt-2021-12-08.zip"},
    {"pt-en", "por-eng/opus+bt-2021-04-30.zip"},
    {"en-pt", "eng-por/opus+bt-2021-04-14.zip"},
    {"it-en", "ita-eng/opus+bt-2021-04-30.zip"},
    {"en-it", "eng-ita/opus+bt-2021-04-14.zip"},
    {"ru-en", "rus-eng/opus+bt-2021-04-30.zip"},
    {"en-ru", "eng-rus/opus+bt-2021-04-14.zip"},
    {"uk-en", "ukr-eng/opus+bt-2021-04-30.zip"},
    {"en-uk", "eng-ukr/opus+bt-2021-04-14.zip"},
    {"pl-en", "pol-eng/opus+bt-2021-04-30.zip"},
    {"en-pl", "eng-pol/opus+bt-2021-04-14.zip"},
    {"nl-en", "nld-eng/opus+bt-2021-04-30.zip"},
    {"en-nl", "eng-nld/opus+bt-2021-04-14.zip"},
    {"ro-en", "ron-eng/opus+bt-2021-04-30.zip"},
    {"en-ro", "eng-ron/opus+bt-2021-03-07.zip"},
    {"zh-en", "zho-eng/opus+bt-2021-04-30.zip"},
    {"en-zh", "eng-zho/opus+bt-2021-04-19.zip"},
    {"ja-en", "jpn-eng/opus-2021-02-18.zip"},
    {"en-ja", "eng-jpn/opus+bt-2021-04-10.zip"},
    {"ko-en", "kor-eng/opus-2021-02-18.zip"},
    {"en-ko", "eng-kor/opusTCv20210807+bt-2021-11-10.zip"},
    {"vi-en", "vie-eng/opus+bt-2021-04-30.zip"},
    {"en-vi", "eng-vie/opus+bt-2021-04-10.zip"},
    {"ar-en", "ara-eng/opus+bt-2021-04-30.zip"},
    {"en-ar", "eng-ara/opus+bt-2021-04-13.zip"},
    {"hi-en", "hin-eng/opus+bt-2021-04-30.zip"},
    {"en-hi", "eng-hin/opus+bt-2021-04-10.zip"},
    {"tl-en", "tgl-eng/opus+bt-2021-04-30.zip"},
    {"en-tl", "eng-tgl/opus+bt-2021-04-10.zip"},
    {"sw-en", "swa-eng/opus+bt-2021-04-30.zip"},
    {"en-sw", "eng-swa/opus+bt-2021-04-10.zip"},
    {"so-en", "som-eng/opus-2021-02-19.zip"},
    {"fa-en", "fas-eng/opus-2021-02-23.zip"},
    {"en-fa", "eng-fas/opus+bt-2021-04-10.zip"},
}};

// Linear scan in table order, so the first matching name wins; a name not listed, such as "en-so",
// gives nullopt.
std::optional<std::string> pair_archive(std::string_view pair) {
  for (const auto& [name, path] : PAIRS) {
    if (name == pair) return std::string(path);
  }
  return std::nullopt;
}

// The host has no trailing "/" and TATOEBA_PATH starts and ends with one, giving
// "<host>/Tatoeba-MT-models/".
std::string Settings::tatoeba() const { return tatoeba_host + std::string(TATOEBA_PATH); }
std::string Settings::parakeet_url() const { return release_host + std::string(PARAKEET_PATH); }
std::string Settings::speaker_url() const { return release_host + std::string(SPEAKER_PATH); }

std::string Settings::voice_url(const std::string& name) const {
  std::string path(VOICE_PATH);
  // Only the first "{}" is replaced, and the name goes in as given, without escaping.
  path.replace(path.find("{}"), 2, name);
  return release_host + path;
}

Settings settings_for(const fs::path& here, const std::string& data_dir) {
  Settings s;
  s.here = here;
  // An empty value counts as unset: a program folder "/opt/p" gives "/opt/p/models", while a data
  // folder "/data" gives "/data/models".
  s.models = data_dir.empty() ? here / "models" : fs::path(data_dir) / "models";
  // Always set here, so fetch refuses to download while this file is missing rather than using the
  // system's store.
  s.ca_file = here / platforms::CA_BUNDLE_FILE;
  return s;
}

Settings default_settings() {
  // Computed on the first call only, so later changes to the environment value go unseen; every
  // call returns a copy.
  static const Settings initial = [] {
    return settings_for(platforms::program_folder(), support::env_value("DIZAVERUDIZ_OVOD").value_or(""));
  }();
  return initial;
}

}  // namespace fetchery
