// Where each downloadable model comes from and where it is installed.
//
// Hosts are settings; the URL paths are fixed. The program's settings are read once (the data
// folder from DIZAVERUDIZ_OVOD); callers hand settings to each installer in a Context.
//
//   fetchery::Settings s = fetchery::settings_for(here, data_dir);
//   std::string url = s.voice_url("vits-x");  // <release host>/k2-fsa/.../tts-models/vits-x.tar.bz2
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace fetchery {

struct Settings {
  // The folder of the program: "mirror.json" and the shipped "models" folder lie there.
  std::filesystem::path here;
  // Where every install goes: the data folder's "models", else the one beside the program.
  std::filesystem::path models;
  // Host of the OPUS-MT archive storage (scheme and authority, no trailing "/").
  std::string tatoeba_host = "https://object.pouta.csc.fi";
  // Host of the sherpa-onnx release downloads (Parakeet, speaker model, voices).
  std::string release_host = "https://github.com";
  // Certificate-authority bundle to trust instead of the system's store ("cacert.pem" beside the
  // program); a bundle that cannot be loaded fails the download. None: the system's store.
  std::optional<std::filesystem::path> ca_file;

  std::filesystem::path mirror() const { return here / "mirror.json"; }
  // The storage of the OPUS-MT archives, ending in "/".
  std::string tatoeba() const;
  std::string parakeet_url() const;
  std::string speaker_url() const;
  std::string voice_url(const std::string& name) const;
};

// Settings as the process starts: `here` is the folder of the running program, `models` follows
// DIZAVERUDIZ_OVOD (read once; an empty value counts as unset).
Settings default_settings();
// Builds the settings from an explicit program folder and data-folder value (empty: unset); the
// bundle trusted is `here`/"cacert.pem".
Settings settings_for(const std::filesystem::path& here, const std::string& data_dir);

// Translation pairs: pair name to the archive path below the OPUS-MT storage.
extern const std::array<std::pair<std::string_view, std::string_view>, 39> PAIRS;
// The archive path of a pair; nullopt when the catalogue has no such pair.
std::optional<std::string> pair_archive(std::string_view pair);
// The pairs the setup command installs, in this order.
inline constexpr std::array<std::string_view, 2> OPUS = {"es-en", "en-es"};

inline constexpr std::array<std::string_view, 4> PARAKEET_FILES = {
    "encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"};

inline constexpr std::string_view TATOEBA_PATH = "/Tatoeba-MT-models/";
inline constexpr std::string_view PARAKEET_PATH =
    "/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2";
// "recongition" is how the release names its folder.
inline constexpr std::string_view SPEAKER_PATH =
    "/k2-fsa/sherpa-onnx/releases/download/speaker-recongition-models/"
    "3dspeaker_speech_campplus_sv_en_voxceleb_16k.onnx";
inline constexpr std::string_view VOICE_PATH = "/k2-fsa/sherpa-onnx/releases/download/tts-models/{}.tar.bz2";

}  // namespace fetchery
