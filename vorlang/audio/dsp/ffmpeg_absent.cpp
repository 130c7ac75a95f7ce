// Built when FFmpeg support is off: only WAV files can be decoded.
#include "vorlang/audio/dsp/wav.h"

namespace vorlang {

bool ffmpeg_available() { return false; }

int ffmpeg_stream_rate(const std::filesystem::path&) { throw DecodeError(WAV_ONLY_MESSAGE); }

std::vector<int16_t> ffmpeg_decode(const std::filesystem::path&, int) { throw DecodeError(WAV_ONLY_MESSAGE); }

}  // namespace vorlang
