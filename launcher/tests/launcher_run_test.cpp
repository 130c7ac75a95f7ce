// The launcher as a program: a temporary bundle, the test build of the launcher and a fake
// program that writes down how it was started.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "launcher/tests/app_tree.h"
#include "platforms/platform.h"
#include "support/testing/planted.h"

namespace launcher::testing {
namespace {

using Args = std::vector<std::string>;

TEST(LauncherRun, HandsTheProgramItsArgumentsEnvironmentAndFolder) {
  struct Case {
    Args given;
    Args expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{"--port", "9000", "--after"}, {"--port", "9000", "--after"}},
      {{"--after", "abc", "--stay"}, {"--stay"}},
      {{"-psn_0_4711", "--no-browser"}, {"--no-browser"}},
  };
  AppTree tree;
  for (const auto& c : cases) {
    tree.forget_host_report();
    Args args = c.given;
    args.insert(args.begin(), "--console");
    auto result = tree.run(args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "program ran\n");  // the program ran in the launcher's place
    auto seen = tree.host_report();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->args, c.expected);
    EXPECT_EQ(seen->values["cwd"], tree.data().string());
    EXPECT_EQ(seen->values["HF_HUB_CACHE"], (tree.data() / "hf").string());
    EXPECT_EQ(seen->values["HF_HUB_DISABLE_TELEMETRY"], "1");
    EXPECT_EQ(seen->values["RIRAZOZADEZ_PREFETCH"], "0");
    EXPECT_EQ(seen->values["DIZAVERUDIZ_OVOD"], tree.data().string());
  }
}

TEST(LauncherRun, ChoosesAndCreatesTheDataFolder) {
  AppTree tree;
  fs::path home = tree.root() / "home";
  auto result = tree.run({"--console"}, {{"DIZAVERUDIZ_OVOD", ""}, {"HOME", home.string()}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  fs::path data = home / "Library" / "Application Support" / "Talvero";
  EXPECT_TRUE(fs::exists(data / "host.out"));
  EXPECT_EQ(read_text(data / "host.out").find("DIZAVERUDIZ_OVOD=" + data.string() + "\n") != std::string::npos, true);
  fs::path nested = tree.root() / "a" / "b" / "c";
  ASSERT_EQ(tree.run({"--console"}, {{"DIZAVERUDIZ_OVOD", nested.string()}}).exit_code, 0);
  EXPECT_TRUE(fs::exists(nested / "host.out"));
  // The folders made for it are for this user alone.
  for (const fs::path& made : {tree.root() / "a", nested, data})
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
  // So is the running marker it tests there.
  EXPECT_EQ(fs::status(nested / "running.lock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// Outside macOS, with DIZAVERUDIZ_OVOD unset, the program keeps its data in its own folder "app":
// that folder is checked with the folders the program will use there ("hf", the recordings folder
// its "--out" names, relative to the folder it runs in), and refused in the program's own words
// before anything is made there. A folder that passes is the program's own, which it takes by
// itself: it is not named to it as a variable the user never set.
TEST(LauncherRun, ChecksTheFolderTheProgramWillUse) {
  const struct {
    const char* what;
    const char* open;  // made writable by all, in "app"
    Args args;
  } rows[] = {
      {"the model cache open to all", "hf", {}},
      {"the recordings folder open to all", "rec", {"--out", "rec"}},
      {"the recordings folder, named with '=', open to all", "rec", {"--out=rec"}},
      {"a folder open to all that the program does not use", "other", {"--out", "rec"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    AppTree tree(platforms::Platform::other);
    const fs::path app = tree.res() / "app";
    for (const char* name : {"hf", "rec", "other"}) fs::create_directories(app / name);
    fs::permissions(app / row.open, fs::perms::all);
    auto result = tree.run(row.args, {{"DIZAVERUDIZ_OVOD", std::nullopt}, {"HOME", "/home/u"}});
    if (std::string(row.open) != "other") {
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.out, "");
      const std::string refusal = platforms::shared_data_dir_refusal(app, platforms::DataFolderFrom::program_folder,
                                                                     platforms::PROGRAM_KEEPS, {app / row.open});
      EXPECT_NE(refusal.find("(other accounts can write in " + std::string(row.open) + " (mode 0777))"),
                std::string::npos)
          << refusal;
      EXPECT_EQ(result.err, "Talvero: " + refusal + "\n");
      EXPECT_FALSE(fs::exists(app / "host.out"));  // nothing started
      EXPECT_FALSE(fs::exists(app / "rirazozadez.log"));
    } else {
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(result.out, "Talvero: started " + (app / "rirazozadez").string() + ", with its data folder " +
                                app.string() + ".\n");
      // The program, detached, keeps its data there too, finding the folder by itself.
      auto seen = tree.host_report(app);
      ASSERT_TRUE(seen);
      EXPECT_EQ(seen->values["cwd"], app.string());
      EXPECT_EQ(seen->values["DIZAVERUDIZ_OVOD"], "<unset>");
    }
  }
}

// A recordings folder written with a "~" that no shell expanded is refused in the program's words
// before anything is made: the program would refuse it too.
TEST(LauncherRun, AnUnexpandedTildeInTheRecordingsFolderIsRefused) {
  AppTree tree;
  const fs::path data = tree.root() / "fresh";
  for (const auto& args : {Args{"--out", "~/rec"}, Args{"--console", "--out=~/rec"}}) {
    auto result = tree.run(args, {{"DIZAVERUDIZ_OVOD", data.string()}, {"HOME", "/home/u"}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Talvero: " + platforms::unexpanded_tilde_refusal("--out", "~/rec", "/home/u", "the recordings") + "\n");
    EXPECT_FALSE(fs::exists(data));  // nothing made, nothing started
  }
}

TEST(LauncherRun, DetachedProgramRunsInItsOwnSessionWithoutTheTerminal) {
  AppTree tree;
  auto started = std::chrono::steady_clock::now();
  auto result = tree.run({"--port", "1"});
  EXPECT_EQ(result.exit_code, 0);
  // The launcher says what it started, then leaves the terminal to the user.
  EXPECT_EQ(result.out, "Talvero: started " + (tree.res() / "app" / "rirazozadez").string() +
                            ", with its data folder " + tree.data().string() + ".\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  auto seen = tree.host_report();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->args, (Args{"--port", "1"}));
  EXPECT_EQ(seen->values["stdout"], "/dev/null");
  EXPECT_NE(seen->values["sid"], std::to_string(::getsid(0)));
}

TEST(LauncherRun, WaitsForThePreviousProcessAndItsMarker) {
  AppTree tree;
  // Taken before the waits begin, so that however late this thread runs, no wait can end sooner.
  auto started = std::chrono::steady_clock::now();
  pid_t previous = ::fork();
  if (previous == 0) {
    ::usleep(400000);
    ::_exit(0);
  }
  // Reaped as soon as it ends: a zombie would still answer the probe.
  std::thread reaper([previous] { ::waitpid(previous, nullptr, 0); });
  auto result = tree.run({"--console", "--after", std::to_string(previous), "--port", "9000"});
  auto waited = std::chrono::steady_clock::now() - started;
  reaper.join();
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_GE(waited, std::chrono::milliseconds(400));
  EXPECT_EQ(tree.host_report()->args, (Args{"--port", "9000", "--no-browser"}));

  // The process is gone but its marker is still held for a moment.
  tree.forget_host_report();
  int fd = ::open((tree.data() / "running.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  started = std::chrono::steady_clock::now();
  std::thread release([fd] {
    ::usleep(300000);
    ::close(fd);
  });
  result = tree.run({"--console", "--after", std::to_string(previous)});
  waited = std::chrono::steady_clock::now() - started;
  release.join();
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_EQ(tree.host_report()->args, (Args{"--no-browser"}));
}

TEST(LauncherRun, LinksShippedModelsWithoutTouchingTheUsersOwn) {
  AppTree tree;
  fs::path shipped = tree.res() / "app" / "models" / "hf";
  for (const char* name : {"models--a", "models--b", "models--c", "other"}) fs::create_directories(shipped / name);
  fs::path cache = tree.data() / "hf";
  fs::create_directories(cache / "models--b");
  write_text(cache / "models--b" / "mine", "user's");
  fs::create_directory_symlink(tree.root() / "elsewhere", cache / "models--c");
  ASSERT_EQ(tree.run({"--console"}).exit_code, 0);
  EXPECT_EQ(fs::read_symlink(cache / "models--a"), shipped / "models--a");
  EXPECT_FALSE(fs::is_symlink(cache / "models--b"));
  EXPECT_EQ(read_text(cache / "models--b" / "mine"), "user's");
  EXPECT_EQ(fs::read_symlink(cache / "models--c"), shipped / "models--c");
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache / "other")));
}

TEST(LauncherRun, AnIncompleteCopyShowsTheDialogAndLogsIt) {
  AppTree tree;
  fs::remove(tree.res() / "app" / "rirazozadez");
  auto result = tree.run({"--console"});
  EXPECT_EQ(result.exit_code, 0);  // the fake dialog tool's status
  std::string dialog = read_text(tree.tools() / "dialog.out");
  // The message is the script's argument, never part of its text.
  EXPECT_NE(dialog.find("display dialog (item 1 of argv) with title \"Sprevo\""), std::string::npos);
  EXPECT_NE(dialog.find("\nThis copy of Sprevo is incomplete. Install it again.\n"), std::string::npos);
  std::regex shape(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO launcher: This copy of Sprevo is incomplete\. Install it again\.\n)");
  EXPECT_TRUE(std::regex_match(read_text(tree.log_file()), shape)) << read_text(tree.log_file());

  // A data folder that cannot be made (a file is in its way): no log line, the dialog all the same.
  write_text(tree.root() / "blocked", "");
  fs::remove(tree.tools() / "dialog.out");
  EXPECT_EQ(tree.run({}, {{"DIZAVERUDIZ_OVOD", (tree.root() / "blocked" / "data").string()}}).exit_code, 0);
  EXPECT_NE(read_text(tree.tools() / "dialog.out").find("incomplete"), std::string::npos);

  fs::remove(tree.tools() / "osascript");  // no dialog: status 1, the line still logged
  EXPECT_EQ(tree.run({}).exit_code, 1);
  EXPECT_EQ(tree.log_messages().size(), 2u);

  // A log file another account planted, open to everyone, gets no line.
  fs::remove(tree.log_file());
  write_text(tree.log_file(), "planted\n");
  fs::permissions(tree.log_file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                       fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
  if (!support::testing::give_away(tree.log_file())) GTEST_SKIP() << support::testing::NOT_PLANTED << " the log file";
  EXPECT_EQ(tree.run({}).exit_code, 1);
  EXPECT_EQ(read_text(tree.log_file()), "planted\n");
}

TEST(LauncherRun, AProgramThatCannotStartIsReportedNotHidden) {
  AppTree tree;
  write_executable(tree.res() / "app" / "rirazozadez", "#!/no/such/interpreter\n");
  auto result = tree.run({});
  EXPECT_EQ(result.exit_code, 0);  // the fake dialog tool's status
  EXPECT_NE(read_text(tree.tools() / "dialog.out").find("\nSprevo couldn't start.\n"), std::string::npos);
  EXPECT_EQ(tree.log_messages(), (Args{"Sprevo couldn't start."}));

  auto console = tree.run({"--console"});  // in place: the error on standard error, status 1
  EXPECT_EQ(console.exit_code, 1);
  EXPECT_NE(console.err.find("rirazozadez: No such file or directory"), std::string::npos) << console.err;
}

TEST(LauncherRun, HelpNamesEveryOptionAndStartsNothing) {
  AppTree tree;
  for (const char* flag : {"--help", "-h"}) {
    tree.forget_host_report();
    auto result = tree.run({"--console", flag});
    EXPECT_EQ(result.exit_code, 0);
    for (const char* line : {"usage: Talvero", "  --console    run the program", "  --after PID  wait",
                             "Every other argument is passed on"}) {
      EXPECT_NE(result.out.find(line), std::string::npos) << line;
    }
    EXPECT_FALSE(tree.host_report());
  }
}

TEST(LauncherRun, WindowsBranchNeverInstallsWithoutItsMarkerAndReportsAFailedStart) {
  AppTree tree(platforms::Platform::windows);
  fs::create_directories(tree.update() / "staged" / "app");
  write_text(tree.update() / "ready", "");
  write_text(tree.update() / "staged" / "app" / "version.txt", "2");
  auto result = tree.run({});
  EXPECT_EQ(result.exit_code, 1);  // no Windows process start on this system
  EXPECT_EQ(read_text(tree.res() / "app" / "version.txt"), "1");
  EXPECT_TRUE(fs::exists(tree.update() / "ready"));
  EXPECT_EQ(tree.log_messages(),
            (Args{"update not installed yet: the running marker can't be checked", "Sprevo couldn't start."}));
  EXPECT_NE(result.err.find("Sprevo couldn't start."), std::string::npos);
}

}  // namespace
}  // namespace launcher::testing
