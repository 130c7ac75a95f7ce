// The launcher's entry. Test builds (TALVERO_TESTABLE) also read the platform, the tool folder,
// the wait step and a step to stop after from the environment, so that tests can run every
// branch with fake tools; the shipped launcher never does.
#include <cstdlib>
#include <string>

#include "launcher/launcher.h"
#include "platforms/processes.h"

namespace {

launcher::SystemOptions options() {
  launcher::SystemOptions options;
#if defined(TALVERO_TESTABLE)
  auto value = [](const char* name) {
    const char* text = std::getenv(name);
    return std::string(text ? text : "");
  };
  if (value("TALVERO_TEST_PLATFORM") == "mac") options.platform = platforms::Platform::mac;
  if (value("TALVERO_TEST_PLATFORM") == "windows") options.platform = platforms::Platform::windows;
  if (value("TALVERO_TEST_PLATFORM") == "other") options.platform = platforms::Platform::other;
  if (std::string tools = value("TALVERO_TEST_TOOLS"); !tools.empty()) {
    options.hdiutil = tools + "/hdiutil";
    options.ditto = tools + "/ditto";
    options.osascript = tools + "/osascript";
  }
  if (std::string step = value("TALVERO_TEST_STEP_MS"); !step.empty()) {
    options.step = std::chrono::milliseconds(std::atol(step.c_str()));
  }
  options.stop_after = value("TALVERO_TEST_STOP_AFTER");
#endif
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever its starter blocked, the tools and the program it starts get every signal.
  platforms::unblock_all_signals();
  launcher::PosixSystem system(options());
  return launcher::run(system, std::vector<std::string>(argv + 1, argv + argc));
}
