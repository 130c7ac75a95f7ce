// Translation pairs converted from the public OPUS-MT archives.
//
//   fetchery::opus(context, "es-en", context.settings.tatoeba() + *fetchery::pair_archive("es-en"));
#pragma once

#include <stdexcept>
#include <string>

#include "fetchery/context.h"

namespace fetchery {

class ConverterUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Installs pair `pair` from the OPUS-MT archive at `url` unless its "model.bin" is there.
// Prints "<pair>: present" or "<pair>: fetching + converting". The pair folder appears only
// once it holds "model.bin", "source.spm" and "target.spm". Throws ConverterUnavailable when the
// context has no converter.
void opus(const Context& context, const std::string& pair, const std::string& url);
// The same with the program's context.
void opus(const std::string& pair, const std::string& url);

}  // namespace fetchery
