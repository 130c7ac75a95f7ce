// The whole first run of a desktop account and a second start of every program, run as an
// ordinary account under each umask such an account has, in a group of its own or in one other
// accounts share: the launcher on a fresh data folder, fetchery's Whisper download beside the
// models it cannot fetch here, the program's own Whisper download and a new translation pair
// when the user adds a language, a replayed call with its recordings, then each program again,
// sonatel speaking with a voice.
// Every folder the programs made in the data folder, the model cache and the recordings folder is
// the user's alone (mode 0700) and every file (mode 0600), so no second start refuses the data
// folder; a folder whose access list lets another account write is refused until the user runs
// the commands the refusal gives, and a folder the user then opens to the group is refused only
// when another account shares the group. The programs run from a program folder of their own
// whose mirror.json and cacert.pem name a local stand-in for the model hub and the pairs' mirror.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "inference/marian/convert.h"
#include "inference/marian/testing/test_archive.h"
#if defined(SONATEL_PROGRAM)
#include "sonatel/testing/voice_files.h"
#endif
#include "support/digest.h"
#include "support/files.h"
#include "support/install/testing/archive_writer.h"
#include "support/json.h"
#include "support/testing/access_list.h"
#include "support/testing/accounts.h"
#include "support/testing/https_server.h"
#include "support/testing/planted.h"
#include "support/testing/private_tree.h"
#include "support/testing/row_name.h"
#include "support/testing/temp_dir.h"
#include "vorlang/app/tests/program_models.h"
#include "vorlang/app/tests/running_program.h"

namespace vorlang {
namespace {

namespace fs = std::filesystem;
using app_testing::RunningProgram;
using app_testing::wait_until;
using support::Json;

// The pairs the mirror offers: the two a first start fetches, and the two a call with French may.
const std::vector<std::string> PAIRS = {"es-en", "en-es", "fr-en", "en-fr"};
// What a refusal of the data folder says, whichever program refuses and why.
constexpr const char* REFUSAL = ", so files others put there would pass for ";

// The model hub and the pairs' mirror, served over HTTPS from a folder: the generated Whisper model
// under the names of the level the program picks and of the one fetchery fetches, and generated
// pairs zipped as the mirror keeps them.
class StandIn {
 public:
  StandIn() {
    const std::string revision = "r1";
    support::write_file_atomic(site_ / "hub-revision", Json{{"sha", revision}}.dump());
    place("api/models/ggerganov/whisper.cpp/revision/main", site_ / "hub-revision");
    for (const char* file : {"ggml-tiny-q8_0.bin", "ggml-large-v3.bin"})
      place("ggerganov/whisper.cpp/resolve/" + revision + "/" + file, APP_WHISPER_MODEL);
    inference::marian::testing::make_archive(work_ / "archive");
    inference::marian::convert_opus_mt(work_ / "archive", work_ / "pair");
    std::vector<support::testing::Member> members;
    for (const auto& entry : fs::directory_iterator(work_ / "pair"))
      members.push_back({entry.path().filename().string(), support::read_file(entry.path()).value_or("")});
    Json offered = Json::object();
    for (const std::string& pair : PAIRS) {
      const fs::path zip = site_ / "mirror" / (pair + ".zip");
      fs::create_directories(zip.parent_path());
      support::testing::write_archive(zip, support::ArchiveFormat::Zip, members);
      offered[pair] = {{"file", pair + ".zip"}, {"sha256", support::sha256_file(zip)}};
    }
    mirror_ = Json{{"base", server_.url("/mirror/")}, {"pairs", offered}}.dump();
  }
  std::string hub() const { return "https://" + server_.host(); }
  // A converted pair's files, as the mirror serves each pair.
  fs::path pair() const { return work_ / "pair"; }
  const std::string& mirror() const { return mirror_; }
  const fs::path& ca_file() const { return server_.ca_file(); }

 private:
  void place(const std::string& path, const fs::path& from) {
    fs::create_directories((site_ / path).parent_path());
    fs::copy_file(from, site_ / path);
  }

  support::testing::TempDir site_, work_;
  support::testing::HttpsServer server_{site_.path()};
  std::string mirror_;
};

// The built programs with what lies beside them, linked into a folder of their own (the launcher
// finds the program in "app" there), beside the stand-in's mirror.json and authority.
class ProgramFolder {
 public:
  explicit ProgramFolder(const StandIn& stand_in) {
    app_testing::link_built_programs(fs::path(RIRAZOZADEZ_PROGRAM).parent_path(), folder_.path(),
                                     {"cacert.pem", "mirror.json", "models"});
    for (const char* program : {RIRAZOZADEZ_PROGRAM, FETCHERY_PROGRAM, TALVERO_PROGRAM})
      EXPECT_TRUE(fs::exists(folder_ / fs::path(program).filename())) << program << " is not beside the program";
    const auto readable =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    fs::copy_file(stand_in.ca_file(), folder_ / "cacert.pem");
    fs::permissions(folder_ / "cacert.pem", readable);
    support::write_file_atomic(folder_ / "mirror.json", stand_in.mirror());
    fs::permissions(folder_ / "mirror.json", readable);
    fs::permissions(folder_.path(), readable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
  }
  fs::path operator/(const char* program) const { return folder_ / fs::path(program).filename().string(); }

 private:
  support::testing::TempDir folder_;
};

// Who runs the programs: as root, an account that is neither root nor the planting one, so that
// the system's permission checks apply, with a group of its own (the machine's first such
// account) or in a group other accounts share (an id no account has, in the planting account's
// group); otherwise the runner, whose group is what it is. Homes lie in a folder of the test's.
class Accounts {
 public:
  struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    bool private_group = false;  // its group is its own
  };
  Accounts() { fs::permissions(tree_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec); }

  // As root, an account whose group is `private_group`'s kind (nullopt when the machine has none);
  // otherwise the runner, whatever its group.
  static std::optional<Account> for_group(bool private_group) {
    using support::testing::other_account;
    if (::geteuid() != 0)
      return Account{::geteuid(), ::getegid(), support::testing::private_by_files(::getegid(), ::geteuid())};
    if (!private_group) return Account{other_account() - 2, other_account(), false};
    const auto found = support::testing::account_with_private_group({0, other_account()});
    if (!found) return std::nullopt;
    return Account{found->uid, found->gid, true};
  }
  // A fresh home of `account`'s own (mode 0700) with a folder for temporary files.
  fs::path new_home(const Account& account, const std::string& name) const {
    const fs::path home = tree_ / name;
    fs::create_directories(home / "tmp");
    for (const fs::path& folder : {home, home / "tmp"}) hand_over(account, folder, 0700);
    return home;
  }
  // Gives a file or folder the test made to `account`, with `mode`.
  static void hand_over(const Account& account, const fs::path& path, mode_t mode) {
    EXPECT_EQ(::chown(path.c_str(), account.uid, account.gid), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }
  // The program and arguments that start `program` as `account` under `umask`.
  static std::vector<std::string> command(const Account& account, mode_t umask, const fs::path& program,
                                          const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    if (::geteuid() != account.uid)
      argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(account.uid), "--regid=" + std::to_string(account.gid),
              "--clear-groups"};
    argv.insert(argv.end(), {"/bin/sh", "-c", "umask " + support::testing::octal_mode(umask) + " && exec \"$0\" \"$@\"",
                             program.string()});
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

 private:
  support::testing::TempDir tree_;
};

// Runs of the programs as one account under one umask, on one data folder, home and stand-in hub.
struct Runs {
  Accounts::Account account;
  mode_t umask;
  fs::path home, data;
  std::string hub;

  std::unique_ptr<RunningProgram> start(const fs::path& program, const std::vector<std::string>& args) const {
    const std::vector<std::string> argv = Accounts::command(account, umask, program, args);
    return std::make_unique<RunningProgram>(
        argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()), data, -1,
        std::vector<std::pair<std::string, std::string>>{{"HOME", home.string()},
                                                         {"TMPDIR", (home / "tmp").string()},
                                                         {"HF_ENDPOINT", hub},
                                                         {"RIRAZOZADEZ_WHISPER_MODEL", "tiny"}});
  }
};

// The pairs the program's log says it fetched.
std::set<std::string> pairs_fetched(const std::string& log) {
  std::set<std::string> pairs;
  const std::string mark = "INFO fetching the ";
  for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
    pairs.insert(log.substr(at + mark.size(), log.find(' ', at + mark.size()) - at - mark.size()));
  return pairs;
}

// True once every pair the log names as fetched, and `also`, is installed.
bool pairs_installed(const RunningProgram& program, const fs::path& data, std::set<std::string> also) {
  also.merge(pairs_fetched(program.log()));
  for (const std::string& pair : also)
    if (!fs::exists(data / "models" / pair / "model.bin")) return false;
  return true;
}

// What the program's log gained since it held `from` bytes.
std::string log_since(const Runs& run, std::size_t from) {
  const std::string log = support::read_file(run.data / "rirazozadez.log").value_or("");
  return log.size() > from ? log.substr(from) : "";
}

// True once `program` has logged `line` since the log held `from` bytes; false when it ended first
// or never did.
bool logged(const Runs& run, RunningProgram& program, std::size_t from, const std::string& line) {
  wait_until([&] {
    return log_since(run, from).find(line) != std::string::npos || program.wait(std::chrono::milliseconds(0)) != -1000;
  });
  return log_since(run, from).find(line) != std::string::npos;
}

// The first start: on a fresh data folder the launcher makes the folder and the model cache and
// starts the program, which says that the translation models are missing and how to fetch them.
// False when the run cannot go on.
bool launch_on_a_fresh_folder(const Runs& run, const ProgramFolder& programs) {
  auto launched = run.start(programs / TALVERO_PROGRAM, {"--console", "--no-browser", "--stay", "--port",
                                                         std::to_string(app_testing::free_port())});
  if (!logged(run, *launched, 0, " startup failed: The translation models are missing.")) {
    ADD_FAILURE() << "the first start did not go as far as the missing models\n" << launched->err() << launched->log();
    return false;
  }
  launched->signal(SIGTERM);
  EXPECT_EQ(launched->wait(), 0) << launched->log();
  return fs::is_directory(run.data / "hf");
}

// fetchery as the program advises. The pairs and the speaker model come from hosts that stand
// fixed, so they are put in place as copies from another machine would be (the account's and
// private); fetchery finds them and fetches Whisper from the stand-in hub.
void fetch_with_fetchery(const Runs& run, const ProgramFolder& programs, const StandIn& stand_in) {
  const fs::path models = run.data / "models";
  for (const char* pair : {"es-en", "en-es"}) {
    fs::create_directories(models / pair);
    for (const auto& file : fs::directory_iterator(stand_in.pair())) {
      fs::copy_file(file.path(), models / pair / file.path().filename());
      Accounts::hand_over(run.account, models / pair / file.path().filename(), 0600);
    }
    Accounts::hand_over(run.account, models / pair, 0700);
  }
  fs::copy_file(fs::path(VORLANG_ONNX_TEST_MODELS) / "speaker_wespeaker.onnx", models / "speaker.onnx");
  Accounts::hand_over(run.account, models / "speaker.onnx", 0600);
#if defined(SONATEL_PROGRAM)
  // A voice, from the same kind of copy: this build offers no voice for download.
  const fs::path voice = models / "voices" / "uk";
  sonatel::testing::write_voice(voice, sonatel::testing::small_config(),
                                fs::path(VORLANG_SONATEL_TEST_MODELS) / "voice.onnx");
  for (const auto& file : fs::directory_iterator(voice)) Accounts::hand_over(run.account, file.path(), 0600);
  for (const fs::path& folder : {voice, voice.parent_path()}) Accounts::hand_over(run.account, folder, 0700);
#endif
  Accounts::hand_over(run.account, models, 0700);
  auto fetchery = run.start(programs / FETCHERY_PROGRAM, {"--whisper"});
  EXPECT_EQ(fetchery->wait(), 0) << fetchery->out() << fetchery->err();
  EXPECT_NE(fetchery->out().find("whisper large-v3: fetching"), std::string::npos) << fetchery->out();
  EXPECT_NE(fetchery->out().find("\nmodels ready\n"), std::string::npos) << fetchery->out() << fetchery->err();
}

// The program started again fetches the Whisper level it picks, and a third pair once French is
// among the call's languages.
void start_and_add_a_language(const Runs& run, const ProgramFolder& programs) {
  const int port = app_testing::free_port();
  const std::size_t from = log_since(run, 0).size();
  auto program = run.start(programs / RIRAZOZADEZ_PROGRAM,
                           {"--no-browser", "--stay", "--engine", "local", "--port", std::to_string(port)});
  ASSERT_TRUE(logged(run, *program, from, "INFO ready: ")) << program->err() << log_since(run, from);
  const auto saved =
      app_testing::ask(port, "POST", "/settings", R"({"languages": ["en", "es", "fr"]})", program->page_cookie(port));
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_TRUE(wait_until([&] { return pairs_installed(*program, run.data, {"fr-en"}); })) << log_since(run, from);
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(), 0) << log_since(run, from);
}

// A call replayed from a recording, which the program writes into the default recordings folder.
void replay_a_call(const Runs& run, const ProgramFolder& programs) {
  const fs::path call = run.home / "call.wav";
  app_testing::write_recording(call);
  Accounts::hand_over(run.account, call, 0600);
  auto replay = run.start(programs / RIRAZOZADEZ_PROGRAM,
                          {"--replay", call.string(), "--port", std::to_string(app_testing::free_port())});
  EXPECT_EQ(replay->wait(), 0) << replay->err() << replay->log();
}

// Each program started again: none refuses the data folder; the program and the launcher serve
// their page, fetchery finds every model in place.
void start_each_again(const Runs& run, const ProgramFolder& programs) {
  const struct {
    const char* program;
    std::vector<std::string> args;
    bool serves;  // runs until stopped, once it printed its page's address
  } starts[] = {
    {RIRAZOZADEZ_PROGRAM, {"--no-browser", "--stay", "--port", std::to_string(app_testing::free_port())}, true},
    {FETCHERY_PROGRAM, {}, false},
    {TALVERO_PROGRAM,
     {"--console", "--no-browser", "--stay", "--port", std::to_string(app_testing::free_port())},
     true},
#if defined(SONATEL_PROGRAM)
    {SONATEL_PROGRAM, {"--say", "uk", "аб ба", (run.home / "said.wav").string(), "--speaker", "1"}, false},
#endif
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(fs::path(start.program).filename().string() + " started again");
    auto again = run.start(programs / start.program, start.args);
    if (start.serves) {
      EXPECT_TRUE(wait_until([&] {
        return again->out().find("Page: http://127.0.0.1:") != std::string::npos ||
               again->wait(std::chrono::milliseconds(0)) != -1000;
      })) << again->err();
      again->signal(SIGTERM);
      EXPECT_EQ(again->wait(), 0) << again->out() << again->err();
    } else {
      EXPECT_EQ(again->wait(), 0) << again->out() << again->err();
    }
    EXPECT_EQ(again->err().find(REFUSAL), std::string::npos) << again->err();
  }
#if defined(SONATEL_PROGRAM)
  EXPECT_GT(fs::file_size(run.home / "said.wav"), 44u);  // more than the header: the voice spoke
#endif
}

// The user's access list lets another account write in a pair folder, as `setfacl -m u:NAME:rwx`
// does (its mode then shows 0770, the user's group): each program refuses the data folder and says
// so, and once the user has run the commands the refusal gives, each starts again. False when the
// data folder's disk keeps no access lists.
bool let_another_account_write_a_pair(const Runs& run, const ProgramFolder& programs) {
  const uid_t other = support::testing::other_account();
  if (!support::testing::let_write(run.data / "models" / "es-en", support::testing::AccessWho::user, other))
    return false;
  const struct passwd* account = ::getpwuid(other);
  const std::string named = "(other accounts can write in models/es-en (its access list lets user " +
                            std::string(account ? account->pw_name : std::to_string(other)) + " write))";
  const struct {
    const char* program;
    std::vector<std::string> args;
  } starts[] = {
    {RIRAZOZADEZ_PROGRAM, {"--no-browser", "--port", std::to_string(app_testing::free_port())}},
    {FETCHERY_PROGRAM, {}},
    {TALVERO_PROGRAM, {"--console", "--no-browser", "--port", std::to_string(app_testing::free_port())}},
#if defined(SONATEL_PROGRAM)
    {SONATEL_PROGRAM, {"--say", "uk", "аб ба", (run.home / "said.wav").string()}},
#endif
  };
  std::string advice;
  for (const auto& start : starts) {
    SCOPED_TRACE(fs::path(start.program).filename().string() + " on a pair folder another account may write in");
    auto refused = run.start(programs / start.program, start.args);
    EXPECT_EQ(refused->wait(), 1) << refused->out() << refused->err();
    const std::string err = refused->err();
    EXPECT_NE(err.find(REFUSAL), std::string::npos) << err;
    EXPECT_NE(err.find(named), std::string::npos) << err;
    std::smatch found;
    if (std::regex_search(err, found, std::regex(R"(take their access away \(([^()]*)\))"))) advice = found[1];
  }
  EXPECT_NE(advice.find("setfacl -R -b "), std::string::npos) << advice;
  auto mend = run.start("/bin/sh", {"-c", advice});
  EXPECT_EQ(mend->wait(), 0) << advice << "\n" << mend->err();
  start_each_again(run, programs);
  return true;
}

// The user lets the group write in the models folder: the next start goes through when the
// group is the user's own and is refused when another account shares it.
void open_models_to_the_group(const Runs& run, const ProgramFolder& programs, bool private_group) {
  ASSERT_EQ(::chmod((run.data / "models").c_str(), 0770), 0);
  auto fetchery = run.start(programs / FETCHERY_PROGRAM, {});
  EXPECT_EQ(fetchery->wait(), private_group ? 0 : 1) << fetchery->err();
  EXPECT_EQ(fetchery->err().find(REFUSAL) == std::string::npos, private_group) << fetchery->err();
}

// One account kind of the first run, each run by itself.
struct FirstRunRow {
  const char* what;  // the account
  mode_t umask;
  bool private_group;
};

void PrintTo(const FirstRunRow& row, std::ostream* out) { *out << row.what; }

constexpr FirstRunRow FIRST_RUN_ROWS[] = {
    {"a desktop account with a group of its own", 002, true},
    {"an account with the usual umask", 022, true},
    {"an account in a group another account shares", 002, false},
};

class FirstRun : public ::testing::TestWithParam<FirstRunRow> {};

TEST_P(FirstRun, WhateverTheUmaskWhatTheProgramsMakeIsTheUsersAloneAndEveryLaterStartGoesThrough) {
  const FirstRunRow& row = GetParam();
  // A runner that is not root runs each umask in its own group, once: in the table's first row
  // with that umask.
  const auto account = Accounts::for_group(row.private_group);
  if (!account) GTEST_SKIP() << "not run here: no account with such a group";
  const auto row_at = std::find_if(std::begin(FIRST_RUN_ROWS), std::end(FIRST_RUN_ROWS),
                                   [&](const FirstRunRow& r) { return std::string_view(r.what) == row.what; });
  for (auto earlier = std::begin(FIRST_RUN_ROWS); earlier != row_at; ++earlier) {
    if (::geteuid() != 0 && earlier->umask == row.umask)
      GTEST_SKIP() << "not run here: the runner runs umask " << support::testing::octal_mode(row.umask)
                   << " in its own group in the row \"" << earlier->what << "\"";
  }
  StandIn stand_in;
  ProgramFolder programs(stand_in);
  Accounts accounts;
  const fs::path home = accounts.new_home(*account, "home");
  const Runs run{*account, row.umask, home, home / "data", stand_in.hub()};
  if (!launch_on_a_fresh_folder(run, programs)) return;
  fetch_with_fetchery(run, programs, stand_in);
  start_and_add_a_language(run, programs);
  replay_a_call(run, programs);
  start_each_again(run, programs);
  EXPECT_EQ(support::testing::not_private(run.data), std::vector<std::string>{});
  EXPECT_EQ(support::testing::not_private(home / "Documents"), std::vector<std::string>{});
  EXPECT_FALSE(fs::is_empty(home / "Documents" / "Call Recordings"));
  const bool access_lists = let_another_account_write_a_pair(run, programs);
  open_models_to_the_group(run, programs, account->private_group);
  if (!access_lists) GTEST_SKIP() << "not run here: a pair folder's access list (the disk keeps no access lists)";
}

INSTANTIATE_TEST_SUITE_P(Umasks, FirstRun, ::testing::ValuesIn(FIRST_RUN_ROWS), support::testing::RowName());

}  // namespace
}  // namespace vorlang
