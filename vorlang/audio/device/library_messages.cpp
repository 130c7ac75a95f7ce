/*
 * Installs ALSA and JACK message handlers that send the libraries' text to the debug log. Each
 * handler is compiled in only when its library is available, and call_once makes the installation
 * happen once per process.
 */
#include "vorlang/audio/device/library_messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "support/log.h"

#if defined(VORLANG_HAS_ALSA)
#include <alsa/asoundlib.h>
#endif
#if defined(VORLANG_HAS_JACK)
#include <jack/jack.h>
#endif

namespace vorlang {

namespace {

#if defined(VORLANG_HAS_ALSA)
// ALSA hands its message as a printf format with its arguments.
void on_alsa_message(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  // vsnprintf cuts text longer than the 1023 characters the buffer leaves room for, so a long
  // message is truncated rather than overflowing.
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  support::log::debug("%s", alsa_message(file, line, function, err, text));
}
#endif

#if defined(VORLANG_HAS_JACK)
void on_jack_error(const char* text) { support::log::debug("jack: %s", std::string(text ? text : "")); }
void on_jack_info(const char* text) { support::log::debug("jack: %s", std::string(text ? text : "")); }
#endif

}  // namespace

std::string alsa_message(const char* file, int line, const char* function, int err, const std::string& text) {
  std::string message = std::string("alsa: ") + (file ? file : "?") + ":" + std::to_string(line) + " (" +
                        (function ? function : "?") + ") " + text;
  // A negative error number is made positive before strerror, so -32 and 32 give the same
  // description.
  if (err != 0) message += ": " + std::string(std::strerror(err < 0 ? -err : err));
  return message;
}

void route_library_messages() {
  static std::once_flag routed;
  std::call_once(routed, [] {
#if defined(VORLANG_HAS_ALSA)
    snd_lib_error_set_handler(on_alsa_message);
#endif
#if defined(VORLANG_HAS_JACK)
    jack_set_error_function(on_jack_error);
    jack_set_info_function(on_jack_info);
#endif
  });
}

}  // namespace vorlang
