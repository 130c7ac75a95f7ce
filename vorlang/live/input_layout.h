// Which inputs the speaker list asks for: the shared room microphone for everyone without a
// microphone of their own, one input per own microphone, and the far input that hears the
// people on the phone through the computer's sound output. Only decides; opens nothing.
//
//   auto plans = plan_inputs(speakers, settings["mic"], computer_device);
//   for (const InputPlan& p : plans) make_input(p);   // index = position in the list
//   std::size_t file = fake_index("fake:1", fakes.size());   // 1
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"

namespace vorlang::live {

struct SpeakerSeat {
  std::string where = "room";  // "phone" or "room"
  std::string mic;             // the speaker's own microphone; empty for none
};

// The cleaned `speakers` setting as seats.
std::vector<SpeakerSeat> speaker_seats(const support::Json& speakers);

struct InputPlan {
  enum class Kind { room, own, far };
  Kind kind = Kind::room;
  std::string device;          // device name ("" for the default input; the computer-audio device for far)
  std::optional<int> speaker;  // the fixed speaker of an own microphone
  std::vector<int> allowed;    // ascending
  bool operator==(const InputPlan&) const = default;
};

// `computer_device`: the computer-audio device when computer audio can be used (test files
// given, or the platform offers it), else empty.
std::vector<InputPlan> plan_inputs(const std::vector<SpeakerSeat>& seats, const std::string& shared_mic,
                                   const std::string& computer_device);

// Which of `count` test files a device name stands for: "fake:N" (up to the next ":") names
// file N, the last one when N is past the end; any other name names file 0. Throws
// std::invalid_argument when N is not a whole number, and for a negative N.
std::size_t fake_index(const std::string& device, std::size_t count);

}  // namespace vorlang::live
