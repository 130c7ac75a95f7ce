// What the page server reads and calls on the engine, the update component and the phone link.
// The application adapts its real objects to these; tests use a scripted fake. Every call may
// come from any request thread at any time, so implementations guard their own state.
//
//   class EngineForPages : public vorlang::web::WebEngine { ... };   // wraps the Listener
//   EngineForPages engine(listener);
//   auto router = vorlang::web::page_routes({bus, engine, lifeline, page});
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/json.h"
#include "vorlang/config/line.h"

namespace vorlang::web {

// The update component, when the program has one.
class UpdateControl {
 public:
  virtual ~UpdateControl() = default;
  virtual support::Json state() = 0;  // the object the page shows
  virtual void set_later() = 0;       // the user postponed the update
  virtual void check_now() = 0;       // asks for a check and returns at once
  // Starts the restart into the new version: "" when started, else why not (for the user).
  virtual std::string restart() = 0;
};

// The phone link, when the program has one (not in replay mode).
class PhoneControl {
 public:
  virtual ~PhoneControl() = default;
  virtual support::Json state() = 0;
  // Applies the page's change (the whole request body) and answers the new state.
  virtual support::Json set(const support::Json& change) = 0;
};

class WebEngine {
 public:
  virtual ~WebEngine() = default;

  // Program state.
  virtual bool stopping() = 0;  // the program is ending: event streams close
  virtual support::Json status() = 0;          // the "status" event
  virtual support::Json settings_state() = 0;  // the "settings" event, with "gpus" and "auto_gpu"
  virtual support::Json call_state() = 0;      // the "call" event
  virtual support::Json settings() = 0;        // the current cleaned settings
  // A consistent copy of the line table's lines, in any order.
  virtual std::vector<LineData> lines() = 0;

  // Recordings.
  virtual std::filesystem::path outdir() = 0;
  virtual std::string call_name() = 0;  // the running call's recording name; "" between calls
  virtual void open_folder(const std::filesystem::path& folder) = 0;

  // Call controls.
  virtual void set_paused(bool paused) = 0;
  virtual bool paused() = 0;
  virtual void send_status() = 0;
  // Asks the next audio loop to start a call; when none will start (the engine could not start,
  // no input has opened yet or none could, the recordings folder cannot be made or written),
  // asks nothing and returns why, for the person. "" when asked: an input that has opened, even
  // one reconnecting, starts it with its next block; until then the call waits.
  virtual std::string request_call_start() = 0;
  // Withdraws a call that waits to start and ends a running call; sends a "call" event always.
  virtual void end_call() = 0;
  virtual void set_speaker(std::int64_t seq, std::int64_t speaker) = 0;

  // Settings and models. apply_settings either applies the whole body or throws, changing nothing.
  virtual void apply_settings(const support::Json& body) = 0;
  // Answers why the settings could not be saved, "" when they were.
  virtual std::string save_settings() = 0;
  // Switches the recognition level in the background; "" gives the choice back to the program.
  // Answers what became of the pick, for the page's note: "loading", "in_use", "given_back",
  // "overtaken" (a later pick took effect first: nothing to say) or "not_offered".
  virtual std::string set_level(const std::string& level) = 0;
  virtual void fetch_gpu_pack() = 0;
  virtual support::Json gpu_pack_state() = 0;  // null when no pack is offered

  // Devices and the voice test.
  virtual std::vector<std::string> input_devices() = 0;
  virtual std::vector<std::string> output_devices() = 0;
  virtual support::Json computer_devices() = 0;  // null when computer audio is not offered
  virtual std::string say_test(const std::string& device, const std::string& lang) = 0;

  // Reply drafts.
  virtual std::vector<std::string> languages() = 0;  // the call languages
  virtual std::string target_for(const std::string& source) = 0;
  virtual std::vector<std::string> context() = 0;  // the last lines, "name: text"
  // The translator's suggestion {"formal", "simple", "terms"}; throws when there is no
  // translator or it fails.
  virtual support::Json draft_reply(const std::string& text, const std::vector<std::string>& context,
                                    const std::string& source, const std::string& target) = 0;
  virtual support::Json glossary_terms(const std::string& text) = 0;

  // Neighbours; null when absent.
  virtual UpdateControl* updates() = 0;
  virtual PhoneControl* phone() = 0;
};

}  // namespace vorlang::web
