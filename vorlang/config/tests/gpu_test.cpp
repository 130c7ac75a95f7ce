/*
 * Checks how CUDA cards and libraries are found. parse_nvidia_smi turns the tool's CSV lines into
 * Device records. list_gpus takes cards from an installed support pack or else runs the tool found
 * on the search path. cuda_lib_dirs and cuda_setup put library folders on the path and, on
 * Windows, register them, while find_tool searches a path the way each system does. GpuProbe
 * carries what the code would otherwise read from the machine, so tests swap in a script tool, a
 * FakePack, fake Windows calls and a map environment.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include "support/testing/log_capture.h"
#include "support/testing/temp_dir.h"
#include "vorlang/config/gpu.h"
#include "support/testing/fake_env.h"
#include "platforms/testing/fake_windows_calls.h"

namespace vorlang {
namespace {

namespace fs = std::filesystem;
using support::Json;

// A fake nvidia-smi on a search path of its own.
struct FakeTool {
  // A temporary folder of its own, so the search cannot reach any other copy of the tool.
  support::testing::TempDir dir;
  explicit FakeTool(const std::string& body) {
    fs::path script = dir / "nvidia-smi";
    std::ofstream(script) << "#!/bin/sh\n" << body;
    // The script must be runnable by its owner, since the Unix search passes over files that may
    // not run.
    fs::permissions(script, fs::perms::owner_all);
  }
  GpuProbe probe() const {
    GpuProbe p;
    // The relative entry comes first, so each test also relies on find_tool skipping folders that
    // are not absolute.
    p.search_path = "relative/bin:" + dir.path().string();
    // A card count of one keeps list_gpus going: with a count of zero or no counter it returns no
    // cards.
    p.cuda_device_count = [] { return 1; };
    return p;
  }
};

// An Accelbox whose answers each test sets and whose calls are recorded in order, so tests can
// check which methods run and in what sequence.
struct FakePack : Accelbox {
  bool is_installed = true;
  bool activates = true;
  Json records = Json::array();
  std::vector<std::string> calls;
  fs::path bin = "/pack/bin";
  bool installed(const fs::path&) override { calls.push_back("installed"); return is_installed; }
  fs::path bin_dir(const fs::path&) override { return bin; }
  bool activate(const fs::path&) override { calls.push_back("activate"); return activates; }
  void note_license(const fs::path&, const fs::path&) override { calls.push_back("note_license"); }
  Json cards() override { calls.push_back("cards"); return records; }
};

TEST(NvidiaSmi, LinesBecomeDevices) {
  // Memory arrives in MiB and becomes GB by dividing by 1024, so 512 gives 0.5 and 384 gives
  // 0.375. Of these eight lines four become devices. The blank line, the non-numeric index, the
  // four-field line and the line with "lots" as memory are dropped.
  auto devices = parse_nvidia_smi(
      "0, NVIDIA GeForce RTX 3060, 512, 384, 00000000:01:00.0\n"
      "1, Empty Memory, , , 00000000:02:00.0\n"
      "\n"
      "x, bad index, 1, 1, bus\n"
      "2, four, 1, 1\n"
      "3, NVIDIA A100, [N/A], [N/A], 00000000:03:00.0\n"
      "4, Card, With, Comma, 2048, 1024, 00000000:04:00.0\n"
      "5, Odd, lots, 12, 00000000:05:00.0\n");
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(*devices[0].index, 0);
  EXPECT_EQ(devices[0].name, "NVIDIA GeForce RTX 3060");
  EXPECT_EQ(devices[0].total, 0.5);
  EXPECT_EQ(devices[0].free, 0.375);
  EXPECT_EQ(devices[0].bus, "00000000:01:00.0");
  // Blank memory fields read as zero, and so does "[N/A]" on the A100 line.
  EXPECT_EQ(devices[1].total, 0.0);
  EXPECT_EQ(devices[1].free, 0.0);
  EXPECT_EQ(devices[2].name, "NVIDIA A100");
  EXPECT_EQ(devices[2].total, 0.0);
  // A name that contains commas is kept whole, commas included, and the bus id is still found
  // after the memory figures.
  EXPECT_EQ(devices[3].name, "Card, With, Comma");
  EXPECT_EQ(devices[3].total, 2.0);
  EXPECT_EQ(devices[3].bus, "00000000:04:00.0");
}

// Fields after the bus id (a newer tool, another query) do not cost the card.
TEST(NvidiaSmi, FieldsAfterTheBusIdAreIgnored) {
  // The first line has one field after the bus id and the second has three. Both cards still come
  // through with the right bus id.
  auto devices = parse_nvidia_smi("6, NVIDIA L4, 1024, 512, 00000000:06:00.0, P0\n7, Card, With, Comma, 2048, 1024, b7, x, y\n");
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0], (Device{6, "NVIDIA L4", "00000000:06:00.0", 1.0, 0.5}));
  EXPECT_EQ(devices[1], (Device{7, "Card, With, Comma", "b7", 2.0, 1.0}));
}

// A "why_not" counts as a reason by its truth: nothing, false, zero and empty ones do not.
TEST(ListGpus, WhyNotIsReadByItsTruth) {
  struct Row {
    const char* why_not;
    bool kept;
  };
  // Each row is raw JSON placed after "why_not". Null, false, zero, an empty string, an empty
  // array and an empty object keep the card. True, non-zero numbers and non-empty strings, arrays
  // and objects drop it.
  const Row rows[] = {{"null", true},  {"false", true},   {"0", true},       {"0.0", true},  {"\"\"", true},
                      {"[]", true},    {"{}", true},      {"true", false},   {"1", false},   {"-2.5", false},
                      {"\"x\"", false}, {"[0]", false}, {"{\"a\": 1}", false}};
  for (const Row& row : rows) {
    auto pack = std::make_shared<FakePack>();
    pack->records = Json::parse(std::string(R"([{"index": 0, "name": "A", "bus": "b0", "total": 8.0, "free": 7.5, "why_not": )") +
                                row.why_not + "}]");
    GpuProbe probe;
    probe.cuda_device_count = [] { return 1; };
    probe.accelbox = pack;
    // With a pack set, the card list comes from the pack's records rather than from a tool.
    EXPECT_EQ(list_gpus(probe).size(), row.kept ? 1u : 0u) << row.why_not;
  }
}

TEST(ListGpus, RunsTheToolWithItsArgumentsAndIgnoresItsStatus) {
  // The script saves its first two arguments in a file beside itself, prints one card and exits
  // with status 3. The card still comes through, so the exit status is not checked.
  FakeTool tool("echo \"$1 $2\" > \"$(dirname \"$0\")/args\"\necho '0, NVIDIA T4, 15360, 15000, 00000000:3B:00.0'\nexit 3\n");
  auto devices = list_gpus(tool.probe());
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].short_name(), "T4");
  std::ifstream args(tool.dir / "args");
  std::string line;
  std::getline(args, line);
  // The query reaches the tool as exactly two arguments, joined here by the script's single space.
  EXPECT_EQ(line, "--query-gpu=index,name,memory.total,memory.free,pci.bus_id --format=csv,noheader,nounits");
}

TEST(ListGpus, NoCardsWhenToolIsMissingSlowOrUnwanted) {
  FakeTool slow("sleep 5\necho '0, X, 1, 1, b'\n");
  GpuProbe probe = slow.probe();
  // The tool sleeps five seconds, far past the 200 ms limit, so the run is abandoned and no card
  // is reported.
  probe.timeout = std::chrono::milliseconds(200);
  EXPECT_TRUE(list_gpus(probe).empty());

  // This tool leaves a file named "ran" when run. Its absence at the end shows that none of the
  // next four probes started it.
  FakeTool marker("touch \"$(dirname \"$0\")/ran\"\necho '0, X, 1, 1, b'\n");
  GpuProbe cpu = marker.probe();
  // A "cpu" whisper device, a card count of zero, a missing card counter and Windows without CUDA
  // library folders each give an empty list.
  cpu.whisper_device = "cpu";
  EXPECT_TRUE(list_gpus(cpu).empty());
  GpuProbe no_cuda = marker.probe();
  no_cuda.cuda_device_count = [] { return 0; };
  EXPECT_TRUE(list_gpus(no_cuda).empty());
  GpuProbe no_runtime = marker.probe();
  no_runtime.cuda_device_count = nullptr;
  EXPECT_TRUE(list_gpus(no_runtime).empty());
  GpuProbe windows = marker.probe();
  windows.windows = true;
  EXPECT_TRUE(list_gpus(windows).empty());
  EXPECT_FALSE(fs::exists(marker.dir / "ran"));

  GpuProbe missing;
  // No folder on this path holds the tool, so there is nothing to run.
  missing.search_path = "/nonexistent-folder";
  missing.cuda_device_count = [] { return 1; };
  EXPECT_TRUE(list_gpus(missing).empty());
}

TEST(ListGpus, SupportPackCardsWithoutReasonsOnly) {
  auto pack = std::make_shared<FakePack>();
  // Only A and C survive. B has a reason and D has no bus. E has no why_not key at all, which
  // drops the card, unlike a null value.
  pack->records = Json::parse(R"([
    {"index": 0, "name": "A", "bus": "b0", "total": 8.0, "free": 7.5, "why_not": "", "old_driver": false},
    {"index": 1, "name": "B", "bus": "b1", "total": 4.0, "free": 4.0, "why_not": "old driver", "old_driver": true},
    {"index": 2, "name": "C", "bus": "b2", "total": 4.0, "free": 4.0, "why_not": false},
    {"index": 3, "name": "D", "total": 4.0, "free": 4.0, "why_not": ""},
    {"index": 4, "name": "E", "bus": "b4", "total": 4.0, "free": 4.0}
  ])");
  // With a pack present the tool is never run, even though it is on the path.
  FakeTool tool("touch \"$(dirname \"$0\")/ran\"\n");
  GpuProbe probe = tool.probe();
  probe.accelbox = pack;
  auto devices = list_gpus(probe);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].name, "A");
  EXPECT_EQ(devices[1].name, "C");
  EXPECT_FALSE(fs::exists(tool.dir / "ran"));
  // nvidia_cards returns the pack's records unfiltered, all five of them, and none when the
  // whisper device is "cpu".
  EXPECT_EQ(nvidia_cards(probe).size(), 5u);
  probe.whisper_device = "cpu";
  EXPECT_TRUE(nvidia_cards(probe).empty());
  // A card count of zero empties the list even with a pack installed.
  probe.cuda_device_count = [] { return 0; };
  probe.whisper_device = "";
  EXPECT_TRUE(list_gpus(probe).empty());
}

TEST(CudaLibDirs, PackFirstThenSortedComponentFolders) {
  support::testing::TempDir dir;
  // Four component folders: three get a lib subfolder, while nolib gets a plain file named lib,
  // which must not count.
  for (const char* component : {"cublas", "cudnn", "Alpha", "nolib"}) fs::create_directories(dir / "nvidia" / component);
  fs::create_directories(dir / "nvidia" / "cudnn" / "lib");
  fs::create_directories(dir / "nvidia" / "cublas" / "lib");
  fs::create_directories(dir / "nvidia" / "Alpha" / "lib");
  std::ofstream(dir / "nvidia" / "nolib" / "lib") << "file";
  auto pack = std::make_shared<FakePack>();
  GpuProbe probe;
  probe.accelbox = pack;
  probe.nvidia_package_dirs = {dir / "nvidia"};
  auto dirs = cuda_lib_dirs(probe);
  std::string base = (dir / "nvidia").string();
  // The pack's bin folder comes first, then the lib folders sorted by component name, "Alpha"
  // before "cublas".
  EXPECT_EQ(dirs, (std::vector<std::string>{"/pack/bin", base + "/Alpha/lib", base + "/cublas/lib", base + "/cudnn/lib"}));
  pack->is_installed = false;
  // With the pack not installed only the three component folders remain.
  EXPECT_EQ(cuda_lib_dirs(probe).size(), 3u);
  probe.nvidia_package_dirs.clear();
  pack->is_installed = true;
  EXPECT_EQ(cuda_lib_dirs(probe), std::vector<std::string>{"/pack/bin"});
}

// The loader would take every library the program needs from a CUDA library folder first: a
// component whose folder others can write is left out, named in the log with what to do, and the
// others are used as ever.
TEST(CudaLibDirs, AComponentFolderOthersCanWriteIsLeftOutAndNamed) {
  support::testing::TempDir dir;
  const fs::path package = dir / "nvidia";
  for (const char* component : {"cublas", "cudnn"}) fs::create_directories(package / component / "lib");
  // Every folder on the way is set to 0755 first, so the temporary folder's own mode cannot make
  // another folder count as writable by others.
  for (const fs::path& folder : {dir.path(), package, package / "cublas", package / "cublas" / "lib",
                                 package / "cudnn", package / "cudnn" / "lib"})
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  // Only cudnn/lib is opened to every account.
  ASSERT_EQ(::chmod((package / "cudnn" / "lib").c_str(), 0777), 0);
  GpuProbe probe;
  probe.nvidia_package_dirs = {package};
  const std::string open = (package / "cudnn" / "lib").string();
  const std::string named = "CUDA library folder " + open +
                            " is not searched for libraries, since other accounts can write in " + open +
                            " (mode 0777) (code the program loads must be a plain file of yours or root's that no "
                            "other account can write): take their access away (chmod go-w " +
                            open + ") or install Sprevo again in a folder of your own";
  std::vector<std::string> passed_over;
  // The second argument collects one message per folder passed over, and the remaining folders are
  // returned as usual.
  EXPECT_EQ(cuda_lib_dirs(probe, &passed_over), std::vector<std::string>{(package / "cublas" / "lib").string()});
  EXPECT_EQ(passed_over, std::vector<std::string>{named});

  support::testing::LogCapture log;
  support::testing::FakeEnv env;
  env.vars = {{"PATH", "/usr/bin"}};
  // cuda_setup uses the same list: only cublas/lib goes before PATH, and the same message is
  // logged at WARNING level.
  cuda_setup(probe, env.writer());
  EXPECT_EQ(env.vars["PATH"], (package / "cublas" / "lib").string() + ":/usr/bin");
  EXPECT_TRUE(log.contains("WARNING " + named + "\n")) << log.text();
}

using support::testing::FakeEnv;

TEST(CudaSetup, EnvironmentAndPack) {
  auto pack = std::make_shared<FakePack>();
  GpuProbe probe;
  probe.accelbox = pack;
  FakeEnv env;
  env.vars = {{"CUDA_VISIBLE_DEVICES", "1"}, {"PATH", "/usr/bin:/bin"}};
  cuda_setup(probe, env.writer());
  // With cards allowed, a CUDA_VISIBLE_DEVICES left by the caller is removed, so the CUDA runtime
  // sees every card.
  EXPECT_FALSE(env.vars.count("CUDA_VISIBLE_DEVICES"));
  EXPECT_EQ(env.vars["PATH"], "/pack/bin:/usr/bin:/bin");
  // The license note comes straight after activation, and installed is asked both before
  // activating and once more afterwards.
  EXPECT_EQ(pack->calls, (std::vector<std::string>{"installed", "activate", "note_license", "installed"}));

  FakeEnv cpu_env;
  probe.whisper_device = "cpu";
  pack->is_installed = false;
  cuda_setup(probe, cpu_env.writer());
  // With a "cpu" whisper device the variable is set to empty, which hides every card from the CUDA
  // runtime.
  EXPECT_EQ(cpu_env.vars["CUDA_VISIBLE_DEVICES"], "");
  EXPECT_FALSE(cpu_env.vars.count("PATH"));  // unset stays unset
}

// The notice follows every activation, whether the libraries loaded or not.
TEST(CudaSetup, LicenseNoticeFollowsAFailedActivation) {
  auto pack = std::make_shared<FakePack>();
  // Activation reports failure, yet the call sequence stays the same, note_license included.
  pack->activates = false;
  GpuProbe probe;
  probe.accelbox = pack;
  FakeEnv env;
  cuda_setup(probe, env.writer());
  EXPECT_EQ(pack->calls, (std::vector<std::string>{"installed", "activate", "note_license", "installed"}));
}

// Windows finds the libraries' own dependencies through registered DLL search folders: every
// CUDA library folder is registered, in order, and stays registered.
TEST(CudaSetup, WindowsRegistersEachLibraryFolder) {
  support::testing::TempDir dir;
  fs::create_directories(dir / "nvidia" / "cublas" / "bin");
  // Capital "Cudnn": the expected order below puts it after "cublas", which plain byte order would
  // reverse. On Windows each component's bin folder is used rather than lib.
  fs::create_directories(dir / "nvidia" / "Cudnn" / "bin");
  auto pack = std::make_shared<FakePack>();
  pack->is_installed = true;
  platforms::testing::FakeWindowsCalls calls;
  GpuProbe probe;
  probe.windows = true;
  probe.accelbox = pack;
  probe.nvidia_package_dirs = {dir / "nvidia"};
  probe.windows_calls = &calls;
  FakeEnv env;
  env.vars = {{"PATH", "C:\\Windows"}};
  // Registered folders stay for the whole process, so the count is taken first and only the growth
  // is checked.
  const size_t before = registered_dll_folders().size();
  cuda_setup(probe, env.writer());
  const std::vector<fs::path> folders{"/pack/bin", dir / "nvidia" / "cublas" / "bin", dir / "nvidia" / "Cudnn" / "bin"};
  EXPECT_EQ(calls.dll_directories, folders);
  EXPECT_EQ(registered_dll_folders().size(), before + 3);
  // On Windows PATH entries are joined with ";".
  EXPECT_EQ(env.vars["PATH"], "/pack/bin;" + folders[1].string() + ";" + folders[2].string() + ";C:\\Windows");

  // Not on other systems; and a refused registration reaches the caller.
  calls.dll_directories.clear();
  probe.windows = false;
  // Folders are registered only when probe.windows is set.
  cuda_setup(probe, env.writer());
  EXPECT_TRUE(calls.dll_directories.empty());
  probe.windows = true;
  calls.refuse_dll_directory = true;
  // The fake refuses the registration, and cuda_setup passes the failure up as std::runtime_error.
  EXPECT_THROW(cuda_setup(probe, env.writer()), std::runtime_error);
}

TEST(SearchPath, NeverAnEmptyEntry) {
  // The new folders go before the existing entries, and empty entries in the old value are
  // dropped. An empty or absent old value adds nothing, and no new folders gives nullopt rather
  // than the old value.
  EXPECT_EQ(prepend_search_path({"A", "B"}, "P", ':'), "A:B:P");
  EXPECT_EQ(prepend_search_path({"A", "B"}, std::nullopt, ':'), "A:B");
  EXPECT_EQ(prepend_search_path({"A", "B"}, "", ':'), "A:B");
  EXPECT_EQ(prepend_search_path({"A"}, "P::Q:", ':'), "A:P:Q");
  EXPECT_EQ(prepend_search_path({}, "P", ':'), std::nullopt);
  EXPECT_EQ(prepend_search_path({"A"}, "P", ';'), "A;P");
}

TEST(FindTool, OnlyAbsoluteFolders) {
  FakeTool tool("exit 0\n");
  // The relative entry is skipped and the absolute folder is searched, while an empty path finds
  // nothing.
  EXPECT_EQ(find_tool("nvidia-smi", "relative:" + tool.dir.path().string()), tool.dir / "nvidia-smi");
  EXPECT_EQ(find_tool("nvidia-smi", ""), std::nullopt);
}

// Folders a, b and c, each holding the files a case names; "+x" files may be run.
TEST(FindTool, EachSystemReadsThePathItsOwnWay) {
  struct Case {
    const char* name;
    bool windows;
    std::vector<std::string> files;  // "folder/file", "+x" at the end for a runnable one
    std::string path;                // folders a, b, c, joined by the separators the case gives
    std::string tool;
    std::string extensions;
    std::string found;               // "folder/file", or empty for none
  };
  // Unix cases split on ':' and need the run permission. Windows cases split on ';' and need a
  // listed extension. They try folders in path order, then the listed extensions in order within
  // each folder, and look up a name that already has an extension just as given.
  const std::vector<Case> cases{
      {"unix: colons, and only a file that may run", false, {"a/nvidia-smi", "b/nvidia-smi+x"}, "a:b", "nvidia-smi", "", "b/nvidia-smi"},
      {"unix: a semicolon is part of a folder name", false, {"a/nvidia-smi+x"}, "a;b", "nvidia-smi", "", ""},
      {"unix: no extension is added", false, {"a/nvidia-smi.exe+x"}, "a", "nvidia-smi", "", ""},
      {"windows: semicolons and the .exe", true, {"b/nvidia-smi.exe"}, "a;b", "nvidia-smi", ".COM;.EXE;.BAT;.CMD", "b/nvidia-smi.exe"},
      {"windows: a colon is part of a folder name", true, {"b/nvidia-smi.exe"}, "a:b", "nvidia-smi", ".COM;.EXE", ""},
      {"windows: a file without a program extension is no program", true, {"a/nvidia-smi", "b/nvidia-smi.exe"}, "a;b", "nvidia-smi", ".EXE", "b/nvidia-smi.exe"},
      {"windows: the extensions' order within a folder", true, {"a/nvidia-smi.exe", "a/nvidia-smi.com"}, "a", "nvidia-smi", ".COM;.EXE", "a/nvidia-smi.com"},
      {"windows: the folders' order before the extensions'", true, {"a/nvidia-smi.exe", "b/nvidia-smi.com"}, "a;b", "nvidia-smi", ".COM;.EXE", "a/nvidia-smi.exe"},
      {"windows: a name with its extension gets none added", true, {"a/nvidia-smi.exe"}, "a", "nvidia-smi.EXE", ".EXE", ""},
      {"windows: a name with its extension is found", true, {"a/nvidia-smi.exe"}, "a", "nvidia-smi.exe", ".EXE", "a/nvidia-smi.exe"},
      {"windows: only the extensions given", true, {"a/nvidia-smi.exe"}, "a", "nvidia-smi", ".COM;;.BAT", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::testing::TempDir dir;
    for (const char* folder : {"a", "b", "c"}) fs::create_directories(dir / folder);
    for (std::string file : c.files) {
      const bool runnable = file.ends_with("+x");
      if (runnable) file.resize(file.size() - 2);
      std::ofstream(dir / file) << "#!/bin/sh\n";
      fs::permissions(dir / file, runnable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    }
    std::string path;
    // Each letter becomes that folder's absolute path and each separator is kept, so "a;b" turns
    // into two full folders joined by ';'.
    for (char letter : c.path) path += letter == ':' || letter == ';' ? std::string(1, letter) : (dir / std::string(1, letter)).string();
    ToolSearch search{.windows = c.windows};
    // When a case gives no extensions, ToolSearch keeps its own default.
    if (!c.extensions.empty()) search.extensions = c.extensions;
    const std::optional<fs::path> expected = c.found.empty() ? std::nullopt : std::optional(dir / c.found);
    EXPECT_EQ(find_tool(c.tool, path, search), expected);
  }
}

// On Windows the card list comes from nvidia-smi.exe on a semicolon-separated PATH, once the CUDA
// libraries are installed.
TEST(ListGpus, WindowsFindsTheToolWithItsExtension) {
  support::testing::TempDir dir;
  fs::create_directories(dir / "nvidia" / "cublas" / "bin");
  fs::create_directories(dir / "tools");
  const fs::path tool = dir / "tools" / "nvidia-smi.exe";
  std::ofstream(tool) << "#!/bin/sh\necho '0, NVIDIA T4, 15360, 15000, 00000000:3B:00.0'\n";
  fs::permissions(tool, fs::perms::owner_all);
  GpuProbe probe;
  probe.windows = true;
  probe.nvidia_package_dirs = {dir / "nvidia"};
  probe.cuda_device_count = [] { return 1; };
  // The first entry holds no tool, so the search must go on to the second folder.
  probe.search_path = (dir / "nvidia" / "cublas" / "bin").string() + ";" + (dir / "tools").string();
  probe.path_extensions = ".COM;.EXE";
  const std::vector<Device> devices = list_gpus(probe);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].short_name(), "T4");
}

}  // namespace
}  // namespace vorlang
