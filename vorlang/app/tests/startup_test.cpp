/*
 * Drives run_app with RecordingParts, a fake whose every method appends a short step name, so each
 * test compares the exact order of start and stop calls and checks the log lines. EXITS turns the
 * process exit into a thrown Exited, which exit_status catches to read the status; if run_app
 * returns without exiting, exit_status reports a failure. Tests that expect run_app to return a
 * status call it directly. Runs that get as far as the engine's run, a failed preparation or a
 * stop during preparation all end with the FINAL steps.
 */
#include "vorlang/app/startup.h"

#include <gtest/gtest.h>

#include <functional>
#include <system_error>

#include "support/testing/log_capture.h"

namespace vorlang {
namespace {

using Steps = std::vector<std::string>;

struct Exited {
  int status;
};

// Records every call in order; can fail the bind or the preparation.
struct RecordingParts : AppParts {
  Steps steps;
  // bind_fails makes bind_web throw a system_error carrying bind_error; the default,
  // address_in_use, leads to the "in use" sentence and permission_denied to the "not open" one.
  bool bind_fails = false;
  std::errc bind_error = std::errc::address_in_use;
  // bind_web checks page_unreadable before bind_fails, so PageUnreadable wins when both are set.
  bool page_unreadable = false;
  std::string engine_error;
  // What already_running answers for the port that failed to bind.
  bool copy_answers = false;
  std::string prepare_error;
  // Makes prepare return nullopt, which run_app takes as a stop during loading; it is checked
  // before prepare_error.
  bool stopped_while_preparing = false;
  std::optional<std::string> version;
  bool page_opens = true;

  void note(const std::string& step) { steps.push_back(step); }
  void print_devices() override { note("devices"); }
  void build_engine(const Options&) override {
    note("engine");
    if (!engine_error.empty()) throw std::runtime_error(engine_error);
  }
  int bind_web(int port) override {
    note("bind " + std::to_string(port));
    if (page_unreadable) throw PageUnreadable(std::make_error_code(std::errc::no_such_file_or_directory), "/app/index.html");
    if (bind_fails) throw std::system_error(std::make_error_code(bind_error), "bind");
    // Port 0 asks the system for a port; the fake answers 40000, and the replay test expects that
    // port in its log line.
    return port == 0 ? 40000 : port;
  }
  void start_phone(int port) override { note("phone " + std::to_string(port)); }
  void start_web() override { note("web"); }
  bool already_running(int port) override {
    note("probe " + std::to_string(port));
    return copy_answers;
  }
  void hold_marker() override { note("marker"); }
  void answer_starter() override { note("answered"); }
  std::optional<std::string> update_version() override { return version; }
  std::string updates_setting() override { return "on"; }
  void start_updates() override { note("updates"); }
  bool open_browser(const std::string& url) override {
    note("browser " + url);
    return page_opens;
  }
  void repair_calls() override { note("repair"); }
  void keep_awake(bool on) override { note(on ? "awake" : "asleep"); }
  std::optional<std::string> prepare(const Options&) override {
    note("prepare");
    if (stopped_while_preparing) return std::nullopt;
    if (!prepare_error.empty()) throw std::runtime_error(prepare_error);
    return "Whisper base + local";
  }
  void run(const std::optional<std::string>& replay) override { note("run " + replay.value_or("-")); }
  void fail(const std::string& problem) override { note("fail " + problem); }
  void wait_stop() override { note("wait"); }
  void set_stop() override { note("stop"); }
  // Only whole seconds are recorded, so "drain 10" in FINAL means a 10-second drain.
  void drain(double seconds) override { note("drain " + std::to_string(static_cast<int>(seconds))); }
  void end_call() override { note("end call"); }
  void close_servers() override { note("close servers"); }
};

// The pid 4242 appears in the "(pid 4242)" log lines, so run_app reports this second member as its
// process id.
const AppExits EXITS{[](int status) { throw Exited{status}; }, 4242};

int exit_status(const Options& options, RecordingParts& parts) {
  try {
    run_app(options, parts, EXITS);
  } catch (const Exited& exited) {
    return exited.status;
  }
  // Reached only when run_app returns normally; -1 never matches an expected status.
  ADD_FAILURE() << "the final steps did not end the process";
  return -1;
}

// The stop sequence: stop, a 10-second drain, end the call, close the servers, then
// keep_awake(false).
const Steps FINAL{"stop", "drain 10", "end call", "close servers", "asleep"};

Steps with_final(Steps steps) {
  steps.insert(steps.end(), FINAL.begin(), FINAL.end());
  return steps;
}

TEST(StartOrder, LiveStartsEverythingInOrderAndStopsInOrder) {
  support::testing::LogCapture log;
  RecordingParts parts;
  parts.version = "1.4";
  Options options;
  options.port = 9000;
  EXPECT_EQ(exit_status(options, parts), 0);
  // Live order: the phone view binds the page port plus one (9001), and keep_awake(true) comes
  // before prepare.
  EXPECT_EQ(parts.steps, with_final({"engine", "bind 9000", "phone 9001", "web", "marker", "answered", "updates",
                                     "browser http://127.0.0.1:9000", "repair", "awake", "prepare", "run -"}));
  std::string text = log.text();
  for (const char* line : {"INFO rirazozadez live on http://127.0.0.1:9000 (pid 4242)\n", "INFO version 1.4; updates on\n",
                           "INFO ready: Whisper base + local\n", "INFO closed\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_LT(text.find("ready:"), text.find("closed"));
}

// The phone view takes the port after the page's; only a port the system chose can be the last
// one, and then the phone view takes any free port.
TEST(StartOrder, ThePhoneViewTakesThePortAfterThePages) {
  const struct {
    int page, phone;
  } cases[] = {{9000, 9001}, {65534, 65535}, {65535, 0}};
  for (const auto& c : cases) EXPECT_EQ(phone_port(c.page), c.phone) << c.page;
}

TEST(StartOrder, ReplayLeavesOutTheLiveSurfaces) {
  support::testing::LogCapture log;
  RecordingParts parts;
  Options options;
  options.replay = "call.wav";
  options.port = 9000;
  EXPECT_EQ(exit_status(options, parts), 0);
  // Replay binds port 0 despite options.port 9000 and leaves out phone, marker, updates, browser
  // and repair; the log names the port bind_web returned.
  EXPECT_EQ(parts.steps, with_final({"engine", "bind 0", "web", "answered", "awake", "prepare", "run call.wav"}));
  EXPECT_TRUE(log.contains("INFO rirazozadez replay on http://127.0.0.1:40000 (pid 4242)"));
}

// "showing it" only when the page is shown (or no browser was asked for): a page that cannot be
// opened has been explained by the part that tried.
TEST(StartOrder, ARunningCopyOnThePortIsShownInstead) {
  struct Case {
    bool no_browser;
    bool page_opens;
    Steps steps;
    bool showing;
  };
  // When the bind fails and a copy answers the probe, its page is opened unless no_browser is set;
  // "showing it" is logged only when that page opened or none was asked for.
  const Case cases[] = {
      {false, true, {"engine", "bind 9000", "probe 9000", "browser http://127.0.0.1:9000"}, true},
      {true, true, {"engine", "bind 9000", "probe 9000"}, true},
      {false, false, {"engine", "bind 9000", "probe 9000", "browser http://127.0.0.1:9000"}, false},
  };
  for (const auto& c : cases) {
    support::testing::LogCapture log;
    RecordingParts parts;
    parts.bind_fails = true;
    parts.copy_answers = true;
    parts.page_opens = c.page_opens;
    Options options;
    options.port = 9000;
    options.no_browser = c.no_browser;
    // run_app returns 0 here without calling the exit function or running FINAL, so it is called
    // directly rather than through exit_status.
    EXPECT_EQ(run_app(options, parts, EXITS), 0);
    EXPECT_EQ(parts.steps, c.steps);
    EXPECT_EQ(log.contains("INFO already running; showing it"), c.showing) << log.text();
    EXPECT_FALSE(log.contains("closed"));
  }
}

// A start that fails before the engine runs logs the error as "crash" and ends with one
// sentence the person can act on, and status 1.
TEST(StartOrder, AFailedStartEndsWithOneSentenceAndStatusOne) {
  struct Case {
    const char* name;
    std::function<void(RecordingParts&)> arrange;
    Steps steps;
    std::string sentence;
  };
  // Each port failure is followed by a probe; with no copy answering, the error code picks the
  // sentence. An engine that fails to build stops before any bind.
  const Case cases[] = {
      {"held port", [](RecordingParts& p) { p.bind_fails = true; }, {"engine", "bind 9000", "probe 9000"},
       "Port 9000 is in use by another program: close that program, or start rirazozadez with --port and a free port."},
      {"refused port",
       [](RecordingParts& p) {
         p.bind_fails = true;
         p.bind_error = std::errc::permission_denied;
       },
       {"engine", "bind 9000", "probe 9000"},
       "Port 9000 is not open to this account: start rirazozadez with --port and a port above 1023."},
      {"no page", [](RecordingParts& p) { p.page_unreadable = true; }, {"engine", "bind 9000", "probe 9000"},
       "The program's page could not be read (/app/index.html: No such file or directory): install Sprevo again."},
      {"no engine", [](RecordingParts& p) { p.engine_error = "settings unreadable"; }, {"engine"},
       "rirazozadez could not start (settings unreadable): start it again, and if that fails too, install Sprevo "
       "again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::testing::LogCapture log;
    RecordingParts parts;
    c.arrange(parts);
    Options options;
    options.port = 9000;
    EXPECT_EQ(exit_status(options, parts), 1);
    EXPECT_EQ(parts.steps, c.steps);
    const std::string text = log.text();
    EXPECT_NE(text.find("CRITICAL crash\n"), std::string::npos) << text;
    // The last CRITICAL line must be exactly the action sentence, coming after the earlier
    // "CRITICAL crash" line.
    EXPECT_EQ(text.substr(text.rfind("CRITICAL ")), "CRITICAL " + c.sentence + "\n") << text;
    // These failures end before the stop sequence, so no "closed" line appears.
    EXPECT_EQ(text.find("closed"), std::string::npos);
  }
}

TEST(StartOrder, AFailedPreparationShowsTheProblemUntilStopped) {
  struct Case {
    bool replay;
    int status;
    Steps tail;
  };
  // Live mode reports the problem through fail, waits for a stop and exits 0; replay exits 1
  // without waiting.
  const Case cases[] = {
      {false, 0, {"prepare", "fail No speech model installed. Install Sprevo again.", "wait"}},
      {true, 1, {"prepare", "fail No speech model installed. Install Sprevo again."}},
  };
  for (const auto& c : cases) {
    support::testing::LogCapture log;
    RecordingParts parts;
    parts.prepare_error = "No speech model installed. Install Sprevo again.";
    Options options;
    options.no_browser = true;
    if (c.replay) options.replay = "call.wav";
    EXPECT_EQ(exit_status(options, parts), c.status);
    // Only the tail is compared, because the steps before prepare differ between live and replay.
    Steps tail(parts.steps.end() - static_cast<long>(c.tail.size() + FINAL.size()), parts.steps.end());
    EXPECT_EQ(tail, with_final(c.tail));
    EXPECT_TRUE(log.contains("ERROR fatal\n"));
    EXPECT_TRUE(log.contains("INFO closed"));
  }
}

// A stop while the models load ends the program without running or waiting for them.
TEST(StartOrder, AStopDuringThePreparationEndsWithoutARun) {
  for (const bool replay : {false, true}) {
    support::testing::LogCapture log;
    RecordingParts parts;
    parts.stopped_while_preparing = true;
    Options options;
    options.no_browser = true;
    if (replay) options.replay = "call.wav";
    EXPECT_EQ(exit_status(options, parts), 0);
    // Nothing but prepare comes before FINAL: after a nullopt from prepare there is neither a run
    // nor a wait.
    Steps tail(parts.steps.end() - static_cast<long>(1 + FINAL.size()), parts.steps.end());
    EXPECT_EQ(tail, with_final({"prepare"}));
    EXPECT_FALSE(log.contains("ready"));
    EXPECT_TRUE(log.contains("INFO closed"));
  }
}

TEST(StartOrder, DeviceListBuildsNothingElse) {
  RecordingParts parts;
  Options options;
  options.list_devices = true;
  options.replay = "call.wav";
  // list_devices takes precedence over replay: run_app prints the devices and returns 0 without
  // building or binding anything.
  EXPECT_EQ(run_app(options, parts, EXITS), 0);
  EXPECT_EQ(parts.steps, (Steps{"devices"}));
}

}  // namespace
}  // namespace vorlang
