/*
 * Turns the speakers setting into seats and groups the seats into inputs: one room input for the
 * shared microphone, one input per own microphone, and one far input for phone speakers when
 * computer audio is available. fake_index maps a test device name to a test file index.
 */
#include "vorlang/live/input_layout.h"

#include <stdexcept>

namespace vorlang::live {

std::vector<SpeakerSeat> speaker_seats(const support::Json& speakers) {
  std::vector<SpeakerSeat> seats;
  if (!speakers.is_array()) return seats;
  // A non-object entry still yields a default room seat, so seat indices stay aligned with the
  // speaker list.
  for (const auto& s : speakers) {
    SpeakerSeat seat;
    if (s.is_object()) {
      if (s.value("where", std::string()) == "phone") seat.where = "phone";
      if (s.contains("mic") && s["mic"].is_string()) seat.mic = s["mic"].get<std::string>();
    }
    seats.push_back(seat);
  }
  return seats;
}

std::vector<InputPlan> plan_inputs(const std::vector<SpeakerSeat>& seats, const std::string& shared_mic,
                                   const std::string& computer_device) {
  std::vector<int> own, room, far;
  for (int i = 0; i < static_cast<int>(seats.size()); ++i) {
    const SpeakerSeat& s = seats[static_cast<std::size_t>(i)];
    if (!s.mic.empty() && s.mic != shared_mic)
      own.push_back(i);
    else if (!computer_device.empty() && s.where == "phone")
      far.push_back(i);
    else
      room.push_back(i);
  }
  std::vector<InputPlan> plans;
  // The order is room, then own mics in speaker order, then far. Seats own, room, phone give
  // [room{1}, own{0}, far{2}].
  if (!room.empty()) plans.push_back({InputPlan::Kind::room, shared_mic, std::nullopt, room});
  for (int i : own) plans.push_back({InputPlan::Kind::own, seats[static_cast<std::size_t>(i)].mic, i, {i}});
  if (!far.empty()) plans.push_back({InputPlan::Kind::far, computer_device, std::nullopt, far});
  return plans;
}

std::size_t fake_index(const std::string& device, std::size_t count) {
  static const std::string PREFIX = "fake:";
  if (count == 0) throw std::invalid_argument("no test audio files");
  if (device.rfind(PREFIX, 0) != 0) return 0;
  const std::string number = device.substr(PREFIX.size(), device.find(':', PREFIX.size()) - PREFIX.size());
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
    throw std::invalid_argument("invalid test device number: '" + number + "'");
  std::size_t n = 0;
  for (char c : number) {
    n = n * 10 + static_cast<std::size_t>(c - '0');
    // Clamping inside the loop also keeps n from overflowing: "fake:12" with count 5 returns 4
    // once 12 is read.
    if (n >= count) return count - 1;
  }
  return n;
}

}  // namespace vorlang::live
