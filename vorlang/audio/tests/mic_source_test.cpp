/*
 * Checks MicSource against a fake backend: which device and rate it opens, how blocks from the
 * stream callback reach its frame queue, how failures and unlisted devices are named, and that
 * close, reset and reopen keep one queue. Each test builds the backend from a device list and a
 * map from list position to accepted rates. The backend records every stream it opens, plus its
 * closes and re-initialisations, for the assertions to read.
 */
#include "vorlang/audio/mic_source.h"

#include <gtest/gtest.h>

#include "vorlang/audio/device/testing/fake_backend.h"
#include "vorlang/audio/tests/test_support.h"

namespace vorlang {
namespace {

using testing::FakeBackend;
using testing::LogCapture;

// Keys of `accepts` are positions in `list`; a device missing from the map takes no rate at all.
FakeBackend backend_with(std::vector<AudioDeviceInfo> list, std::map<int, std::set<int>> accepts) {
  FakeBackend b;
  b.list = std::move(list);
  b.accepts = std::move(accepts);
  return b;
}

TEST(MicSource, OpensAt48kWhenTheDeviceAllowsIt) {
  // "USB Mic" is position 1 and takes both rates; 48000 is tried first and wins.
  FakeBackend b = backend_with({{"Default Mic", 0, 1, 0}, {"USB Mic", 0, 2, 0}}, {{1, {48000, 16000}}});
  LogCapture log;
  MicSource mic("USB Mic", b);
  EXPECT_EQ(mic.kind(), "mic");
  EXPECT_EQ(mic.rate(), 48000);
  EXPECT_TRUE(b.streams.empty());  // constructing touches no device
  EXPECT_EQ(mic.open(), 48000);
  ASSERT_EQ(b.streams.size(), 1u);
  // A block is 30 ms: 48000 x 0.03 = 1440 frames here, and 16000 x 0.03 = 480 in the fallback
  // test.
  EXPECT_EQ(b.streams[0]->frames_per_block, 1440u);
  EXPECT_TRUE(b.streams[0]->started);
  EXPECT_EQ(mic.name(), "USB Mic");
  EXPECT_TRUE(log.contains("INFO mic open: USB Mic at 48000 Hz"));
  const std::vector<int16_t> samples(1440, 9);
  // Calling the recorded callback stands in for the device delivering audio; the samples appear
  // unchanged as one queued Block.
  b.streams[0]->callback(samples.data(), samples.size());
  auto item = mic.frames()->try_get();
  ASSERT_TRUE(item);
  EXPECT_EQ(std::get<Block>(*item), samples);
}

TEST(MicSource, FallsBackTo16kSilently) {
  FakeBackend b = backend_with({{"Old Mic", 0, 1, 0}}, {{0, {16000}}});
  LogCapture log;
  // An empty name means the default device, here "Old Mic" at position 0; it refuses 48000, so
  // 16000 is opened.
  MicSource mic("", b);
  EXPECT_EQ(mic.open(), 16000);
  EXPECT_EQ(mic.rate(), 16000);
  EXPECT_EQ(b.streams.back()->frames_per_block, 480u);
  EXPECT_EQ(mic.name(), "Old Mic");
  EXPECT_FALSE(log.contains("48000"));
  EXPECT_TRUE(log.contains("mic open: Old Mic at 16000 Hz"));
}

TEST(MicSource, BothRatesRefusedNamesTheDeviceAndTheLastError) {
  struct Case {
    std::string device_name;
    std::string quoted;
  };
  // Quoting rule: single quotes unless the name holds one, then double quotes. A name holding both
  // kinds keeps single quotes and escapes its inner ones, so Say "hi" 'now' becomes 'Say "hi"
  // \'now\''.
  for (const Case& c : std::vector<Case>{{"Desk Mic", "'Desk Mic'"}, {"Bob's Mic", "\"Bob's Mic\""},
                                         {"Say \"hi\" 'now'", "'Say \"hi\" \\'now\\''"}}) {
    FakeBackend b = backend_with({{c.device_name, 0, 1, 0}}, {{0, {48000}}});
    b.start_errors[48000] = "Device unavailable";
    // "0" picks the device by its position in the list.
    MicSource mic("0", b);
    try {
      mic.open();
      ADD_FAILURE();
    } catch (const AudioError& error) {
      // The message carries the last error, from the 16000 attempt the device does not accept, not
      // the 48000 start error "Device unavailable".
      EXPECT_EQ(std::string(error.what()), "can't open the microphone " + c.quoted + " (Invalid sample rate)");
    }
    // After both rates fail, rate() still reports the first one tried.
    EXPECT_EQ(mic.rate(), 48000);
    EXPECT_EQ(b.closes, 1);  // the stream that failed to start is released
    mic.close();
    EXPECT_EQ(b.closes, 1);
  }
}

// A device the library cannot name is told as the one that was meant, not as a placeholder.
TEST(MicSource, AnUnlistedDeviceIsNamedByWhatWasAskedFor) {
  struct Case {
    std::string device;
    std::string message;
    std::string name;
  };
  for (const Case& c : std::vector<Case>{
           {"", "can't open the default microphone (No default input device available)", "Default microphone"},
           {"5", "can't open microphone 5 (Invalid sample rate)", "Microphone 5"}}) {
    FakeBackend b = backend_with({{"Desk Mic", 0, 1, 0}}, {});
    // With no default input, "" has no device to fall back on.
    b.default_input.reset();
    MicSource mic(c.device, b);
    try {
      mic.open();
      ADD_FAILURE() << c.device;
    } catch (const AudioError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
    // An unopened device is named "Default microphone" for "" and "Microphone N" for a number.
    EXPECT_EQ(mic.name(), c.name);
  }
}

TEST(MicSource, UnknownNameOpensTheDefaultDevice) {
  FakeBackend b = backend_with({{"Built-in", 0, 1, 0}}, {{0, {48000}}});
  MicSource mic("Gone Mic", b);
  EXPECT_EQ(mic.open(), 48000);
  // An unknown name falls back to the default input, position 0.
  EXPECT_EQ(b.streams[0]->device, 0);
  EXPECT_EQ(mic.name(), "Built-in");
}

TEST(MicSource, CloseResetOpenKeepsTheQueue) {
  FakeBackend b = backend_with({{"Mic", 0, 1, 0}}, {{0, {48000, 16000}}});
  MicSource mic("", b);
  // Closing before any open releases no stream: `closes` stays 0.
  mic.close();
  mic.close();
  EXPECT_EQ(b.closes, 0);
  const auto frames = mic.frames();
  mic.open();
  const std::vector<int16_t> one(1440, 1);
  b.streams[0]->callback(one.data(), one.size());
  mic.close();
  EXPECT_TRUE(b.streams[0]->closed);
  mic.reset();
  EXPECT_EQ(b.reinits, 1);
  b.accepts[0] = {16000};  // the device changed while the library was re-initialised
  EXPECT_EQ(mic.open(), 16000);
  const std::vector<int16_t> two(480, 2);
  b.streams[1]->callback(two.data(), two.size());
  // The queue object survives close, reset and reopen. Nothing was read from it, so it holds both
  // blocks: 1440 samples, then 480.
  EXPECT_EQ(mic.frames(), frames);
  EXPECT_EQ(frames->size(), 2u);
}

}  // namespace
}  // namespace vorlang
