// The real program, started by the tests on free ports with their own data folders.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platforms/platform.h"
#include "support/http/testing/loopback_client.h"
#include "support/process.h"
#include "support/testing/eventually.h"
#include "support/testing/planted.h"
#include "support/testing/row_name.h"
#include "support/testing/wav_builder.h"
#include "vorlang/app/options.h"
#include "vorlang/app/running_copy.h"
#include "vorlang/app/tests/running_program.h"

namespace vorlang {
namespace {

namespace fs = std::filesystem;
using app_testing::last_live_pid;
using app_testing::RunningProgram;
using app_testing::wait_until;

// The last line of a text, without its line end.
std::string last_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

std::string ping(int port) {
  support::http::LoopbackClient client(static_cast<std::uint16_t>(port));
  client.send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  return client.reply().body;
}

TEST(Program, ServesPingAndASecondCopyShowsTheFirst) {
  const int port = app_testing::free_port();
  const std::string port_text = std::to_string(port);
  // "--stay": no page connects, and a busy machine may outlast the program's wait for its first page.
  RunningProgram first(RIRAZOZADEZ_PROGRAM, {"--port", port_text, "--no-browser", "--stay"});
  ASSERT_TRUE(first.wait_for_log("INFO rirazozadez live on http://127.0.0.1:" + port_text + " (pid " +
                                 std::to_string(first.pid()) + ")"))
      << first.log() << first.err();
  EXPECT_EQ(ping(port), R"({"app": "talvero", "pid": )" + std::to_string(first.pid()) + "}");
  EXPECT_TRUE(already_running(port, app_testing::HANG_LIMIT));

  support::http::LoopbackClient page(static_cast<std::uint16_t>(port));
  page.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port_text + "\r\n" + first.page_cookie(port) + "\r\n");
  auto reply = page.reply();
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("<html"), std::string::npos);
  support::http::LoopbackClient phone(static_cast<std::uint16_t>(port));
  phone.send("GET /phone HTTP/1.1\r\nHost: 127.0.0.1:" + port_text + "\r\n" + first.page_cookie(port) + "\r\n");
  EXPECT_NE(phone.reply().body.find("\"port\": " + std::to_string(port + 1) + ","), std::string::npos);

  RunningProgram second(RIRAZOZADEZ_PROGRAM, {"--port", port_text, "--no-browser"}, first.data());
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(first.wait_for_log("INFO already running; showing it\n"));

  // A copy without its page document behaves as if its port were taken.
  support::testing::TempDir bare;
  fs::copy_file(RIRAZOZADEZ_PROGRAM, bare / "rirazozadez");
  ::chmod((bare / "rirazozadez").c_str(), 0755);
  RunningProgram no_page(bare / "rirazozadez", {"--port", port_text, "--no-browser"}, first.data());
  EXPECT_EQ(no_page.wait(), 0);
  RunningProgram no_page_alone(bare / "rirazozadez",
                               {"--port", std::to_string(app_testing::free_port()), "--no-browser"});
  EXPECT_EQ(no_page_alone.wait(), 1);
  EXPECT_TRUE(last_line(no_page_alone.err())
                  .ends_with("CRITICAL The program's page could not be read (" + (bare / "index.html").string() +
                             ": No such file or directory): install Sprevo again."))
      << no_page_alone.err();

  first.signal(SIGINT);
  EXPECT_EQ(first.wait(), 0) << first.err();
  std::string log = first.log();
  EXPECT_EQ(log.substr(log.rfind('\n', log.size() - 2) + 1).substr(20), "INFO closed\n");
}

// Only a browser given the token (the one the program opens) gets the page; a second copy opens
// the running copy's page with that copy's token.
TEST(Program, ThePageIsForTheUserWithItsTokenAndASecondCopyOpensIt) {
  support::testing::TempDir bin;
  const fs::path opened = bin / "opened.txt";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$1\" >> \"" << opened.string() << "\"\n";
  ::chmod((bin / "xdg-open").c_str(), 0755);
  const std::vector<std::pair<std::string, std::string>> env{{"PATH", bin.path().string() + ":/usr/bin:/bin"}};
  const int port = app_testing::free_port();
  const std::string port_text = std::to_string(port);
  // "--stay": the opened "browser" connects no page, and a busy machine may outlast the program's
  // wait for its first page.
  RunningProgram first(RIRAZOZADEZ_PROGRAM, {"--port", port_text, "--stay"}, {}, -1, env);
  ASSERT_TRUE(first.wait_for_log("INFO rirazozadez live on")) << first.log();
  const std::string token = support::read_file(first.data() / "page-token").value_or("").substr(0, 64);
  ASSERT_EQ(token.size(), 64u);
  struct stat info {};
  ASSERT_EQ(::stat((first.data() / "page-token").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string address = "http://127.0.0.1:" + port_text + "/?token=" + token;
  EXPECT_NE(first.out().find("Page: " + address + "\n"), std::string::npos) << first.out();
  EXPECT_EQ(first.log().find(token), std::string::npos);  // never in the log

  auto ask = [&](const std::string& target, const std::string& headers) {
    support::http::LoopbackClient client(static_cast<std::uint16_t>(port));
    client.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + port_text + "\r\n" + headers + "\r\n");
    return client.reply();
  };
  EXPECT_EQ(ask("/", "").status, 403);
  EXPECT_EQ(ask("/phone", "").status, 403);
  EXPECT_EQ(ask("/?token=" + std::string(64, '0'), "").status, 403);
  const auto welcome = ask("/?token=" + token, "");
  EXPECT_EQ(welcome.status, 303);
  EXPECT_EQ(welcome.header("location"), "/");
  EXPECT_EQ(ask("/", first.page_cookie(port)).status, 200);
  // The printed address again, in a browser that holds the cookie (another tab, a later start).
  const auto again = ask("/?token=" + token, first.page_cookie(port));
  EXPECT_EQ(again.status, 303);
  EXPECT_EQ(again.header("location"), "/");

  RunningProgram second(RIRAZOZADEZ_PROGRAM, {"--port", port_text}, first.data(), -1, env);
  EXPECT_EQ(second.wait(), 0);
  std::string seen;
  support::testing::eventually(
      [&] {
        seen = support::read_file(opened).value_or("");
        return seen.find('\n', seen.find('\n') + 1) != std::string::npos;
      },
      app_testing::HANG_LIMIT);
  EXPECT_EQ(seen, address + "\n" + address + "\n");  // the first copy's start, then the second copy's
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
}

// How many times `part` stands in `text`.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The status of the page at `port` for a browser whose cookie holds `token`.
int page_status(int port, const std::string& token) {
  return app_testing::ask(port, "GET", "/", "", "Cookie: rirazozadez-" + std::to_string(port) + "=" + token + "\r\n")
      .status;
}

// One token per data folder: made at the first start, private, and used again by every later
// start. A replay and a second copy leave it alone, so the running copy's page stays open with
// it, and a page opened before a restart (its cookie) is let in after it. Removing the file makes
// a new one.
TEST(Program, ThePageTokenLastsAndNeitherAReplayNorASecondCopyTakesItAway) {
  support::testing::TempDir data;
  const fs::path file = data / "page-token";
  const int port = app_testing::free_port();
  // No page connects here: "--stay" keeps a copy from closing itself for want of one when a busy
  // machine makes the test outlast the two minutes the program waits for its first page.
  const std::vector<std::string> live{"--port", std::to_string(port), "--no-browser", "--stay"};
  const std::string started = "INFO rirazozadez live on";
  const auto saved = [&] { return support::read_file(file).value_or(""); };
  std::string token;
  {
    RunningProgram first(RIRAZOZADEZ_PROGRAM, live, data.path());
    ASSERT_TRUE(first.wait_for_log(started)) << first.log();
    token = saved().substr(0, saved().find('\n'));
    ASSERT_EQ(token.size(), 64u);
    EXPECT_EQ(page_status(port, token), 200);

    // A replay serves its own page with a token of its own, which it prints and saves nowhere
    // (without models it ends soon after).
    support::testing::write_wav(data / "call.wav", std::vector<int16_t>(16000, 0), 16000);
    RunningProgram replay(RIRAZOZADEZ_PROGRAM, {"--replay", (data / "call.wav").string()}, data.path());
    ASSERT_TRUE(replay.wait_for_log("INFO rirazozadez replay on http://127.0.0.1:")) << replay.log();
    EXPECT_NE(replay.wait(), -1000);
    EXPECT_NE(replay.out().find("/?token="), std::string::npos) << replay.out();
    EXPECT_EQ(replay.page_token().size(), 64u);
    EXPECT_NE(replay.page_token(), token);
    EXPECT_EQ(saved(), token + "\n");

    RunningProgram second(RIRAZOZADEZ_PROGRAM, live, data.path());
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(saved(), token + "\n");
    EXPECT_EQ(page_status(port, token), 200);
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), 0);
  }
  {
    RunningProgram restarted(RIRAZOZADEZ_PROGRAM, live, data.path());
    ASSERT_TRUE(wait_until([&] { return count_of(restarted.log(), started) == 2; })) << restarted.log();
    EXPECT_EQ(page_status(port, token), 200);
    EXPECT_EQ(saved(), token + "\n");
    restarted.signal(SIGTERM);
    EXPECT_EQ(restarted.wait(), 0);
  }
  fs::remove(file);
  RunningProgram renewed(RIRAZOZADEZ_PROGRAM, live, data.path());
  ASSERT_TRUE(wait_until([&] { return count_of(renewed.log(), started) == 3; })) << renewed.log();
  const std::string fresh = saved().substr(0, 64);
  EXPECT_EQ(fresh.size(), 64u);
  EXPECT_NE(fresh, token);
  EXPECT_EQ(page_status(port, token), 403);
  EXPECT_EQ(page_status(port, fresh), 200);
  renewed.signal(SIGTERM);
  EXPECT_EQ(renewed.wait(), 0);
}

// The lasting token is read or made only once this copy holds the port: a second start whose
// port is taken makes none of its own. It reads the running copy's token from the file just
// after its "/ping", which the running copy answers only once the file holds its token again:
// a removed file is written back, private. When the file cannot be written back (a folder
// stands at its name), the second start opens no address that would only be refused, and says
// on its terminal what to do.
TEST(Program, ASecondStartAfterTheTokenFileIsGoneOpensTheRunningPageOrSaysWhatToDo) {
  struct Row {
    const char* name;
    bool folder_in_the_way;
  };
  for (const Row row : {Row{"the file removed", false}, Row{"a folder at the file's name", true}}) {
    SCOPED_TRACE(row.name);
    support::testing::TempDir bin;
    const fs::path opened = bin / "opened.txt";
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$1\" >> \"" << opened.string() << "\"\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::vector<std::pair<std::string, std::string>> env{{"PATH", bin.path().string() + ":/usr/bin:/bin"}};
    const int port = app_testing::free_port();
    const std::string address = "http://127.0.0.1:" + std::to_string(port);
    // "--stay": no page connects, and a busy machine may outlast the program's wait for its first page.
    RunningProgram first(RIRAZOZADEZ_PROGRAM, {"--port", std::to_string(port), "--no-browser", "--stay"}, {}, -1, env);
    ASSERT_TRUE(first.wait_for_log("INFO rirazozadez live on")) << first.log();
    const fs::path file = first.data() / "page-token";
    const std::string token = support::read_file(file).value_or("").substr(0, 64);
    ASSERT_EQ(token.size(), 64u);
    fs::remove(file);
    if (row.folder_in_the_way) fs::create_directory(file);

    RunningProgram second(RIRAZOZADEZ_PROGRAM, {"--port", std::to_string(port)}, first.data(), -1, env);
    EXPECT_EQ(second.wait(), 0);
    // Both copies log to the data folder's log: the second says what it did, the first what it found.
    EXPECT_EQ(first.log().find("INFO already running; showing it\n") != std::string::npos, !row.folder_in_the_way)
        << first.log();
    if (row.folder_in_the_way) {
      const std::string not_opened = "WARNING already running at " + address +
                                     ", but its page was not opened (no token could be read from " + file.string() +
                                     "): open the address that copy printed when it started, or end that copy and "
                                     "start rirazozadez again\n";
      EXPECT_NE(first.log().find(not_opened), std::string::npos) << first.log();
      EXPECT_NE(second.err().find("rirazozadez already runs at " + address + ", but its page's token could not be "
                                  "read from " + file.string() + ": open the address that copy printed when it "
                                  "started (" + address + "/?token=...), or end that copy and start rirazozadez "
                                  "again.\n"),
                std::string::npos)
          << second.err();
      EXPECT_TRUE(first.wait_for_log("WARNING page: page-token cannot be written again (")) << first.log();
      EXPECT_FALSE(fs::exists(opened));  // the second start has ended: it opened nothing
    } else {
      EXPECT_EQ(support::read_file(file).value_or(""), token + "\n");
      EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_TRUE(first.wait_for_log("INFO page: page-token was gone; written again\n")) << first.log();
      EXPECT_TRUE(wait_until([&] { return support::read_file(opened).value_or("") == address + "/?token=" + token + "\n"; }))
          << support::read_file(opened).value_or("");
    }
    EXPECT_EQ(first.log().find(token), std::string::npos);  // never in the log
    EXPECT_EQ(page_status(port, token), 200);
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), 0);
  }
}

// Permission bits of a path.
unsigned mode_of(const fs::path& path) {
  return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::all);
}

// A data folder that does not exist yet is made, and what the program keeps there is for this
// user alone.
TEST(Program, MakesAMissingDataFolderAndKeepsWhatItWritesThereForTheUserAlone) {
  support::testing::TempDir root;
  const fs::path data = root / "new" / "rirazozadez";
  const int port = app_testing::free_port();
  RunningProgram program(RIRAZOZADEZ_PROGRAM, {"--port", std::to_string(port), "--no-browser"}, data, -1,
                         {{"RIRAZOZADEZ_PHONE_HOST", "127.0.0.1"}});
  ASSERT_TRUE(program.wait_for_log("INFO rirazozadez live on")) << program.err();
  const auto saved = app_testing::ask(port, "POST", "/settings", R"({"screen": "en"})", program.page_cookie(port));
  EXPECT_EQ(saved.status, 200) << saved.body;
  const auto phone = app_testing::ask(port, "POST", "/phone", R"({"on": true})", program.page_cookie(port));
  EXPECT_EQ(phone.status, 200) << phone.body;
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0);
  EXPECT_EQ(mode_of(root / "new"), 0700u);
  EXPECT_EQ(mode_of(data), 0700u);
  for (const char* name : {"rirazozadez.log", "page-token", "settings.json", "phone.json"}) {
    ASSERT_TRUE(fs::exists(data / name)) << name;
    EXPECT_EQ(mode_of(data / name), 0600u) << name;
  }
}

// Another account's log file, writable by all, stands in the data folder (a folder others can
// write is refused outright, but root, or an older copy of the folder, can leave one): the program
// leaves it alone, says why on standard error, and logs to a fresh file of its own. The older
// files it keeps there, a backup of the log and the copy of a settings file it could not read,
// are made this user's alone.
TEST(Program, APlantedLogFileIsRefusedAndTheFilesKeptThereArePrivate) {
  support::testing::TempDir data;
  const fs::path planted = data / "rirazozadez.log";
  std::ofstream(planted) << "planted\n";
  fs::permissions(planted, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
  if (!support::testing::give_away(planted)) GTEST_SKIP() << support::testing::NOT_PLANTED << " the log file";
  std::ofstream(data / "rirazozadez.log.1") << "older\n";
  std::ofstream(data / "settings.json") << "{\"mic\": ";
  for (const char* name : {"rirazozadez.log.1", "settings.json"})
    fs::permissions(data / name,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  const int port = app_testing::free_port();
  RunningProgram program(RIRAZOZADEZ_PROGRAM, {"--port", std::to_string(port), "--no-browser"}, data.path(), -1,
                         {{"RIRAZOZADEZ_PHONE_HOST", "127.0.0.1"}});
  ASSERT_TRUE(wait_until([&] { return program.err().find("INFO rirazozadez live on") != std::string::npos; }))
      << program.err();
  const std::string refused =
      "WARNING log: " + planted.string() + " was refused: it belongs to another account; the log goes to ";
  const auto at = program.err().find(refused);
  ASSERT_NE(at, std::string::npos) << program.err();
  const std::string err = program.err();
  const fs::path fresh = err.substr(at + refused.size(), err.find('\n', at) - at - refused.size());
  EXPECT_EQ(fresh.parent_path(), data.path());
  const auto saved = app_testing::ask(port, "POST", "/settings", R"({"screen": "en"})", program.page_cookie(port));
  EXPECT_EQ(saved.status, 200) << saved.body;
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0);

  EXPECT_EQ(support::read_file(planted), "planted\n");
  const std::string log = support::read_file(fresh).value_or("");
  EXPECT_NE(log.find(refused + fresh.string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO rirazozadez live on"), std::string::npos) << log;
  EXPECT_EQ(support::read_file(data / "settings.json.bad"), "{\"mic\": ");
  for (const fs::path& file : {fresh, data / "rirazozadez.log.1", data / "settings.json.bad", data / "settings.json"})
    EXPECT_EQ(mode_of(file), 0600u) << file;
}

// What stands at the settings file's name and its kept names, one test case each.
struct KeptSettingsRow {
  const char* what;
  std::string settings;  // the file's bytes, or those of a file inside the folder
  unsigned mode;         // of the settings file or folder
  bool folder;           // a folder at settings.json, else a file
  bool folder_at_bad;    // a folder at settings.json.bad, else an older copy there (or nothing)
  const char* kept_as;
};

void PrintTo(const KeptSettingsRow& row, std::ostream* out) { *out << row.what; }

// A settings file announced as kept is kept, whatever stands at its kept name, one too large to
// read whole, one its owner may not read and a folder at its name as well: the save moves it
// aside by its name alone, a file made private, and never writes over it unkept.
class KeptSettings : public ::testing::TestWithParam<KeptSettingsRow> {};

TEST_P(KeptSettings, AnUnreadableSettingsFileIsKeptUnderAFreeNameBeforeASaveWritesTheName) {
  const KeptSettingsRow& row = GetParam();
  // Root reads a file of any mode: the file would be read, not kept.
  if (row.mode == 0000 && ::geteuid() == 0) GTEST_SKIP() << "root reads any file; run as another account to try it";
  support::testing::TempDir data;
  const bool older = row.kept_as != std::string("settings.json.bad");
  if (row.folder_at_bad) {
    fs::create_directory(data / "settings.json.bad");
  } else if (older) {
    std::ofstream(data / "settings.json.bad") << "older";
  }
  const fs::path settings = data / "settings.json";
  if (row.folder) {
    fs::create_directory(settings);
    std::ofstream(settings / "inside", std::ios::binary) << row.settings;
  } else {
    std::ofstream(settings, std::ios::binary) << row.settings;
  }
  fs::permissions(settings, static_cast<fs::perms>(row.mode));
  const int port = app_testing::free_port();
  RunningProgram program(RIRAZOZADEZ_PROGRAM, {"--port", std::to_string(port), "--no-browser"}, data.path());
  ASSERT_TRUE(program.wait_for_log("INFO rirazozadez live on")) << program.err();
  const std::string why =
      row.folder ? settings.string() + " is a folder, not a settings file" : "can't read " + settings.string();
  EXPECT_NE(program.log().find("WARNING settings: " + why + "; using the defaults (kept as " +
                               (data / row.kept_as).string() + " at the next save)"),
            std::string::npos)
      << program.log();
  const auto saved = app_testing::ask(port, "POST", "/settings", R"({"screen": "en"})", program.page_cookie(port));
  EXPECT_EQ(saved.status, 200) << saved.body;
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0);
  EXPECT_EQ(program.log().find("could not"), std::string::npos) << program.log();
  EXPECT_NE(program.log().find("INFO settings: kept the unreadable " + settings.string() + " as " +
                               (data / row.kept_as).string()),
            std::string::npos)
      << program.log();
  EXPECT_EQ(mode_of(data / row.kept_as), row.mode & 0700);
  std::error_code missing;
  fs::permissions(data / row.kept_as, fs::perms::owner_read, fs::perm_options::add, missing);
  EXPECT_TRUE(support::read_file(row.folder ? data / row.kept_as / "inside" : data / row.kept_as) == row.settings);
  if (row.folder_at_bad) {
    EXPECT_TRUE(fs::is_empty(data / "settings.json.bad"));
  } else if (older) {
    EXPECT_EQ(support::read_file(data / "settings.json.bad"), "older");
  }
  EXPECT_LT(fs::file_size(settings), 4096u);
  EXPECT_EQ(mode_of(settings), 0600u);
}

const std::string LARGE_SETTINGS = R"({"mic": "USB", "padding": ")" + std::string(5 << 20, 'x') + "\"}";

const KeptSettingsRow KEPT_SETTINGS_ROWS[] = {
    {"a file too large to read, open to others", LARGE_SETTINGS, 0644, false, false, "settings.json.bad"},
    {"a folder at settings.json.bad", LARGE_SETTINGS, 0600, false, true, "settings.json.bad.1"},
    {"an older copy at settings.json.bad", LARGE_SETTINGS, 0600, false, false, "settings.json.bad.1"},
    {"a settings file of mode 0000", R"({"mic": "USB"})", 0000, false, false, "settings.json.bad"},
    {"a folder at settings.json", R"({"mic": "USB"})", 0700, true, false, "settings.json.bad"},
};

INSTANTIATE_TEST_SUITE_P(Program, KeptSettings, ::testing::ValuesIn(KEPT_SETTINGS_ROWS), support::testing::RowName());

// The key file is made the user's alone once it is read, as an older copy may have left it open
// to others; its keys are left as they were.
TEST(Program, AKeyFileThatIsReadIsMadeTheUsersAlone) {
  support::testing::TempDir data;
  const std::string keys = "# the keys\nOTHER_SERVICE_KEY=mine\n";
  std::ofstream(data / ".env", std::ios::binary) << keys;
  fs::permissions(data / ".env",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  RunningProgram program(RIRAZOZADEZ_PROGRAM, {"--port", std::to_string(app_testing::free_port()), "--no-browser"},
                         data.path());
  ASSERT_TRUE(program.wait_for_log(" startup failed: ")) << program.log();  // no model here; the keys were read
  EXPECT_EQ(program.log().find("key file"), std::string::npos) << program.log();
  EXPECT_EQ(mode_of(data / ".env"), 0600u);
  EXPECT_EQ(support::read_file(data / ".env"), keys);
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0);
}

// A data folder that cannot be made: the warning and the page's answer name the system's reason.
TEST(Program, ADataFolderThatCannotBeMadeIsReportedWithTheRealCause) {
  support::testing::TempDir root;
  std::ofstream(root / "file") << "in the way";
  const fs::path data = root / "file" / "rirazozadez";
  const int port = app_testing::free_port();
  RunningProgram program(RIRAZOZADEZ_PROGRAM, {"--port", std::to_string(port), "--no-browser"}, data);
  ASSERT_TRUE(wait_until([&] { return program.err().find("INFO rirazozadez live on") != std::string::npos; }))
      << program.err();
  EXPECT_NE(program.err().find("WARNING data folder " + data.string() + " cannot be made (Not a directory)"),
            std::string::npos)
      << program.err();
  // Without a saved token the page is the printed address's.
  const auto saved = app_testing::ask(port, "POST", "/settings", R"({"screen": "en"})", program.page_cookie(port));
  EXPECT_EQ(saved.status, 500);
  EXPECT_NE(saved.body.find("couldn't be saved: Not a directory."), std::string::npos) << saved.body;
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0);
}

// Descriptors of the running program (above the standard streams) that a child would inherit.
std::vector<std::string> inheritable_descriptors(int pid) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo")) {
    if (std::stoi(entry.path().filename().string()) <= 2) continue;
    std::string info = support::read_file(entry.path()).value_or("");
    auto at = info.find("flags:");
    if (at == std::string::npos) continue;
    unsigned long flags = std::stoul(info.substr(at + 6), nullptr, 8);
    if ((flags & O_CLOEXEC) == 0) out.push_back(entry.path().filename().string());
  }
  return out;
}

TEST(Program, EveryDescriptorIsCloseOnExecAndATerminationRequestEndsThroughTheFinalSteps) {
  const int port = app_testing::free_port();
  RunningProgram program(RIRAZOZADEZ_PROGRAM, {"--port", std::to_string(port), "--no-browser"});
  ASSERT_TRUE(program.wait_for_log("ERROR startup failed: "));
  // A page connection held open while looking: accepted sockets count too.
  support::http::LoopbackClient page(static_cast<std::uint16_t>(port));
  page.send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  ASSERT_EQ(page.reply().status, 200);
  std::size_t sockets = 0;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(program.pid()) + "/fd")) {
    std::error_code ec;
    sockets += fs::read_symlink(entry.path(), ec).string().rfind("socket:", 0) == 0 ? 1 : 0;
  }
  EXPECT_GE(sockets, 2u);  // the listener and the held connection at least
  EXPECT_EQ(inheritable_descriptors(program.pid()), std::vector<std::string>{});
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0);
  EXPECT_NE(program.log().find("INFO closed\n"), std::string::npos);
}

// A first start on a machine without models: the page's problem names what is missing and the
// command that fetches it, and nothing is downloaded first.
TEST(Program, AFirstStartWithoutModelsSaysWhatIsMissingAndHowToFetchIt) {
  RunningProgram program(RIRAZOZADEZ_PROGRAM, {"--port", std::to_string(app_testing::free_port()), "--no-browser"});
  ASSERT_TRUE(program.wait_for_log("ERROR startup failed: ")) << program.log();
  const std::string data = program.data().string();
  EXPECT_NE(program.log().find("ERROR startup failed: The translation models are missing. Missing in " + data +
                               "/models: the translation models (Spanish \u2192 English and English \u2192 "
                               "Spanish) and the speech recognition model Parakeet (~490 MB). Fetch them with: "
                               "DIZAVERUDIZ_OVOD=" +
                               data + " " + FETCHERY_PROGRAM + " --parakeet \u2014 then start rirazozadez again.\n"),
            std::string::npos)
      << program.log();
  EXPECT_EQ(program.log().find("fetching"), std::string::npos);
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0);
}

// Held by a listener that does not speak HTTP: the start ends with the port and the option.
TEST(Program, APortHeldByAnotherProgramEndsWithTheOptionToChooseAnother) {
  auto listener = app_testing::listen_on_free_port();
  const std::string port = std::to_string(listener.port);
  RunningProgram program(RIRAZOZADEZ_PROGRAM, {"--port", port, "--no-browser"});
  EXPECT_EQ(program.wait(), 1);
  ::close(listener.fd);
  EXPECT_TRUE(
      last_line(program.err())
          .ends_with(
              " CRITICAL Port " + port +
              " is in use by another program: close that program, or start rirazozadez with --port and a free port."))
      << program.err();
  EXPECT_EQ(program.log().find("closed"), std::string::npos);
}

// Under a limit of 256 descriptors, connections held on both ports (on the phone's, far more than
// one address may have) never stop either server: each still answers a request.
TEST(Program, ConnectionFloodsUnderALowDescriptorLimitLeaveBothServersAnswering) {
  support::testing::TempDir data;
  const std::string code = "abcdefghijklmnopqrstuv";
  std::ofstream(data / "phone.json") << R"({"on": true, "token": ")" + code + R"("})";
  const int port = app_testing::free_port();
  const auto web = static_cast<std::uint16_t>(port);
  const auto phone = static_cast<std::uint16_t>(port + 1);
  // "--stay": no page connects, and a busy machine may outlast the program's wait for its first page.
  RunningProgram program(
      "/usr/bin/prlimit",
      {"--nofile=256:256", RIRAZOZADEZ_PROGRAM, "--port", std::to_string(port), "--no-browser", "--stay"}, data.path(),
      -1, {{"RIRAZOZADEZ_PHONE_HOST", "127.0.0.1"}});
  ASSERT_TRUE(program.wait_for_log("INFO phone view on 127.0.0.1:" + std::to_string(phone))) << program.log();
  ASSERT_TRUE(program.wait_for_log("INFO rirazozadez live on")) << program.log();
  const std::string phone_page =
      "GET /p/" + code + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(phone) + "\r\n\r\n";
  const std::string ping = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";

  std::vector<std::unique_ptr<support::http::LoopbackClient>> flood;
  for (int i = 0; i < 200; ++i) flood.push_back(std::make_unique<support::http::LoopbackClient>(phone));
  for (int i = 0; i < 100; ++i) {
    flood.push_back(std::make_unique<support::http::LoopbackClient>(web));
    flood.back()->send(ping);  // answered, and the connection is kept
    ASSERT_EQ(flood.back()->reply().status, 200) << i;
  }
  support::http::LoopbackClient page_now(web);
  page_now.send(ping);
  EXPECT_EQ(page_now.reply().status, 200);
  support::http::LoopbackClient other_phone(phone, "127.0.0.2");
  other_phone.send(phone_page);
  EXPECT_EQ(other_phone.reply().status, 200);

  flood.clear();
  support::http::LoopbackClient page_after(web);
  page_after.send(ping);
  EXPECT_EQ(page_after.reply().status, 200);
  // The phone server ends what the flood left over as it notices each one gone; until then a new
  // connection may be turned away, and is closed at once, unanswered.
  const bool phone_answered = app_testing::wait_until([&] {
    support::http::LoopbackClient phone_after(phone);
    phone_after.send(phone_page);
    return phone_after.reply().status == 200;
  });
  EXPECT_TRUE(phone_answered);
  // The limit held: the program could not raise it past the hard one.
  const std::string limits = support::read_file("/proc/" + std::to_string(program.pid()) + "/limits").value_or("");
  const std::string files = limits.substr(limits.find("Max open files"), 70);
  EXPECT_NE(files.find(" 256 "), std::string::npos) << limits;
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0) << program.log();
}

// The sound system's own libraries (ALSA, JACK) say nothing on the terminal.
bool has_library_messages(const std::string& text) {
  for (const char* mark : {"ALSA", "alsa", "JACK", "jack", "Jack", "Cannot connect to server"}) {
    if (text.find(mark) != std::string::npos) return true;
  }
  return false;
}

TEST(Program, ListsDevicesAfterSettingUpLogging) {
  RunningProgram program(RIRAZOZADEZ_PROGRAM, {"--list-devices", "--replay", "x.wav"});
  EXPECT_EQ(program.wait(), 0);
  EXPECT_TRUE(fs::exists(program.data() / "rirazozadez.log"));
  EXPECT_EQ(program.log().find("replay"), std::string::npos);
  EXPECT_FALSE(has_library_messages(program.err())) << program.err();
  EXPECT_FALSE(has_library_messages(program.out())) << program.out();
}

TEST(Program, AStartPrintsNoSoundLibraryMessages) {
  const int port = app_testing::free_port();
  RunningProgram program(RIRAZOZADEZ_PROGRAM, {"--port", std::to_string(port), "--no-browser"});
  ASSERT_TRUE(program.wait_for_log("ERROR startup failed: ")) << program.log();
  // The device list of the page opens the sound system too.
  EXPECT_EQ(app_testing::ask(port, "GET", "/devices", "", program.page_cookie(port)).status, 200);
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0);
  EXPECT_FALSE(has_library_messages(program.err())) << program.err();
}

// The voice test speaks through the engine's voices; with test speakers its sound is a WAV file.
TEST(Program, TheVoiceTestSpeaksTheTestPhraseOfEachLanguage) {
  support::testing::TempDir speakers;
  const int port = app_testing::free_port();
  RunningProgram program(RIRAZOZADEZ_PROGRAM, {"--port", std::to_string(port), "--no-browser", "--stay",
                                               "--fake-speakers", speakers.path().string()});
  ASSERT_TRUE(program.wait_for_log("INFO rirazozadez live on")) << program.log();
  for (const char* lang : {"es", "en"}) {
    SCOPED_TRACE(lang);
    const fs::path wav = speakers / ("test-" + std::string(lang) + ".wav");
    const auto reply = app_testing::ask(
        port, "POST", "/saytest", R"({"device": "", "lang": ")" + std::string(lang) + "\"}", program.page_cookie(port));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"ok": true})");
    ASSERT_TRUE(program.wait_for_log("INFO say test: " + std::string(lang) + " on default\n")) << program.log();
    const std::string bytes = support::read_file(wav).value_or("");
    ASSERT_GT(bytes.size(), 44u + 16000u) << "under half a second of speech";
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
  }
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0);
}

// The engine could not start: a call request says why instead of "ok".
TEST(Program, ACallRequestWhileTheEngineCouldNotStartIsRefusedWithTheReason) {
  const int port = app_testing::free_port();
  RunningProgram program(RIRAZOZADEZ_PROGRAM, {"--port", std::to_string(port), "--no-browser", "--stay"});
  ASSERT_TRUE(program.wait_for_log("ERROR startup failed: ")) << program.log();
  const auto reply = app_testing::ask(port, "POST", "/call", R"({"active": true})", program.page_cookie(port));
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.body.rfind(R"({"error": "No call can start, because the program could not start: The translation )"
                             R"(models are missing. Missing in )",
                             0),
            0u)
      << reply.body;
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0);
}

TEST(Program, CommandLineErrorsEndBeforeLogging) {
  for (const char* bad : {"--port=abc", "--engine=cloud", "stray"}) {
    RunningProgram program(RIRAZOZADEZ_PROGRAM, {bad});
    EXPECT_EQ(program.wait(), 2) << bad;
    EXPECT_EQ(program.err().rfind("usage: rirazozadez", 0), 0u) << program.err();
    EXPECT_FALSE(fs::exists(program.data() / "rirazozadez.log"));
  }
  // A bad value is not mended by a later good one.
  RunningProgram twice(RIRAZOZADEZ_PROGRAM, {"--port", "abc", "--port", "9000"});
  EXPECT_EQ(twice.wait(), 2);
  EXPECT_EQ(twice.err(), vorlang::usage_text() + "rirazozadez: error: argument --port: invalid int value: 'abc'\n");
  for (const std::vector<std::string>& asked : {std::vector<std::string>{"--help"}, {"--bogus", "--help"}}) {
    RunningProgram help(RIRAZOZADEZ_PROGRAM, asked);
    EXPECT_EQ(help.wait(), 0) << asked[0];
    EXPECT_EQ(help.out(), vorlang::help_text());
    EXPECT_EQ(help.out().find("--fake-mic"), std::string::npos);
  }
}

// A data folder written with a "~" that no shell expanded would be a folder named "~" here, and
// one written as a relative path a folder of each program's own: each program that reads the
// data folder says so, with the whole path meant, and makes and starts nothing.
TEST(Program, ADataFolderNotWrittenAsAWholePathIsRefused) {
  const std::pair<std::string, fs::path> programs[] = {
    {"rirazozadez", RIRAZOZADEZ_PROGRAM},
    {"fetchery", FETCHERY_PROGRAM},
    {"Talvero", TALVERO_PROGRAM},
#if defined(SONATEL_PROGRAM)
    {"sonatel", SONATEL_PROGRAM},
#endif
  };
  const struct {
    std::string value, meant, made;  // made: what a start that took it would make here
  } values[] = {
      {"~/rz", "/home/u/rz", "~"},
      {"relZ", (fs::current_path() / "relZ").string(), "relZ"},
  };
  for (const auto& [name, path] : programs) {
    for (const auto& value : values) {
      SCOPED_TRACE(name + " with " + value.value);
      RunningProgram program(path, {}, {}, -1, {{"DIZAVERUDIZ_OVOD", value.value}, {"HOME", "/home/u"}});
      EXPECT_EQ(program.wait(), 1);
      EXPECT_EQ(program.err(), name + ": " + platforms::data_dir_refusal(value.value, "/home/u") + "\n");
      EXPECT_NE(program.err().find("such as " + value.meant + "."), std::string::npos);
      EXPECT_FALSE(fs::exists(value.made));
    }
  }
}

// The update restart end to end: the program (with a stand-in update component that has an
// update ready) starts a fake launcher beside its folder and stops; the launcher sees the
// program's arguments and inherits nothing but the standard streams.
TEST(Program, UpdateRestartHandsOverToTheLauncher) {
  support::testing::TempDir tree;
  fs::path app = tree / "app";
  fs::create_directories(app);
  fs::copy_file(RIRAZOZADEZ_TEST_HOST, app / "rirazozadez");
  ::chmod((app / "rirazozadez").c_str(), 0755);
  fs::copy_file(fs::path(RIRAZOZADEZ_PROGRAM).parent_path() / "index.html", app / "index.html");
  const fs::path report = tree / "launcher.out";
  {
    std::ofstream launcher(tree / "Talvero");
    launcher << "#!/bin/sh\n{ for a in \"$@\"; do echo \"arg=$a\"; done; echo \"cwd=$(pwd)\"; ls /proc/self/fd; } > \""
             << report.string() << ".tmp\"\nmv \"" << report.string() << ".tmp\" \"" << report.string() << "\"\n";
  }
  ::chmod((tree / "Talvero").c_str(), 0755);
  const int port = app_testing::free_port();
  RunningProgram program(app / "rirazozadez", {"--port", std::to_string(port), "--no-browser", "--stay"});
  ASSERT_TRUE(program.wait_for_log("ERROR startup failed: ")) << program.log();
  support::http::LoopbackClient client(static_cast<std::uint16_t>(port));
  client.send("POST /update HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + program.page_cookie(port) +
              "Content-Type: application/json\r\nContent-Length: 17\r\n\r\n{\"restart\": true}");
  EXPECT_EQ(client.reply().status, 200);
  EXPECT_EQ(program.wait(), 0);
  std::string log = program.log();
  EXPECT_NE(log.find("INFO restarting to install update 9.9\n"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO closed\n"), std::string::npos);
  ASSERT_TRUE(support::testing::eventually([&] { return fs::exists(report); }, std::chrono::seconds(30)));
  std::string seen = support::read_file(report).value_or("");
  EXPECT_EQ(seen.substr(0, seen.find("cwd=")), "arg=--after\narg=" + std::to_string(program.pid()) +
                                                   "\narg=--port\narg=" + std::to_string(port) + "\narg=--stay\n");
  EXPECT_NE(seen.find("cwd=" + tree.path().string() + "\n"), std::string::npos) << seen;
  // ls itself holds one descriptor for the listing; none came from the program.
  EXPECT_EQ(seen.substr(seen.find('\n', seen.find("cwd=")) + 1), "0\n1\n2\n3\n") << seen;
}

// True when no process holds the running marker of `data` at this moment.
bool marker_free(const fs::path& data) {
  const int fd = ::open((data / "running.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return taken;
}

// The real launcher beside the real program, as a Linux build lays them out ("app" a link back
// to the program's folder): a staged update waits while a copy of the program runs (the copy
// holds its running marker), and once the update restart has handed over and that copy has
// ended, the launcher installs it and starts the program again.
TEST(Program, AStagedUpdateWaitsForTheRunningCopyAndIsInstalledAfterIt) {
  support::testing::TempDir tree;
  const fs::path bin = tree / "bin", data = tree / "data";
  fs::create_directories(bin);
  fs::create_directories(data);
  fs::copy_file(RIRAZOZADEZ_TEST_HOST, bin / "rirazozadez");
  ::chmod((bin / "rirazozadez").c_str(), 0755);
  fs::copy_file(fs::path(RIRAZOZADEZ_PROGRAM).parent_path() / "index.html", bin / "index.html");
  fs::copy_file(TALVERO_PROGRAM, bin / "Talvero");
  ::chmod((bin / "Talvero").c_str(), 0755);
  fs::create_directory_symlink(".", bin / "app");
  fs::create_directories(bin / "update" / "staged" / "app");
  std::ofstream(bin / "update" / "staged" / "app" / "update.txt") << "2";
  std::ofstream(bin / "update" / "ready").close();

  const int port = app_testing::free_port();
  const std::string port_text = std::to_string(port);
  RunningProgram first(bin / "rirazozadez", {"--port", port_text, "--no-browser"}, data);
  ASSERT_TRUE(first.wait_for_log("INFO rirazozadez live on ")) << first.log() << first.err();
  ASSERT_TRUE(app_testing::wait_until([&] { return !marker_free(data); })) << first.log();

  // The user opens the application again while this copy runs: nothing is installed, and the
  // copy the launcher starts shows the running one.
  support::ProcessOptions options;
  options.timeout = std::chrono::seconds(60);
  options.env = {{"DIZAVERUDIZ_OVOD", data.string()}, {"HOME", tree.path().string()}};
  const auto opened = support::run_process({(bin / "Talvero").string(), "--port", port_text, "--no-browser"}, options);
  EXPECT_EQ(opened.exit_code, 0) << opened.err;
  ASSERT_TRUE(first.wait_for_log("INFO already running; showing it\n")) << first.log();
  EXPECT_TRUE(fs::exists(bin / "update" / "ready"));
  EXPECT_FALSE(fs::exists(bin / "update.txt"));
  EXPECT_EQ(first.log().find("update installed"), std::string::npos) << first.log();

  // The update restart: the launcher waits for this copy to end, installs, starts the program.
  support::http::LoopbackClient client(static_cast<std::uint16_t>(port));
  client.send("POST /update HTTP/1.1\r\nHost: 127.0.0.1:" + port_text + "\r\n" + first.page_cookie(port) +
              "Content-Type: application/json\r\nContent-Length: 17\r\n\r\n{\"restart\": true}");
  EXPECT_EQ(client.reply().status, 200);
  EXPECT_EQ(first.wait(), 0);
  ASSERT_TRUE(app_testing::wait_until([&] { return fs::exists(bin / "update.txt") && !fs::exists(bin / "update"); }))
      << first.log();
  EXPECT_EQ(support::read_file(bin / "update.txt").value_or(""), "2");
  EXPECT_TRUE(first.wait_for_log("INFO launcher: update installed\n")) << first.log();

  // The program the launcher started again; it ends here.
  ASSERT_TRUE(app_testing::wait_until([&] {
    const int pid = last_live_pid(first.log());
    return pid > 0 && pid != first.pid() && !marker_free(data);
  })) << first.log();
  ::kill(last_live_pid(first.log()), SIGTERM);
  EXPECT_TRUE(app_testing::wait_until([&] { return marker_free(data); })) << first.log();
}

}  // namespace
}  // namespace vorlang
