// RIFF/WAVE headers: the one reader of the chunk layout, and the canonical 44-byte header of
// the mono 16-bit files this system writes (with the two size fields a repair rewrites).
//
//   std::ifstream in(path, std::ios::binary);
//   support::wav::Header h = support::wav::read_header(in);  // throws HeaderError
//   in.seekg(h.data_offset);  // then at most h.data_size bytes, as far as the file holds them
//
//   auto bytes = support::wav::mono16_header(16000, data_bytes);  // 44 bytes
//   std::string file = support::wav::mono16_file(16000, samples);   // header and samples
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <span>
#include <stdexcept>
#include <string>

namespace support::wav {

// Why a header was refused. Each module words it for its own readers.
enum class Problem {
  cut_header,            // shorter than the 12-byte RIFF header
  not_riff,              // no "RIFF" at the start
  not_wave,              // a RIFF file of another form
  chunks_missing,        // the format or the data chunk is missing
  fmt_too_short,         // a format chunk too short for its fields
  fmt_cut,               // the file ends inside the format chunk
  unknown_format,        // a format other than integer PCM (the tag is in `tag()`)
  extensible_too_short,  // an extensible format chunk without its sub-format
  unknown_extended,      // an extensible format whose sub-format is not PCM
  no_channels,           // zero channels
  bad_sample_width,      // zero bits a sample
  data_before_fmt,       // the data chunk comes before the format chunk
};

class HeaderError : public std::runtime_error {
 public:
  explicit HeaderError(Problem problem, unsigned tag = 0);
  Problem problem() const { return problem_; }
  // The format tag of an unknown format.
  unsigned tag() const { return tag_; }

 private:
  Problem problem_;
  unsigned tag_;
};

// An integer PCM header (plain or extensible with the PCM sub-format).
struct Header {
  int channels = 0;
  int bits = 0;
  int sample_width = 0;  // bytes
  std::uint32_t rate = 0;
  std::uint64_t data_offset = 0;
  std::uint64_t data_size = 0;  // as declared, which may be more than the file holds
};

// Reads the chunks from the start of `in` up to the data chunk; throws HeaderError. Nothing
// is reserved from a declared size: a chunk that claims more than the stream holds is refused
// before it is read.
Header read_header(std::istream& in);

inline constexpr std::size_t CANONICAL_SIZE = 44;
inline constexpr std::size_t RIFF_SIZE_AT = 4;  // offsets of the two size fields
inline constexpr std::size_t DATA_SIZE_AT = 40;

// The canonical header for `data_bytes` bytes of mono 16-bit samples at `rate` Hz; sizes
// past what the fields hold are written as their maximum.
std::array<unsigned char, CANONICAL_SIZE> mono16_header(std::uint32_t rate, std::uint64_t data_bytes);
// A whole mono 16-bit file in memory: the canonical header, then `samples` little-endian.
std::string mono16_file(std::uint32_t rate, std::span<const std::int16_t> samples);
// A size field's four bytes (little-endian, clamped to the maximum).
std::array<unsigned char, 4> size_field(std::uint64_t value);
// The rate of a canonical header's first `got` bytes; 0 when they are no RIFF header.
std::uint32_t canonical_rate(const unsigned char* header, std::size_t got);

}  // namespace support::wav
