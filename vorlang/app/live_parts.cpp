/*
 * Builds the pipeline's link options from the command line and the engine. These are the fake
 * microphone files, a getter that reads the engine's outputs anew at each call, and voice-test
 * hooks that ask the engine's services for a voice and play it straight to an output device.
 */
#include "vorlang/app/live_parts.h"

#include <stdexcept>

#include "vorlang/audio/device/audio_backend.h"
#include "vorlang/audio/device/devices.h"

namespace vorlang {

namespace {

live::VoiceTestHooks voice_test_hooks(Listener& engine, const Options& options) {
  live::VoiceTestHooks hooks;
  hooks.voice = [&engine](const std::string& lang) {
    // A missing voice service fails the test with a message that names the language.
    if (!engine.services.voice) throw std::runtime_error("No voice for " + lang + ".");
    return engine.services.voice(lang);
  };
  // Straight to the device: the test's sound is no translation, so no output queues it.
  hooks.play = [](const platforms::Spoken& sound, const std::string& device) {
    play_clip(portaudio(), resolve_device(DeviceRequest(device), "output"), sound.sample_rate, sound.samples);
  };
  if (options.fake_speakers) hooks.fake_out = std::filesystem::path(*options.fake_speakers);
  return hooks;
}

}  // namespace

live::LinkOptions live_link_options(Listener& engine, const Options& options) {
  live::LinkOptions link;
  for (const auto& file : options.fake_mic) link.fakes.emplace_back(file);
  link.outputs = [&engine] { return engine.settings().outputs(); };
  link.pipeline.voice_test = voice_test_hooks(engine, options);
  return link;
}

}  // namespace vorlang
