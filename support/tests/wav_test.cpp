/*
 * Tests read_header, which reads a WAV header from a stream into a Header or throws HeaderError
 * naming a Problem. The Header holds channels, bits, sample width, rate, data offset and data
 * size. Inputs come from mono16_header, which writes the 44-byte mono 16-bit header, and from the
 * test builder wav_bytes. wav_bytes takes a WavSpec that can ask for an extensible format, an
 * extra chunk, or data placed ahead of the format chunk. The last test cuts or edits bytes to
 * reach each Problem.
 */
#include "support/wav.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/testing/wav_builder.h"

namespace support::wav {
namespace {

using support::testing::pcm16;
using support::testing::wav_bytes;
using support::testing::WavSpec;

Header read(const std::string& bytes) {
  std::istringstream in(bytes);
  return read_header(in);
}

TEST(WavHeader, CanonicalHeaderReadsBack) {
  // A data size of 6 bytes holds the three 16-bit samples appended below.
  auto h = mono16_header(48000, 6);
  std::string bytes(h.begin(), h.end());
  bytes += pcm16({1, 2, 3});
  Header header = read(bytes);
  EXPECT_EQ(header.channels, 1);
  EXPECT_EQ(header.bits, 16);
  EXPECT_EQ(header.sample_width, 2);
  EXPECT_EQ(header.rate, 48000u);
  EXPECT_EQ(header.data_offset, 44u);
  EXPECT_EQ(header.data_size, 6u);
  // canonical_rate needs 28 bytes, the header up to the end of the rate field; with one byte fewer
  // it returns 0.
  EXPECT_EQ(canonical_rate(h.data(), 28), 48000u);
  EXPECT_EQ(canonical_rate(h.data(), 27), 0u);
  // The same bytes as the general builder's plain form.
  WavSpec spec;
  spec.rate = 48000;
  EXPECT_EQ(bytes, wav_bytes(spec, pcm16({1, 2, 3})));
}

TEST(WavHeader, SizeFieldsClampAtTheirMaximum) {
  // 2^32 bytes does not fit a 32-bit field, so both size fields are set to all ones rather than
  // wrapping to a small number.
  auto big = mono16_header(16000, 0x1'0000'0000ull);
  EXPECT_EQ(std::string(big.begin() + RIFF_SIZE_AT, big.begin() + RIFF_SIZE_AT + 4), "\xff\xff\xff\xff");
  EXPECT_EQ(std::string(big.begin() + DATA_SIZE_AT, big.begin() + DATA_SIZE_AT + 4), "\xff\xff\xff\xff");
  // Fields are little-endian: 0x01020304 is written as the bytes 04 03 02 01.
  auto field = size_field(0x01020304);
  EXPECT_EQ(std::string(field.begin(), field.end()), "\x04\x03\x02\x01");
}

TEST(WavHeader, ExtensiblePcmAndSkippedChunks) {
  WavSpec ext;
  ext.extensible = true;
  ext.channels = 2;
  EXPECT_EQ(read(wav_bytes(ext, pcm16({5, 6}))).channels, 2);
  WavSpec list;
  // The chunk takes 4 id bytes, 4 size bytes, 3 content bytes and one pad byte to reach an even
  // length. That is 12 bytes in all, which moves the data 12 bytes later.
  list.extra_chunk = std::string("LIST") + std::string("\x03\x00\x00\x00", 4) + "abc" + std::string(1, '\0');
  Header h = read(wav_bytes(list, pcm16({9})));
  EXPECT_EQ(h.data_offset, 44u + 12u);
  EXPECT_EQ(h.data_size, 2u);
}

TEST(WavHeader, RefusedHeadersSayWhy) {
  auto with = [](auto edit, const std::string& data) {
    WavSpec spec;
    edit(spec);
    return wav_bytes(spec, data);
  };
  const std::string good = wav_bytes(WavSpec{}, pcm16({1, 2}));
  // Keeps the RIFF header and the format chunk id, then writes a size too small for a format
  // chunk, followed by twelve of its body bytes.
  std::string short_fmt = good.substr(0, 16) + std::string("\x0c\x00\x00\x00", 4) + good.substr(20, 12);
  std::string short_ext = good;
  // These are the first two bytes of the format body, the format tag. They now ask for the
  // extensible form while the chunk keeps its plain length.
  short_ext[20] = '\xfe';
  short_ext[21] = '\xff';
  std::string odd_ext = with([](WavSpec& s) { s.extensible = true; }, "");
  odd_ext[44] = 3;  // a sub-format other than PCM
  // A 28-byte file whose format chunk claims 4 GiB.
  std::string huge_fmt = good.substr(0, 16) + std::string("\xff\xff\xff\xff", 4) + good.substr(20, 8);
  // Cutting at 11 bytes leaves even the 12-byte RIFF header incomplete. Cutting at 36 bytes ends
  // after the format chunk, so no data chunk is found. Cutting at 30 bytes ends inside the format
  // body.
  const std::pair<std::string, Problem> rows[] = {
      {"", Problem::cut_header},
      {good.substr(0, 11), Problem::cut_header},
      {"RIFX" + good.substr(4), Problem::not_riff},
      {good.substr(0, 8) + "AVI " + good.substr(12), Problem::not_wave},
      {good.substr(0, 36), Problem::chunks_missing},
      {good.substr(0, 30), Problem::fmt_cut},
      {huge_fmt, Problem::fmt_cut},
      {short_fmt, Problem::fmt_too_short},
      {with([](WavSpec& s) { s.tag = 3, s.bits = 32; }, std::string(8, '\0')), Problem::unknown_format},
      {short_ext, Problem::extensible_too_short},
      {odd_ext, Problem::unknown_extended},
      {with([](WavSpec& s) { s.channels = 0; }, ""), Problem::no_channels},
      {with([](WavSpec& s) { s.bits = 0; }, ""), Problem::bad_sample_width},
      {with([](WavSpec& s) { s.data_before_fmt = true; }, pcm16({1})), Problem::data_before_fmt},
  };
  int row = 0;
  for (const auto& [bytes, problem] : rows) {
    try {
      read(bytes);
      // Reaching this line means the row was read without an error.
      ADD_FAILURE() << "row " << row;
    } catch (const HeaderError& error) {
      EXPECT_EQ(error.problem(), problem) << "row " << row << ": " << error.what();
      // Only the unknown_format row's error carries a format tag, the 3 that row set; every other
      // problem reports 0.
      EXPECT_EQ(error.tag(), problem == Problem::unknown_format ? 3u : 0u) << "row " << row;
    }
    ++row;
  }
}

}  // namespace
}  // namespace support::wav
