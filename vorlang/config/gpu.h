// CUDA library folders and NVIDIA card detection. Nothing here keeps a cache: every call
// detects anew. Detection never stops start-up: a missing or failing tool gives no cards, and a
// line of tool output that cannot be read is skipped with a warning.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "platforms/windows_calls.h"
#include "support/env.h"
#include "support/json.h"
#include "vorlang/config/components.h"
#include "vorlang/config/device.h"

namespace vorlang {

struct Module;

// What detection looks at; from() fills it from a module and the process.
//
//   cuda_setup(GpuProbe::from(module), EnvWriter::process());
struct GpuProbe {
  std::string whisper_device;                             // "cpu" keeps everything off the cards
  bool windows = false;
  std::shared_ptr<Accelbox> accelbox;                     // the GPU support pack, when present
  std::filesystem::path models;                           // the shipped models folder
  std::filesystem::path app_folder;                       // the parent of the program folder
  std::vector<std::filesystem::path> nvidia_package_dirs; // where the CUDA runtime package lies
  std::function<int()> cuda_device_count;                 // empty: no CUDA-capable runtime
  std::optional<std::string> search_path;                 // PATH for finding nvidia-smi; empty: the process's
  std::optional<std::string> path_extensions;             // PATHEXT (Windows); empty: the process's
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
  platforms::WindowsCalls* windows_calls = nullptr;       // the Win32 calls; null: the process's own

  static GpuProbe from(const Module& m);
  static GpuProbe from_module();  // from(module()): the loaded one
};

using support::EnvWriter;

// The CUDA library folders: the support pack's first, then each component's "lib" ("bin" on
// Windows) folder of the CUDA runtime package, sorted by component name. The loader takes every
// library the program needs from these folders first, so a component folder is left out unless it
// and all in it are the user's or root's alone (platforms::library_folder_refusal); each one left
// out is added to `passed_over` as a sentence for the log, with what to do.
std::vector<std::string> cuda_lib_dirs(const GpuProbe& probe, std::vector<std::string>* passed_over = nullptr);
std::vector<std::string> cuda_lib_dirs();

// Prepares the environment for CUDA, logging each folder cuda_lib_dirs leaves out. Called once,
// by main, before any thread starts. On Windows each CUDA library folder is also registered as a
// DLL search folder, for good; a refused registration throws.
void cuda_setup(const GpuProbe& probe, const EnvWriter& env);

// The cookies of the DLL search folders cuda_setup registered, in order (Windows; empty elsewhere).
std::vector<std::uintptr_t> registered_dll_folders();

// `folders` in front of `previous`, joined with `separator`, with no empty entry (an empty entry
// would mean the current folder). Nullopt when there is nothing to change.
std::optional<std::string> prepend_search_path(const std::vector<std::string>& folders,
                                                const std::optional<std::string>& previous, char separator);

// The usable NVIDIA cards.
std::vector<Device> list_gpus(const GpuProbe& probe);
std::vector<Device> list_gpus();

// The support pack's card records unchanged, or none.
support::Json nvidia_cards(const GpuProbe& probe);
support::Json nvidia_cards();

// Cards from "nvidia-smi --query-gpu=index,name,memory.total,memory.free,pci.bus_id
// --format=csv,noheader,nounits" output (MiB become GB).
std::vector<Device> parse_nvidia_smi(const std::string& output);

// How a search path is read: on Windows folders are separated by ';' and a tool named without one
// of the program extensions is looked for with each of them in turn (nvidia-smi.exe); elsewhere by
// ':' and the file must be one this process may run.
struct ToolSearch {
  bool windows = false;
  std::string extensions = ".COM;.EXE;.BAT;.CMD";  // PATHEXT's form; Windows only
};

// The absolute path of `tool` in the absolute folders of `search_path` (never the current
// folder), or nullopt.
//
//   find_tool("nvidia-smi", "C:\\Windows;C:\\Tools", {.windows = true});  // C:\Tools\nvidia-smi.exe
std::optional<std::filesystem::path> find_tool(const std::string& tool, const std::string& search_path,
                                               const ToolSearch& search = {});

}  // namespace vorlang
