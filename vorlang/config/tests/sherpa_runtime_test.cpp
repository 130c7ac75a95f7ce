// The speech runtime's load: on Windows the package's own ONNX Runtime library goes first, once.
#include "vorlang/config/sherpa_runtime.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "platforms/testing/fake_windows_calls.h"
#include "support/testing/temp_dir.h"

namespace vorlang {
namespace {

namespace fs = std::filesystem;

// Fixture: a temporary tree with two package directories, where only "second/lib" holds
// onnxruntime.dll, and a fake Windows call layer whose `libraries` list records each library the
// loader asks it to load.
class SherpaLoad : public ::testing::Test {
 protected:
  SherpaLoad() {
    // Two places the package lies; only the second carries the library.
    fs::create_directories(dir / "first" / "lib");
    fs::create_directories(dir / "second" / "lib");
    // The file's contents are arbitrary; it only has to exist in the second directory, so the
    // loader must search past the first one to find it.
    std::ofstream(dir / "second" / "lib" / "onnxruntime.dll") << "library";
    package.package_dirs = {dir / "first", dir / "second"};
    package.windows_calls = &calls;
  }

  support::testing::TempDir dir;
  platforms::testing::FakeWindowsCalls calls;
  SherpaPackage package;
  int runtime_loads = 0;
};

TEST_F(SherpaLoad, WindowsLoadsThePackagesLibraryFirstAndOnlyOnce) {
  package.windows = true;
  SherpaLoader loader(package, [&] {
    // Checked inside the runtime callback, so it proves the package library was loaded before the
    // runtime, not merely at some point.
    EXPECT_EQ(calls.libraries.size(), 1u);  // the preload came first
    ++runtime_loads;
  });
  loader.load();
  // The second call runs the runtime callback again (two counts) but adds no second library load.
  loader.load();
  EXPECT_EQ(calls.libraries, std::vector<fs::path>{dir / "second" / "lib" / "onnxruntime.dll"});
  EXPECT_EQ(runtime_loads, 2);
}

TEST_F(SherpaLoad, OtherSystemsOnlyLoadTheRuntime) {
  package.windows = false;
  SherpaLoader loader(package, [&] { ++runtime_loads; });
  loader.load();
  EXPECT_TRUE(calls.libraries.empty());
  EXPECT_EQ(runtime_loads, 1);
}

TEST_F(SherpaLoad, AFailedLoadIsTriedAgainWithItsPreload) {
  package.windows = true;
  bool fails = true;
  SherpaLoader loader(package, [&] {
    if (fails) throw std::runtime_error("runtime missing");
  });
  EXPECT_THROW(loader.load(), std::runtime_error);
  fails = false;
  // The first call threw, so it does not count as loaded: this call repeats the preload, and the
  // call after it, once the runtime has loaded, adds none, giving two library loads in total.
  loader.load();
  loader.load();
  EXPECT_EQ(calls.libraries.size(), 2u);  // once for each call before the runtime loaded
}

TEST_F(SherpaLoad, ARefusedLibraryReachesTheCaller) {
  package.windows = true;
  calls.refuse_library = true;
  SherpaLoader loader(package, [&] { ++runtime_loads; });
  // A library the fake refuses surfaces to the caller as std::runtime_error before the runtime
  // callback runs.
  EXPECT_THROW(loader.load(), std::runtime_error);
  EXPECT_EQ(runtime_loads, 0);
}

TEST_F(SherpaLoad, NoPackageLibraryLoadsOnlyTheRuntime) {
  package.windows = true;
  package.package_dirs = {dir / "first"};
  SherpaLoader loader(package, [&] { ++runtime_loads; });
  loader.load();
  EXPECT_TRUE(calls.libraries.empty());
  EXPECT_EQ(runtime_loads, 1);
}

}  // namespace
}  // namespace vorlang
