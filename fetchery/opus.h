// Translation pairs converted from the public OPUS-MT archives.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace fetchery {

// Converts an unpacked OPUS-MT archive folder into a pair folder ("model.bin" with 8-bit
// weights, its vocabularies, the SentencePiece models), replacing the output folder.
using OpusConverter =
    std::function<void(const std::filesystem::path& archive_dir, const std::filesystem::path& out_dir)>;

// The converter in use: the Marian converter when it is built in. Tests put a fake in its place;
// an empty function means there is none.
void set_opus_converter(OpusConverter converter);
OpusConverter opus_converter();
// The converter this build has (empty when it has none).
OpusConverter built_in_opus_converter();

class ConverterUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Installs pair `pair` from the OPUS-MT archive at `url` unless its "model.bin" is there.
// Prints "<pair>: present" or "<pair>: fetching + converting". The pair folder appears only
// once it holds "model.bin", "source.spm" and "target.spm".
void opus(const std::string& pair, const std::string& url);

}  // namespace fetchery
