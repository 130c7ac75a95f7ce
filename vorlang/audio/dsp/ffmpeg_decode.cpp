// Decoding files that are not WAV through FFmpeg (built with VORLANG_FFMPEG=ON).
#include <memory>
#include <string>

#include "vorlang/audio/dsp/wav.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace vorlang {

namespace {

// av_strerror writes into the zeroed buffer, which is then returned as a string.
std::string av_text(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// FFmpeg reports failures as negative codes. This turns them into a DecodeError prefixed with
// `what`.
void check(int result, const std::string& what) {
  if (result < 0) throw DecodeError(what + ": " + av_text(result));
}

// The FFmpeg free functions take a pointer to the pointer, so each deleter passes the address of
// its own copy.
struct InputCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ResamplerFreer {
  void operator()(SwrContext* context) const { swr_free(&context); }
};

using Input = std::unique_ptr<AVFormatContext, InputCloser>;

// The opened container and the index of its first audio stream.
std::pair<Input, int> open_audio(const std::filesystem::path& path) {
  // The context is wrapped only after the open succeeds, so InputCloser only ever sees an opened
  // input.
  AVFormatContext* raw = nullptr;
  check(avformat_open_input(&raw, path.string().c_str(), nullptr, nullptr), path.string());
  Input input(raw);
  check(avformat_find_stream_info(input.get(), nullptr), path.string());
  // The lowest-indexed audio stream is chosen and any others are ignored.
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return {std::move(input), static_cast<int>(i)};
  }
  throw DecodeError(path.string() + ": no audio stream");
}

// Gathers decoded frames as mono signed 16-bit samples at rate_. The resampler is built from the
// first frame's format, rate and layout, and every later frame goes through that same resampler.
class Collector {
 public:
  explicit Collector(int rate) : rate_(rate) {}

  void add(const AVFrame* frame) {
    if (!swr_) start(frame);
    // extended_data holds one pointer per plane for planar formats.
    convert(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  }

  // A null input flushes what the resampler still buffers. If no frame ever arrived, the result is
  // empty.
  std::vector<int16_t> finish() {
    if (swr_) convert(nullptr, 0);
    return std::move(samples_);
  }

 private:
  void start(const AVFrame* frame) {
    AVChannelLayout in_layout;
    // An unspecified or empty layout is replaced by the default layout for its channel count, or
    // by mono when that count is zero.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels == 0) {
      av_channel_layout_default(&in_layout, frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : 1);
    } else {
      check(av_channel_layout_copy(&in_layout, &frame->ch_layout), "channel layout");
    }
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* raw = nullptr;
    const int result = swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_S16, rate_, &in_layout,
                                           static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    // Released before the result is checked, so the copy is freed even when allocation failed.
    av_channel_layout_uninit(&in_layout);
    check(result, "resampler");
    // swr_ owns the context before swr_init, so a failed init still frees it.
    swr_.reset(raw);
    check(swr_init(swr_.get()), "resampler");
  }

  // Converts `count` input samples (none: the flush) and appends every sample it returns.
  void convert(const uint8_t** input, int count) {
    while (true) {
      // With input, swr_get_out_samples bounds the output for count samples. A flush instead takes
      // chunks of 4096 until nothing is left.
      const int room = input != nullptr ? swr_get_out_samples(swr_.get(), count) : 4096;
      if (room <= 0) return;
      const std::size_t at = samples_.size();
      // Grows to the full room, then shrinks to the number of samples actually written.
      samples_.resize(at + static_cast<std::size_t>(room));
      uint8_t* out = reinterpret_cast<uint8_t*>(samples_.data() + at);
      const int got = swr_convert(swr_.get(), &out, room, input, count);
      if (got < 0) {
        // Removes the unwritten room before throwing.
        samples_.resize(at);
        check(got, "resampler");
      }
      samples_.resize(at + static_cast<std::size_t>(got));
      if (input != nullptr || got == 0) return;  // a flush repeats until nothing is left
    }
  }

  int rate_;
  std::unique_ptr<SwrContext, ResamplerFreer> swr_;
  std::vector<int16_t> samples_;
};

}  // namespace

bool ffmpeg_available() { return true; }

// Sample rate of the first audio stream, read from the container's parameters without decoding
// anything.
int ffmpeg_stream_rate(const std::filesystem::path& path) {
  auto [input, stream] = open_audio(path);
  return input->streams[stream]->codecpar->sample_rate;
}

// Each packet of the chosen stream is sent to the decoder, then every frame that is ready is
// drained into the collector. At end of file a null packet starts the decoder's flush, and a last
// drain collects what remains. The collector then flushes the resampler.
std::vector<int16_t> ffmpeg_decode(const std::filesystem::path& path, int rate) {
  auto [input, stream] = open_audio(path);
  const AVCodecParameters* params = input->streams[stream]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(params->codec_id);
  if (codec == nullptr) throw DecodeError(path.string() + ": no decoder for the audio stream");
  std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
  if (!decoder) throw DecodeError("out of memory");
  check(avcodec_parameters_to_context(decoder.get(), params), path.string());
  check(avcodec_open2(decoder.get(), codec, nullptr), path.string());
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  if (!packet || !frame) throw DecodeError("out of memory");
  Collector collector(rate);

  const auto drain = [&] {
    while (true) {
      const int result = avcodec_receive_frame(decoder.get(), frame.get());
      // EAGAIN means the decoder needs another packet. EOF comes only after the null-packet flush.
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
      check(result, path.string());
      collector.add(frame.get());
      // Unreferencing lets the next avcodec_receive_frame reuse the same frame.
      av_frame_unref(frame.get());
    }
  };
  while (true) {
    const int result = av_read_frame(input.get(), packet.get());
    if (result == AVERROR_EOF) break;
    check(result, path.string());
    if (packet->stream_index == stream) {
      const int sent = avcodec_send_packet(decoder.get(), packet.get());
      // The packet's data is released right after sending, so the next av_read_frame fills an
      // empty packet.
      av_packet_unref(packet.get());
      check(sent, path.string());
      drain();
    } else {
      // Packets of other streams are dropped unread.
      av_packet_unref(packet.get());
    }
  }
  check(avcodec_send_packet(decoder.get(), nullptr), path.string());
  drain();
  return collector.finish();
}

}  // namespace vorlang
