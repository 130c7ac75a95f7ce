// This system's voices: the platform layer's on Windows and macOS, espeak-ng elsewhere.
#include <stdexcept>

#include "vorlang/output/voices.h"

namespace vorlang {

namespace {

class SystemVoices final : public PlatformVoices {
 public:
  // On Windows and macOS the platform layer lists the voices, elsewhere espeak-ng does; both kinds
  // go into the same variant record.
  std::vector<VoiceRecord> list() override {
    std::vector<VoiceRecord> records;
    if (platforms::PLATFORM == platforms::Platform::windows || platforms::PLATFORM == platforms::Platform::mac) {
      for (auto& entry : platforms::list_voices()) records.emplace_back(std::move(entry));
    } else {
      for (auto& entry : espeak_voices()) records.emplace_back(std::move(entry));
    }
    return records;
  }

  // Keeps only the records of the kind this platform lists and hands them to that kind's picker.
  // lcid reaches the platform picker only.
  std::optional<VoiceRecord> pick(const std::vector<VoiceRecord>& voices, const std::string& lang,
                                  int lcid) override {
    if (platforms::PLATFORM == platforms::Platform::windows || platforms::PLATFORM == platforms::Platform::mac) {
      std::vector<platforms::VoiceEntry> entries;
      for (const auto& record : voices) {
        if (const auto* entry = std::get_if<platforms::VoiceEntry>(&record)) entries.push_back(*entry);
      }
      if (auto found = platforms::pick_voice(entries, lang, static_cast<std::uint32_t>(lcid))) return *found;
      return std::nullopt;
    }
    std::vector<EspeakEntry> entries;
    for (const auto& record : voices) {
      if (const auto* entry = std::get_if<EspeakEntry>(&record)) entries.push_back(*entry);
    }
    if (auto found = espeak_pick(entries, lang)) return *found;
    return std::nullopt;
  }

  // Chooses by the type the record holds rather than by platform.
  std::unique_ptr<platforms::Voice> make(const VoiceRecord& record) override {
    if (const auto* entry = std::get_if<EspeakEntry>(&record)) return std::make_unique<EspeakVoice>(*entry);
    return platforms::make_voice(std::get<platforms::VoiceEntry>(record));
  }

  std::string hint(const std::string& language) override { return platforms::no_voice_hint(language); }
};

}  // namespace

// One instance serves the whole process, built on the first call.
std::shared_ptr<PlatformVoices> system_voices() {
  static const auto voices = std::make_shared<SystemVoices>();
  return voices;
}

}  // namespace vorlang
