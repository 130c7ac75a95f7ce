// Our own small interface over SAPI 5 through COM: enumerate a category's voice tokens, read a
// token's "Language" attribute, Id and description, and speak with a token into 16-bit mono
// 22050 Hz memory. The real one (sapi_win.cpp) exists on Windows; tests use a fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platforms {

class SapiToken {
 public:
  virtual ~SapiToken() = default;
  virtual std::string id() = 0;           // the token's Id; throws when it cannot be read
  virtual std::string language() = 0;     // the "Language" attribute; throws when absent or unreadable
  virtual std::string description() = 0;  // the display name in the default locale; throws on failure
};

// One category's token enumeration.
class SapiCategory {
 public:
  virtual ~SapiCategory() = default;
  virtual std::size_t count() = 0;
  virtual std::shared_ptr<SapiToken> item(std::size_t index) = 0;  // throws on failure
};

// COM initialised on the calling thread for the session's life; every object obtained through
// the session must be released before it ends (it uninitialises COM once, on the same thread).
class SapiSession {
 public:
  virtual ~SapiSession() = default;
  // A category by registry path (never created when missing), its tokens enumerated with no
  // required and no optional attributes. Throws when it cannot be opened or enumerated.
  virtual std::unique_ptr<SapiCategory> open_category(const std::string& path) = 0;
  // Speaks `text` with flags 0 (synchronously) at `rate` (-10..10) into a memory stream of
  // 16-bit mono samples at 22050 Hz and returns the stream's samples. Throws on failure.
  virtual std::vector<std::int16_t> speak(SapiToken& voice, const std::string& text, int rate) = 0;
};

class Sapi {
 public:
  virtual ~Sapi() = default;
  // Whether COM client support can be loaded into the process.
  virtual bool available() = 0;
  // Initialises COM on the calling thread; throws when that fails.
  virtual std::unique_ptr<SapiSession> start() = 0;
};

// The build's own: SAPI on Windows; elsewhere a SAPI that is not available.
Sapi& system_sapi();

}  // namespace platforms
