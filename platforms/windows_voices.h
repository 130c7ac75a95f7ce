// The SAPI 5 voices of Windows: listing, picking by locale identifier and speaking into memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platforms/host.h"
#include "platforms/sapi.h"
#include "platforms/voices.h"

namespace platforms {

// The registry paths of the classic and the OneCore voice categories, in this order.
inline constexpr const char* SAPI_CATEGORIES[] = {
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Speech\\Voices",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Speech_OneCore\\Voices",
};

// A token's "Language" attribute: hexadecimal identifiers separated by ";" (empty pieces
// dropped, white space and "0x" allowed). One bad piece empties the whole list.
std::vector<std::uint32_t> parse_language(std::string_view text);

// Walks the tokens of a category in enumeration order, each with its locale identifiers (empty
// when its attribute is missing or malformed), until `each` answers false.
void sapi_tokens(SapiSession& session, const std::string& category,
                 const std::function<bool(const std::vector<std::uint32_t>&, const std::shared_ptr<SapiToken>&)>& each);

// Every voice of both categories, one entry per declared identifier; empty on other systems.
std::vector<VoiceEntry> windows_voices(const Host& host = {});

// The entry with exactly `lcid`, else the first with the same primary language (low ten bits).
std::optional<VoiceEntry> windows_pick(const std::vector<VoiceEntry>& voices, std::uint32_t lcid);

// SAPI's Rate for a speed factor: (speed - 1) x 10, halves to even, limited to -10..10.
int sapi_rate(double speed);

class WindowsVoice : public Voice {
 public:
  static constexpr int RATE = 22050;
  static constexpr int SAFT22kHz16BitMono = 22;
  WindowsVoice(std::string category, std::string token_id, std::string name, Sapi* sapi = nullptr);
  // Throws an error with an empty message when the token is no longer installed.
  Spoken generate(const std::string& text, int sid = 0, double speed = 1.0) override;
  const std::string& category() const { return category_; }
  const std::string& token_id() const { return token_id_; }
  const std::string& name() const { return name_; }

 private:
  std::string category_;
  std::string token_id_;
  std::string name_;
  Sapi* sapi_;
};

}  // namespace platforms
