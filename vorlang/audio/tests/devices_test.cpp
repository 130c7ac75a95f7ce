/*
 * Tests device listing, name resolution, logging and computer-audio offers against a fake backend.
 * The backend's host APIs and devices are laid out like those of a Windows machine. Cases cover
 * which host API is chosen per platform, which devices the input and output lists show, how a
 * request by index, digits, name or name prefix resolves, what the not-found warnings say, how a
 * failing library is handled, and when computer audio is offered.
 */
#include "vorlang/audio/device/devices.h"
#include "vorlang/audio/loopback.h"

#include <gtest/gtest.h>

#include "vorlang/audio/device/testing/fake_backend.h"
#include "vorlang/audio/tests/fake_loopback.h"
#include "vorlang/audio/tests/test_support.h"

namespace vorlang {
namespace {

using testing::FakeBackend;
using testing::FakeLoopback;
using testing::LogCapture;

// The fields are the name, host API index, input channels and output channels. Each helper gives 2
// channels on the side or sides the device has, and 0 on the other.
AudioDeviceInfo in(std::string name, int api, int channels = 2) { return {std::move(name), api, channels, 0}; }
AudioDeviceInfo out(std::string name, int api) { return {std::move(name), api, 0, 2}; }
AudioDeviceInfo both(std::string name, int api) { return {std::move(name), api, 2, 2}; }

FakeBackend windows_backend() {
  FakeBackend b;
  b.apis = {{"MME"}, {"Windows DirectSound"}, {"ASIO"}, {"Windows WASAPI"}, {"Windows WDM-KS"}};
  b.list = {
      in("Microsoft Sound Mapper - Input", 0),  // 0
      in("USB Mic", 0),                         // 1
      in("Primary Sound Capture Driver", 1),    // 2
      in("USB Mic", 1),                         // 3
      in("USB Mic", 1),                         // 4: reported twice
      out("Primary Sound Driver", 1),           // 5
      out("Speakers (Realtek High Definition Audio)", 1),  // 6
      both("Headset Earphone and Microphone", 1),          // 7
      in("Line In (WASAPI only)", 3),                      // 8
      out("Output Only Name", 1),                          // 9
      in("Microphone Array (Intel Smart Sound Technology)", 3),  // 10
  };
  // The default input is device 1, which belongs to host API 0.
  b.default_input = 1;
  return b;
}

TEST(Devices, HostApiChoice) {
  FakeBackend b = windows_backend();
  // On Windows, the result here is host API 1, not the default input's host API 0.
  EXPECT_EQ(host_api(b, platforms::Platform::windows), 1);
  b.apis = {{"MME"}, {"Windows WASAPI"}};
  b.default_input = 8;
  // With only two host APIs listed, the result is 3, the host API of the new default input, device
  // 8.
  EXPECT_EQ(host_api(b, platforms::Platform::windows), 3);
  FakeBackend linux_backend;
  linux_backend.list = {out("hdmi", 0), in("pulse", 1)};
  linux_backend.default_input = 1;
  // On other platforms the result here is host API 1, which is the default input's host API.
  EXPECT_EQ(host_api(linux_backend, platforms::Platform::other), 1);
  linux_backend.default_input.reset();
  EXPECT_EQ(host_api(linux_backend, platforms::Platform::mac), 0);
  linux_backend.default_output.reset();
  // With neither default present, the result is host API 0.
  EXPECT_EQ(host_api(linux_backend, platforms::Platform::other), 0);
}

TEST(Devices, ListsShowTheChosenHostApiWithoutPseudoDevicesOrRepeats) {
  FakeBackend b = windows_backend();
  // Only host API 1 devices with input channels are listed. The pseudo device "Primary Sound
  // Capture Driver" is hidden, the second "USB Mic" is dropped, and the host API 3 input is left
  // out.
  EXPECT_EQ(input_devices(b, platforms::Platform::windows),
            (std::vector<std::string>{"USB Mic", "Headset Earphone and Microphone"}));
  EXPECT_EQ(output_devices(b, platforms::Platform::windows),
            (std::vector<std::string>{"Speakers (Realtek High Definition Audio)", "Headset Earphone and Microphone",
                                      "Output Only Name"}));
  // A failing library gives empty lists instead of throwing.
  b.failure = "PortAudio not initialized";
  EXPECT_TRUE(input_devices(b, platforms::Platform::windows).empty());
  EXPECT_TRUE(output_devices(b, platforms::Platform::windows).empty());
}

TEST(Devices, NameResolutionTable) {
  FakeBackend b = windows_backend();
  struct Case {
    DeviceRequest want;
    std::string kind;
    std::optional<int> index;
  };
  // Each case gives a request, the kind of device wanted, and the index expected.
  const std::vector<Case> cases = {
      {std::monostate{}, "input", std::nullopt},
      {std::string(""), "input", std::nullopt},
      {3, "input", 3},
      {std::string("7"), "input", 7},
      {std::string("03"), "input", 3},
      {std::string("99"), "input", 99},                    // digits are not checked
      {std::string("USB Mic"), "input", 3},                // the chosen host API wins over a lower index
      {std::string("Line In (WASAPI only)"), "input", 8},  // another host API still matches
      {std::string("Primary Sound Driver"), "output", 5},  // hidden from the list, still resolved
      {std::string("Output Only Name"), "input", std::nullopt},  // no input channels
      {std::string("usb mic"), "input", std::nullopt},           // case counts
      {std::string("Microphone Array (In"), "input", 10},        // 20 characters: a prefix matches
      {std::string("Microphone Array (I"), "input", std::nullopt},  // 19 characters: no prefix match
  };
  for (const Case& c : cases) {
    // index() shows which alternative of the request failed.
    EXPECT_EQ(resolve_device(c.want, c.kind, b, platforms::Platform::windows), c.index) << c.kind << " " << c.want.index();
  }
}

TEST(Devices, NotFoundWarnsWithAQuotedName) {
  FakeBackend b = windows_backend();
  LogCapture log;
  EXPECT_EQ(resolve_mic(std::string("Nope Mic"), b, platforms::Platform::windows), std::nullopt);
  EXPECT_EQ(resolve_device(std::string("Speakers"), "output", b, platforms::Platform::windows), std::nullopt);
  // A name containing a single quote is shown in double quotes in the warning.
  EXPECT_EQ(resolve_mic(std::string("Bob's Mic"), b, platforms::Platform::windows), std::nullopt);
  EXPECT_TRUE(log.contains("WARNING input device 'Nope Mic' not found; using the default")) << log.text();
  EXPECT_TRUE(log.contains("WARNING output device 'Speakers' not found; using the default"));
  EXPECT_TRUE(log.contains("input device \"Bob's Mic\" not found"));
}

TEST(Devices, LibraryFailures) {
  FakeBackend b;
  b.failure = "PortAudio not initialized";
  // With the library failing, mic_name falls back to the index's digits, or "None" when no index
  // is given.
  EXPECT_EQ(mic_name(3, b), "3");
  EXPECT_EQ(mic_name(std::nullopt, b), "None");
  // A name needs the device list, so it throws. Empty, absent, index and digit requests resolve
  // without the backend.
  EXPECT_THROW(resolve_mic(std::string("USB Mic"), b), AudioError);
  EXPECT_EQ(resolve_mic(std::string(""), b), std::nullopt);
  EXPECT_EQ(resolve_mic(std::monostate{}, b), std::nullopt);
  EXPECT_EQ(resolve_mic(3, b), 3);
  EXPECT_EQ(resolve_mic(std::string("3"), b), 3);
  FakeBackend ok = windows_backend();
  EXPECT_EQ(mic_name(std::nullopt, ok), "USB Mic");
  EXPECT_EQ(mic_name(7, ok), "Headset Earphone and Microphone");
  // An index with no device shows as its digits.
  EXPECT_EQ(mic_name(42, ok), "42");
  ok.default_input.reset();
  EXPECT_EQ(mic_name(std::nullopt, ok), "None");
}

TEST(Devices, ComputerAudioOffer) {
  auto loopback = std::make_shared<FakeLoopback>();
  // Computer audio is never offered on mac, even with a component.
  EXPECT_FALSE(computer_offered(platforms::Platform::mac, loopback));
  EXPECT_EQ(computer_devices(platforms::Platform::mac, loopback), std::nullopt);
  EXPECT_FALSE(computer_offered(platforms::Platform::windows, nullptr));
  EXPECT_TRUE(computer_offered(platforms::Platform::windows, loopback));
  auto listed = computer_devices(platforms::Platform::windows, loopback);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->default_, "Speakers");
  // Unlike the input and output lists, repeated names are kept here.
  EXPECT_EQ(listed->devices, (std::vector<std::string>{"Speakers", "Headphones", "Speakers"}));
  loopback->fail = true;
  LogCapture log;
  listed = computer_devices(platforms::Platform::windows, loopback);
  ASSERT_TRUE(listed);
  // A failed listing still returns a value, with an empty default and no devices, and logs a
  // warning.
  EXPECT_EQ(listed->default_, "");
  EXPECT_TRUE(listed->devices.empty());
  EXPECT_TRUE(log.contains("WARNING listing outputs for computer audio: component gone"));
  loopback->is_available = false;
  EXPECT_FALSE(computer_offered(platforms::Platform::windows, loopback));
  // The test expects the build platform with its real component not to offer computer audio.
  EXPECT_FALSE(computer_offered(platforms::PLATFORM, loopback_component()));
}

}  // namespace
}  // namespace vorlang
