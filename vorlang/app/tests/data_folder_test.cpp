// The data folder is the user's alone: the real programs refuse one that others can write in or
// that belongs to another account, and in the user's own folder they read no file at the
// folder's names that someone else could have put there (a link, a pipe, another account's file).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platforms/data_tree.h"
#include "platforms/platform.h"
#include "support/files.h"
#include "support/process.h"
#include "support/testing/access_list.h"
#include "support/testing/planted.h"
#include "support/testing/row_name.h"
#include "support/testing/temp_dir.h"
#include "vorlang/app/tests/running_program.h"

namespace vorlang {
namespace {

namespace fs = std::filesystem;
using app_testing::last_live_pid;
using app_testing::RunningProgram;

// A pairing code the planting account knows.
constexpr const char* KNOWN_CODE = "plantedplantedplanted0";
const std::string PAIRING = std::string(R"({"on": true, "token": ")") + KNOWN_CODE + "\"}";

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Each program that reads the data folder, with a start that would go on to read or write it.
struct ProgramStart {
  std::string name, path;
  std::vector<std::string> args;
  std::string keeps;  // what the program keeps there, as its sentence names it
};

std::vector<ProgramStart> programs_reading(const fs::path& tree) {
  std::vector<ProgramStart> programs = {
      {"rirazozadez",
       RIRAZOZADEZ_PROGRAM,
       {"--no-browser", "--port", std::to_string(app_testing::free_port())},
       "your settings, keys, phone pairing and models"},
      {"fetchery", FETCHERY_PROGRAM, {}, "the models you install"},
      {"Talvero", TALVERO_PROGRAM, {"--no-browser"}, "your settings, keys, phone pairing and models"},
  };
#if defined(SONATEL_PROGRAM)
  programs.push_back({"sonatel",
                      SONATEL_PROGRAM,
                      {"--say", "uk", "hello", (tree / "said.wav").string()},
                      "the voices you download and speak with"});
#else
  (void)tree;
#endif
  return programs;
}

// A data folder that is not the user's alone, one test case each.
struct Folder {
  const char* what;
  // Makes the data folder `data` beside the user's file `profile`; false: this machine cannot.
  std::function<bool(const fs::path& data, const fs::path& profile)> make;
};

void PrintTo(const Folder& row, std::ostream* out) { *out << row.what; }

const Folder FOLDERS_NOT_THE_USERS_ALONE[] = {
    {"a folder every account can write in, with files planted by another",
     [](const fs::path& data, const fs::path& profile) {
       fs::create_directory(data);
       ::chmod(data.c_str(), 01777);
       write(profile.parent_path() / "pairing", PAIRING);
       using support::testing::Planted;
       return support::testing::plant(Planted::link, data / "settings.json", profile) &&
              support::testing::plant(Planted::other_account, data / "phone.json", profile.parent_path() / "pairing") &&
              support::testing::plant(Planted::pipe, data / "page-token", {}) &&
              support::testing::plant(Planted::pipe, data / ".env", {});
     }},
    {"another account's folder",
     [](const fs::path& data, const fs::path&) {
       fs::create_directory(data);
       ::chmod(data.c_str(), 0755);
       return support::testing::give_away(data);
     }},
    {"the user's folder holding another account's models folder, with its voice",
     [](const fs::path& data, const fs::path&) {
       fs::create_directories(data / "models" / "voices" / "uk");
       ::chmod(data.c_str(), 0700);
       return support::testing::give_away(data / "models");
     }},
    {"the user's folder holding another account's model cache",
     [](const fs::path& data, const fs::path&) {
       fs::create_directories(data / "hf" / "models--ggerganov--whisper.cpp" / "refs");
       ::chmod(data.c_str(), 0700);
       return support::testing::give_away(data / "hf");
     }},
    {"the user's folder whose voices folder every account can write in",
     [](const fs::path& data, const fs::path&) {
       fs::create_directories(data / "models" / "voices" / "uk");
       ::chmod(data.c_str(), 0700);
       return ::chmod((data / "models" / "voices").c_str(), 0777) == 0;
     }},
    {"the user's folder whose pair folder's access list lets another account write in it",
     [](const fs::path& data, const fs::path&) {
       fs::create_directories(data / "models" / "en-es");
       write(data / "models" / "en-es" / "model.bin", "weights");
       for (const fs::path& folder : {data, data / "models", data / "models" / "en-es"}) ::chmod(folder.c_str(), 0700);
       return support::testing::let_write(data / "models" / "en-es", support::testing::AccessWho::user,
                                          support::testing::other_account());
     }},
};

// Each program reads the data folder: each refuses, at once and with the same sentence naming
// what that program keeps there, a folder others can write in (the issue's shared 1777 folder,
// holding another account's pairing, a settings link to a file of the user's and pipes), a folder
// that belongs to another account, and the user's own folder whose models or model cache is
// another account's or open to others, by its mode or by an access list. Nothing in the folder is
// touched, nothing is written through the link, and no program waits.
class DataFolderNotAlone : public ::testing::TestWithParam<Folder> {};

TEST_P(DataFolderNotAlone, EachProgramRefusesAFolderThatIsNotTheUsersAlone) {
  const Folder& folder = GetParam();
  support::testing::TempDir tree;
  const fs::path profile = tree / "profile", data = tree / "data";
  const std::string PROFILE = "export PATH=/usr/bin\n";
  write(profile, PROFILE);
  if (!folder.make(data, profile)) GTEST_SKIP() << support::testing::NOT_PLANTED << " " << folder.what;
  const std::set<std::string> planted = names_in(data);
  for (const ProgramStart& program : programs_reading(tree.path())) {
    SCOPED_TRACE(program.name);
    RunningProgram run(program.path, program.args, data, -1, {{"HOME", "/home/u"}});
    EXPECT_EQ(run.wait(), 1);
    const std::string refusal = platforms::data_dir_refusal(data.string(), "/home/u", program.keeps);
    EXPECT_NE(refusal.find(", so files others put there would pass for " + program.keeps + ": "), std::string::npos)
        << refusal;
    EXPECT_EQ(run.err(), program.name + ": " + refusal + "\n");
    EXPECT_EQ(names_in(data), planted);
    EXPECT_EQ(support::read_file(profile), PROFILE);
  }
}

INSTANTIATE_TEST_SUITE_P(DataFolder, DataFolderNotAlone, ::testing::ValuesIn(FOLDERS_NOT_THE_USERS_ALONE),
                         support::testing::RowName());

// A recordings folder in the data folder that is not the user's alone, one test case each.
struct RecordingsFolder {
  const char* what;
  const char* out;                                 // inside the data folder
  std::function<bool(const fs::path& data)> make;  // false: this machine cannot
  const char* why;
};

void PrintTo(const RecordingsFolder& row, std::ostream* out) { *out << row.what; }

const RecordingsFolder RECORDINGS_FOLDERS_NOT_THE_USERS_ALONE[] = {
    {"a recordings folder others can write in", "calls",
     [](const fs::path& data) {
       fs::create_directory(data / "calls");
       return ::chmod((data / "calls").c_str(), 0777) == 0;
     },
     "(other accounts can write in calls (mode 0777))"},
    {"the user's recordings folder in another account's folder", "calls/2025",
     [](const fs::path& data) {
       support::create_private_folders(data / "calls" / "2025");
       return support::testing::give_away(data / "calls");
     },
     "(calls in it belongs to another account)"},
    {"the user's recordings folder in a folder whose access list lets another account write in it", "calls/2025",
     [](const fs::path& data) {
       support::create_private_folders(data / "calls" / "2025");
       return support::testing::let_write(data / "calls", support::testing::AccessWho::user,
                                          support::testing::other_account());
     },
     "(other accounts can write in calls (its access list lets user "},
};

// A recordings folder inside the data folder is one of the folders the program uses there: one
// others can write in, or one below a folder of another account's or one that others can write
// in (by its mode or by an access list), is refused at start, as the data folder would be; the
// folder is left as it is.
class DataFolderRecordings : public ::testing::TestWithParam<RecordingsFolder> {};

TEST_P(DataFolderRecordings, TheProgramRefusesARecordingsFolderInItThatIsNotTheUsersAlone) {
  const RecordingsFolder& row = GetParam();
  support::testing::TempDir data;
  if (!row.make(data.path())) GTEST_SKIP() << support::testing::NOT_PLANTED << " " << row.what;
  const fs::path recordings = data / row.out;
  RunningProgram run(RIRAZOZADEZ_PROGRAM,
                     {"--no-browser", "--port", std::to_string(app_testing::free_port()), "--out", recordings.string()},
                     data.path(), -1, {{"HOME", "/home/u"}});
  EXPECT_EQ(run.wait(), 1);
  const std::string refusal =
      platforms::data_dir_refusal(data.path().string(), "/home/u", platforms::PROGRAM_KEEPS, {}, {recordings});
  EXPECT_NE(refusal.find(row.why), std::string::npos) << refusal;
  EXPECT_EQ(run.err(), "rirazozadez: " + refusal + "\n");
  EXPECT_EQ(names_in(data.path()), std::set<std::string>{"calls"});
}

INSTANTIATE_TEST_SUITE_P(DataFolder, DataFolderRecordings, ::testing::ValuesIn(RECORDINGS_FOLDERS_NOT_THE_USERS_ALONE),
                         support::testing::RowName());

// Each folder in use is looked through within a bound of its own: 10,000 entries in the model
// cache, or 10,000 of the user's own recordings, never leave another account's models folder
// unlooked at. The cache the bound stopped is named in a sentence of its own, never as another
// account's doing; the recordings folder, looked at by its folders alone, meets no bound.
TEST(DataFolder, AFullFolderLeavesNoOtherUnchecked) {
  support::testing::TempDir tree;
  const fs::path data = tree / "data";
  support::create_private_folders(data / "models" / "voices" / "uk");
  write(data / "models" / "voices" / "uk" / "uk.onnx", "weights");
  for (const fs::path& folder : {data / "models" / "voices" / "uk", data / "models" / "voices", data / "models"})
    if (!support::testing::give_away(folder)) GTEST_SKIP() << support::testing::NOT_PLANTED << " another's models";
  for (const char* full : {"hf", "rec"}) {
    support::create_private_folders(data / full);
    for (std::size_t i = 0; i < platforms::MAX_TREE_ENTRIES; ++i) write(data / full / std::to_string(i), "");
  }
  std::vector<std::pair<ProgramStart, bool>> starts;  // and whether it records into "rec"
  for (const ProgramStart& program : programs_reading(tree.path())) starts.emplace_back(program, false);
  ProgramStart recording = starts.front().first;
  recording.args.insert(recording.args.end(), {"--out", (data / "rec").string()});
  starts.emplace_back(recording, true);
  for (const auto& [program, records] : starts) {
    SCOPED_TRACE(program.name + (records ? " recording into the data folder" : ""));
    RunningProgram run(program.path, program.args, data, -1, {{"HOME", "/home/u"}});
    EXPECT_EQ(run.wait(), 1);
    const std::string err = run.err();
    EXPECT_NE(err.find("which is not yours alone (models in it belongs to another account), so files others"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(", whose hf holds more than a start looks through (10000 entries, 8 levels), so not all it "
                       "holds was looked at"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("rec holds more"), std::string::npos) << err;
  }
}

// In the user's own private folder, a link, a pipe or another account's file at each name the
// program reads is not read: each is named in a warning (the key file's as the reason the start
// failed, the running marker's with what stands there and what to do), the start neither waits
// nor uses the planted pairing, SIGTERM ends the program, and nothing is written through a link.
// The user's own files, in the case without a kind ("own"), are read as ever.
class DataFolderFiles : public ::testing::TestWithParam<std::optional<support::testing::Planted>> {};

TEST_P(DataFolderFiles, FilesAtTheFoldersNamesThatAreNotTheUsersOwnAreNotRead) {
  const std::vector<std::string> names = {"settings.json", "phone.json", "page-token", ".env", "running.lock"};
  const std::optional<support::testing::Planted>& row = GetParam();
  support::testing::TempDir data, outside;
  const std::map<std::string, std::string> contents = {
      {"settings.json", R"({"mic": "USB"})"},
      {"phone.json", PAIRING},
      {"page-token", std::string(64, 'a') + "\n"},
      {".env", "# the keys\nOTHER_SERVICE_KEY=planted\n"},
      {"running.lock", ""},
  };
  bool planted = true;
  for (const std::string& name : names) {
    write(outside / name, contents.at(name));
    if (!row) fs::copy_file(outside / name, data / name);
    planted = planted && (!row || support::testing::plant(*row, data / name, outside / name));
  }
  if (!planted) GTEST_SKIP() << support::testing::NOT_PLANTED << " the folder's files";
  const int port = app_testing::free_port();
  RunningProgram program(RIRAZOZADEZ_PROGRAM, {"--no-browser", "--port", std::to_string(port)}, data.path());
  ASSERT_TRUE(program.wait_for_log("INFO rirazozadez live on ")) << program.log() << program.err();
  ASSERT_TRUE(program.wait_for_log(" startup failed: ")) << program.log();
  const std::string marker = "INFO running.lock: " + (data / "running.lock").string() + " is not used: it is " +
                             (row ? support::testing::what_stands(*row) : "") +
                             "; this copy runs without its running marker, and the launcher installs no update "
                             "until you remove it\n";
  if (row) {
    EXPECT_TRUE(program.wait_for_log(marker)) << program.log();
  }
  const std::string log = program.log();
  EXPECT_EQ(log.find("running.lock: ") != std::string::npos, row.has_value()) << log;
  const std::string why = row ? support::testing::refusal_of(*row) : "";
  const std::vector<std::string> warnings = {
      "WARNING settings: " + (data / "settings.json").string() + " is not read: " + why,
      "WARNING phone: " + (data / "phone.json").string() + " is not read: " + why,
      "WARNING page token: " + (data / "page-token").string() + " is not read: " + why,
      "can't read key file " + (data / ".env").string() + ": " + why,
  };
  for (const std::string& warning : warnings)
    EXPECT_EQ(log.find(warning) != std::string::npos, !why.empty()) << warning << "\n" << log;
  // The planted pairing starts no phone view; the user's own does.
  EXPECT_EQ(log.find("INFO phone view on ") != std::string::npos, why.empty()) << log;
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0);
  for (const std::string& name : names) EXPECT_EQ(support::read_file(outside / name), contents.at(name)) << name;
}

INSTANTIATE_TEST_SUITE_P(DataFolder, DataFolderFiles,
                         ::testing::Values(std::nullopt, support::testing::Planted::link,
                                           support::testing::Planted::pipe, support::testing::Planted::other_account),
                         [](const ::testing::TestParamInfo<std::optional<support::testing::Planted>>& info) {
                           return std::string(info.param ? support::testing::planted_id(*info.param) : "own");
                         });

// A stop at any moment of the start ends the program, whatever waits at the folder's names.
TEST(DataFolder, SigtermEndsTheStartWhereverItIs) {
  support::testing::TempDir data;
  for (const char* name : {"settings.json", "phone.json", "page-token", ".env"})
    ASSERT_EQ(::mkfifo((data / name).c_str(), 0600), 0) << name;
  // At once, while the start reads the folder, and once the page is served.
  for (const char* seen : {"", "WARNING settings: ", "INFO rirazozadez live on "}) {
    SCOPED_TRACE(seen);
    RunningProgram program(RIRAZOZADEZ_PROGRAM, {"--no-browser", "--port", std::to_string(app_testing::free_port())},
                           data.path());
    if (*seen != '\0') {
      ASSERT_TRUE(program.wait_for_log(seen)) << program.log();
    }
    program.signal(SIGTERM);
    const int status = program.wait();
    EXPECT_TRUE(status == 0 || status == -SIGTERM) << status;
  }
}

// A recordings folder in the data folder grows by a transcript a call (a WAV an input when all is
// kept): with 100,000 of the user's own recordings in it, the program and the launcher start and
// serve the page as with none, since a start looks at the folders on the way to it, not at what it
// holds. How long the look takes is measured by benchmarks/platforms/data_folder_benchmark.
TEST(DataFolder, AGrownRecordingsFolderInItStartsTheProgramAndTheLauncher) {
  support::testing::TempDir tree;
  const fs::path data = tree / "data", recordings = data / "rec";
  support::create_private_folders(recordings);
  constexpr int RECORDINGS = 100000;  // each a finished call's transcript, as the program leaves it
  for (int i = 0; i < RECORDINGS; ++i)
    std::ofstream(recordings / ("call-" + std::to_string(i) + ".txt")) << "# call\n\n# ended 2025-01-02 03:04:05\n";
  ASSERT_EQ(std::distance(fs::directory_iterator(recordings), fs::directory_iterator()), RECORDINGS);
  for (const bool launcher : {false, true}) {
    SCOPED_TRACE(launcher ? "Talvero" : "rirazozadez");
    const int port = app_testing::free_port();
    const std::vector<std::string> args{"--no-browser",       "--stay", "--port",
                                        std::to_string(port), "--out",  recordings.string()};
    int pid = 0;
    if (launcher) {
      support::ProcessOptions options;
      options.timeout = app_testing::HANG_LIMIT;
      options.env = {{"HOME", (tree / "home").string()},
                     {"DIZAVERUDIZ_OVOD", data.string()},
                     {"TSAN_OPTIONS", "report_thread_leaks=0"}};
      std::vector<std::string> argv{TALVERO_PROGRAM};
      argv.insert(argv.end(), args.begin(), args.end());
      const support::ProcessResult started = support::run_process(argv, options);
      EXPECT_EQ(started.exit_code, 0) << started.err;
      EXPECT_EQ(started.err, "");
      EXPECT_NE(started.out.find("Talvero: started "), std::string::npos) << started.out;
      pid = last_live_pid(support::read_file(data / "rirazozadez.log").value_or(""));
      ASSERT_GT(pid, 0) << started.err;
      EXPECT_EQ(app_testing::ask(port, "GET", "/ping").status, 200);
      ::kill(pid, SIGTERM);
      // Ended (a zombie no one reaps has no working folder left).
      EXPECT_TRUE(app_testing::wait_until([&] {
        std::error_code gone;
        return fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", gone).empty();
      }));
    } else {
      RunningProgram run(RIRAZOZADEZ_PROGRAM, args, data, -1, {{"HOME", "/home/u"}});
      // Started, or refused: whichever comes first.
      const std::string refused = "rirazozadez: ";
      ASSERT_TRUE(app_testing::wait_until(
          [&] { return last_live_pid(run.log()) > 0 || run.err().find(refused) != std::string::npos; }));
      EXPECT_EQ(run.err().find(refused), std::string::npos) << run.err();
      EXPECT_GT(last_live_pid(run.log()), 0) << run.log();
      EXPECT_EQ(app_testing::ask(port, "GET", "/ping").status, 200);
      run.signal(SIGTERM);
      EXPECT_EQ(run.wait(), 0);
    }
    fs::remove(data / "rirazozadez.log");
  }
}

// What another account, or anyone who could write in the recordings folder once, left there is
// never read, written or sent as a recording of the user's: another account's transcript, a link
// and a pipe at a transcript's name (one case each) are left out of the page's list and of the
// repair at start, each look naming them in the log with what to do, and asked for by name another
// account's file is refused with the same words, while the user's own recording is listed and
// sent as ever.
class DataFolderRecordingFiles : public ::testing::TestWithParam<support::testing::Planted> {};

TEST_P(DataFolderRecordingFiles, WhatIsNotTheUsersOwnInTheRecordingsFolderIsNeverRead) {
  const support::testing::Planted kind = GetParam();
  support::testing::TempDir tree;
  const fs::path data = tree / "data", recordings = data / "rec", outside = tree / "outside.txt";
  support::create_private_folders(recordings);
  const std::string PLANTED = "# planted\n[00:00:01] A (ES): secreto\n";
  write(outside, PLANTED);
  const std::string own = "call-2025-01-01-000000.txt", name = "call-2025-01-02-000000.txt";
  write(recordings / own, "# the user's own\n[00:00:01] A (ES): hola\n");
  if (!support::testing::plant(kind, recordings / name, outside))
    GTEST_SKIP() << support::testing::NOT_PLANTED << " " << support::testing::planted_name(kind);
  const int port = app_testing::free_port();
  RunningProgram run(RIRAZOZADEZ_PROGRAM,
                     {"--no-browser", "--stay", "--port", std::to_string(port), "--out", recordings.string()}, data, -1,
                     {{"HOME", "/home/u"}, {"RIRAZOZADEZ_REPAIR_AFTER_S", "0"}});
  const std::string refused = (recordings / name).string() + " is not read: " + support::testing::refusal_of(kind) +
                              "; move it out of " + recordings.string();
  const std::string passed_over = "WARNING recordings: " + refused + "\n";
  ASSERT_TRUE(run.wait_for_log(passed_over)) << run.log() << run.err();  // the repair's look at start
  const std::string cookie = run.page_cookie(port);
  const support::http::Reply listed = app_testing::ask(port, "GET", "/recordings", "", cookie);
  ASSERT_EQ(listed.status, 200);
  EXPECT_NE(listed.body.find(own), std::string::npos) << listed.body;
  EXPECT_EQ(listed.body.find(name), std::string::npos) << listed.body;
  // How often the log has named it: the repair's look, then the page's list.
  const auto named = [&] {
    const std::string log = run.log();
    int times = 0;
    for (auto at = log.find(passed_over); at != std::string::npos; at = log.find(passed_over, at + 1)) ++times;
    return times;
  };
  EXPECT_TRUE(app_testing::wait_until([&] { return named() == 2; })) << run.log();
  EXPECT_EQ(app_testing::ask(port, "GET", "/recording?f=" + own, "", cookie).status, 200);
  const support::http::Reply asked = app_testing::ask(port, "GET", "/recording?f=" + name, "", cookie);
  EXPECT_EQ(asked.body.find("secreto"), std::string::npos) << asked.body;
  if (kind == support::testing::Planted::other_account) {
    EXPECT_EQ(asked.status, 403);
    EXPECT_EQ(asked.body, refused + "\n");
    // Named in the log for the page's ask too.
    EXPECT_TRUE(app_testing::wait_until([&] { return named() == 3; })) << run.log();
    EXPECT_EQ(support::read_file(recordings / name), PLANTED);  // no trailer of a repair
  } else {
    EXPECT_EQ(asked.status, 404);
  }
  EXPECT_EQ(support::read_file(outside), PLANTED);
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(DataFolder, DataFolderRecordingFiles, ::testing::ValuesIn(support::testing::ALL_PLANTED),
                         support::testing::PlantedName());

// Models beside the program, one test case each: the program's folder holds a private pair
// "es-en" of the user's, which `make` changes; false: this machine cannot.
struct ProgramModels {
  const char* what;
  std::function<bool(const fs::path& models)> make;
  const char* why;  // "" for models that pass
};

void PrintTo(const ProgramModels& row, std::ostream* out) { *out << row.what; }

const ProgramModels PROGRAM_MODELS[] = {
    {"an open models folder with an open pair",
     [](const fs::path& models) {
       return ::chmod(models.c_str(), 0777) == 0 && ::chmod((models / "es-en").c_str(), 0777) == 0 &&
              ::chmod((models / "es-en" / "model.bin").c_str(), 0666) == 0;
     },
     "(other accounts can write in models (mode 0777))"},
    {"another account's pair",
     [](const fs::path& models) {
       return support::testing::give_away(models / "es-en" / "model.bin") &&
              support::testing::give_away(models / "es-en");
     },
     "(models/es-en in it belongs to another account)"},
    {"a pair folder whose access list lets another account write in it",
     [](const fs::path& models) {
       return support::testing::let_write(models / "es-en", support::testing::AccessWho::user,
                                          support::testing::other_account());
     },
     "(other accounts can write in models/es-en (its access list lets user "},
    {"the user's own private models", [](const fs::path&) { return true; }, ""},
};

// The models beside the program are read when the data folder lacks one, so while the data folder
// is another folder they are looked through as its own are: a models folder there that others can
// write in (with a pair the data folder lacks, open to all), another account's pair, or a pair
// whose access list lets another account write, is refused by the program and sonatel at start
// with what to do, and no model of it is read; the user's own private models there start as ever.
class DataFolderProgramModels : public ::testing::TestWithParam<ProgramModels> {};

TEST_P(DataFolderProgramModels, TheModelsBesideTheProgramAreTheUsersAloneWhileTheDataFolderIsElsewhere) {
  const ProgramModels& row = GetParam();
  support::testing::TempDir program_folder, data;
  app_testing::link_built_programs(fs::path(RIRAZOZADEZ_PROGRAM).parent_path(), program_folder.path(), {"models"});
  const fs::path models = program_folder / "models";
  support::create_private_folders(models / "es-en");
  write(models / "es-en" / "model.bin", "weights");
  ::chmod((models / "es-en" / "model.bin").c_str(), 0600);
  if (!row.make(models)) GTEST_SKIP() << support::testing::NOT_PLANTED << " " << row.what;
  std::vector<ProgramStart> programs = {{"rirazozadez",
                                         (program_folder / "rirazozadez").string(),
                                         {"--no-browser", "--port", std::to_string(app_testing::free_port())},
                                         ""}};
#if defined(SONATEL_PROGRAM)
  programs.push_back({"sonatel",
                      (program_folder / fs::path(SONATEL_PROGRAM).filename()).string(),
                      {"--say", "uk", "hello", (data / "said.wav").string()},
                      ""});
#endif
  for (const ProgramStart& program : programs) {
    SCOPED_TRACE(program.name);
    RunningProgram run(program.path, program.args, data.path(), -1, {{"HOME", "/home/u"}});
    if (*row.why == '\0') {
      if (program.name == "rirazozadez") {
        EXPECT_TRUE(run.wait_for_log("INFO rirazozadez live on ")) << run.err();
        run.signal(SIGTERM);
      }
      run.wait();
      EXPECT_EQ(run.err().find("not yours alone"), std::string::npos) << run.err();
      continue;
    }
    EXPECT_EQ(run.wait(), 1);
    const std::string refusal = platforms::program_models_refusal(program_folder.path(), data.path().string());
    EXPECT_NE(refusal.find(row.why), std::string::npos) << refusal;
    EXPECT_EQ(run.err(), program.name + ": " + refusal + "\n");
    EXPECT_EQ(names_in(data.path()), std::set<std::string>{});  // nothing made, nothing read
  }
}

INSTANTIATE_TEST_SUITE_P(DataFolder, DataFolderProgramModels, ::testing::ValuesIn(PROGRAM_MODELS),
                         support::testing::RowName());

}  // namespace
}  // namespace vorlang
