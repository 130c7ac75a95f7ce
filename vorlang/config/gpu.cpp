/*
 * Finds the folders the CUDA libraries load from, puts them in front of the program search path,
 * registers them as DLL folders on Windows, and lists the usable NVIDIA cards. A GpuProbe holds
 * every input, filled from a module or set directly, so each function reads only the probe and the
 * environment it is given. Cards come from the GPU support pack's records when that pack is
 * present; otherwise they come from the output of nvidia-smi found on the search path. A failure
 * in either route gives an empty list instead of stopping the caller.
 */
#include "vorlang/config/gpu.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include "platforms/libraries.h"
#include "platforms/platforms.h"
#include "platforms/processes.h"
#include "support/log.h"
#include "support/process.h"
#include "support/text.h"
#include "vorlang/config/constants.h"
#include "vorlang/config/module.h"

namespace vorlang {
namespace {

namespace log = support::log;
namespace fs = std::filesystem;

// Keeps empty pieces: "a,,b" gives a, empty, b, and an empty text gives one empty piece, so
// callers drop the empties where they mean nothing.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// MiB as GB; an empty or bracketed field ("[N/A]", "[Not Supported]") is unknown and counts as 0.
std::optional<double> memory_gb(const std::string& field) {
  // A field counts as unknown only when it both starts with '[' and ends with ']'. Example: 8192
  // MiB parses to 8.0 GB.
  if (field.empty() || (field.front() == '[' && field.back() == ']')) return 0.0;
  std::optional<double> mib = parse_env_float(field);
  if (!mib) return std::nullopt;
  return *mib / 1024.0;
}

// Whether a card record's "why_not" gives a reason: anything but null, false, zero and an empty
// text, list or object.
bool has_reason(const support::Json& why_not) {
  if (why_not.is_null()) return false;
  if (why_not.is_boolean()) return why_not.get<bool>();
  if (why_not.is_number()) return why_not.get<double>() != 0.0;
  if (why_not.is_string()) return !why_not.get_ref<const std::string&>().empty();
  return !why_not.empty();  // list or object
}

std::vector<Device> cards_from_pack(Accelbox& pack) {
  std::vector<Device> devices;
  support::Json records = pack.cards();
  // A reply that is not a list gives no cards rather than an error.
  if (!records.is_array()) return devices;
  for (const support::Json& record : records) {
    try {
      // A record without why_not is treated as malformed: the throw sends it to the warning below
      // instead of counting the card as usable.
      if (!record.is_object() || !record.contains("why_not")) throw std::runtime_error("no why_not");
      if (has_reason(record["why_not"])) continue;
      // Any exception while reading these fields is caught below, so a partial record is skipped
      // with a warning rather than added.
      devices.push_back(Device{record.at("index").get<int>(), record.at("name").get<std::string>(),
                               record.at("bus").get<std::string>(), record.at("total").get<double>(),
                               record.at("free").get<double>()});
    } catch (const std::exception& e) {
      log::warning("gpu: skipped a card record of the GPU support pack: %s", std::string(e.what()));
    }
  }
  return devices;
}

// The DLL search folders registered for the life of the process.
class DllFolders {
 public:
  void add(std::uintptr_t cookie) {
    std::lock_guard lock(mutex_);
    cookies_.push_back(cookie);
  }
  // Returns a copy taken under the lock, so callers never see the list while another thread is
  // adding to it.
  std::vector<std::uintptr_t> cookies() const {
    std::lock_guard lock(mutex_);
    return cookies_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::uintptr_t> cookies_;
};

// A function-local static is built on first use and shared by every call, so cookies registered by
// cuda_setup stay listed for the life of the process.
DllFolders& dll_folders() {
  static DllFolders folders;
  return folders;
}

}  // namespace

std::vector<std::uintptr_t> registered_dll_folders() { return dll_folders().cookies(); }

GpuProbe GpuProbe::from_module() { return from(module()); }

// Only the inputs a module supplies are filled here. search_path, path_extensions, the timeout and
// windows_calls keep their defaults, so the process's own values are used later.
GpuProbe GpuProbe::from(const Module& m) {
  GpuProbe probe;
  probe.whisper_device = m.constants.WHISPER_DEVICE;
  probe.windows = platforms::WINDOWS;
  probe.accelbox = m.components.accelbox;
  probe.models = m.MODELS;
  probe.app_folder = m.HERE.parent_path();
  std::error_code error;
  // The CUDA runtime package is looked for only in an "nvidia" folder inside the program folder. A
  // failed check leaves the list empty rather than throwing.
  if (fs::is_directory(m.HERE / "nvidia", error)) probe.nvidia_package_dirs.push_back(m.HERE / "nvidia");
  probe.cuda_device_count = m.runtimes.cuda_device_count;
  return probe;
}

std::vector<std::string> cuda_lib_dirs(const GpuProbe& probe, std::vector<std::string>* passed_over) {
  std::vector<std::string> dirs;
  platforms::GroupJudge judge;
  // The support pack's folder goes first, so its libraries are found before the package's.
  if (probe.accelbox && probe.accelbox->installed(probe.models)) {
    dirs.push_back(probe.accelbox->bin_dir(probe.models).string());
  }
  const char* sub = probe.windows ? "bin" : "lib";
  for (const fs::path& package : probe.nvidia_package_dirs) {
    std::vector<fs::path> components;
    std::error_code error;
    // A folder that cannot be read ends its listing at the failure, keeping the entries found so
    // far.
    for (fs::directory_iterator it(package, error), end; !error && it != end; it.increment(error)) {
      components.push_back(it->path());
    }
    auto key = [&](const fs::path& p) {
      std::string name = p.filename().string();
      return probe.windows ? support::text::lower(name) : name;
    };
    // Sorting by name, case-folded on Windows where file names ignore case, makes the folder order
    // independent of how the file system lists entries. That order decides which library is found
    // first.
    std::sort(components.begin(), components.end(), [&](const fs::path& a, const fs::path& b) { return key(a) < key(b); });
    for (const fs::path& component : components) {
      // Components without the sub-folder, or whose check fails, are passed over without any
      // message.
      if (!fs::is_directory(component / sub, error)) continue;
      // Every library the program needs would be taken from this folder first.
      if (const auto refused = platforms::library_folder_refusal(component / sub, package.parent_path(), judge)) {
        if (passed_over)
          passed_over->push_back(platforms::refusal_sentence(
              "CUDA library folder " + (component / sub).string() + " is not searched for libraries", *refused));
        continue;
      }
      dirs.push_back((component / sub).string());
    }
  }
  return dirs;
}

std::vector<std::string> cuda_lib_dirs() { return cuda_lib_dirs(GpuProbe::from_module()); }

std::optional<std::string> prepend_search_path(const std::vector<std::string>& folders,
                                                const std::optional<std::string>& previous, char separator) {
  // Example: folders {"/a", ""} and previous "/x::/y" with ':' give "/a:/x:/y"; the empty folder
  // and the empty entry between the colons are both dropped.
  std::vector<std::string> parts;
  for (const std::string& folder : folders) {
    if (!folder.empty()) parts.push_back(folder);
  }
  // With no non-empty folder nothing is prepended, and the previous value is left as it stands,
  // empty entries included.
  if (parts.empty()) return std::nullopt;
  if (previous) {
    for (const std::string& entry : split(*previous, separator)) {
      if (!entry.empty()) parts.push_back(entry);
    }
  }
  return support::text::join(parts, std::string(1, separator));
}

void cuda_setup(const GpuProbe& probe, const EnvWriter& env) {
  // "cpu" hides every card from CUDA through an empty list; any other choice removes an inherited
  // CUDA_VISIBLE_DEVICES so the runtime sees all cards.
  if (probe.whisper_device == "cpu") {
    env.set("CUDA_VISIBLE_DEVICES", "");
  } else if (env.get("CUDA_VISIBLE_DEVICES")) {
    env.unset("CUDA_VISIBLE_DEVICES");
  }
  if (probe.accelbox && probe.accelbox->installed(probe.models)) {
    // Activation works or not for the process; the notice follows it either way.
    probe.accelbox->activate(probe.models);
    probe.accelbox->note_license(probe.models, probe.app_folder);
  }
  std::vector<std::string> passed_over;
  // Warnings are logged after the list is built, one for each folder passed over.
  std::vector<std::string> dirs = cuda_lib_dirs(probe, &passed_over);
  for (const std::string& why : passed_over) log::warning("%s", why);
  if (probe.windows) {
    // Windows finds a library's own dependencies through these folders, not through PATH.
    platforms::WindowsCalls& calls = probe.windows_calls ? *probe.windows_calls : platforms::windows_calls();
    // Each registration's cookie joins the process-wide list in folder order and is never removed
    // here.
    for (const std::string& dir : dirs) dll_folders().add(calls.add_dll_directory(dir));
  }
  // PATH is changed only when at least one folder was found; Windows uses ';' as the separator.
  if (auto path = prepend_search_path(dirs, env.get("PATH"), probe.windows ? ';' : ':')) env.set("PATH", *path);
}

namespace {

// The names `tool` may have on disk: itself, or on Windows, when it has none of the program
// extensions, itself with each of them (lower case, which Windows matches either way).
std::vector<std::string> tool_names(const std::string& tool, const ToolSearch& search) {
  // Off Windows the tool is searched for under the name given.
  if (!search.windows) return {tool};
  std::vector<std::string> extensions;
  for (const std::string& extension : split(search.extensions, ';')) {
    // Empty entries from doubled or trailing ';' in PATHEXT are dropped.
    if (!extension.empty()) extensions.push_back(support::text::lower(extension));
  }
  const std::string lower = support::text::lower(tool);
  for (const std::string& extension : extensions) {
    // The size check stops a name that is only an extension, such as ".exe", from counting as
    // already having one. Example: "nvidia-smi" with the default extensions gives nvidia-smi.com,
    // .exe, .bat and .cmd in that order, while "Tool.EXE" is kept as it is.
    if (lower.size() > extension.size() && lower.ends_with(extension)) return {tool};
  }
  std::vector<std::string> names;
  for (const std::string& extension : extensions) names.push_back(tool + extension);
  return names;
}

}  // namespace

std::optional<fs::path> find_tool(const std::string& tool, const std::string& search_path, const ToolSearch& search) {
  const std::vector<std::string> names = tool_names(tool, search);
  // Folders are tried in search-path order and, within each folder, names in tool_names order; the
  // first regular file that qualifies wins.
  for (const std::string& folder : split(search_path, search.windows ? ';' : ':')) {
    fs::path dir(folder);
    // Empty entries from doubled separators are relative too, so they are skipped here as well.
    if (!dir.is_absolute()) continue;  // never the current folder
    for (const std::string& name : names) {
      fs::path candidate = dir / name;
      std::error_code error;
      if (!fs::is_regular_file(candidate, error)) continue;
      // Windows has no run permission: the extension makes a program.
      if (search.windows || platforms::may_run(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::vector<Device> parse_nvidia_smi(const std::string& output) {
  std::vector<Device> devices;
  for (const std::string& line : support::text::split_lines(output)) {
    // The raw pieces are kept unstripped so that a name containing commas can be rebuilt with its
    // own spacing.
    std::vector<std::string> raw = split(line, ',');
    std::vector<std::string> fields;
    for (const std::string& field : raw) fields.push_back(support::text::strip(field));
    // Lines with fewer than five fields or a non-numeric index, such as blank lines, are skipped
    // without a warning.
    if (fields.size() < 5 || !all_digits(fields[0])) continue;
    // Index, name, total, free and bus id; fields after those five are ignored. A card name that
    // holds commas pushes the two memory fields further along: they are then the first pair of
    // numbers that still has a bus id after it.
    std::optional<double> total, free;
    // The scan starts at field 2 and stops at the first pair parsed as memory that leaves a field
    // after it. Example: "0, Card, A, 8192, 7000, 00000000:01:00.0" has total at field 3, giving
    // name "Card, A", 8.0 GB total, about 6.84 GB free, and the last field as bus.
    size_t at = 2;
    for (; at + 2 < fields.size(); ++at) {
      total = memory_gb(fields[at]);
      free = memory_gb(fields[at + 1]);
      if (total && free) break;
    }
    int index = 0;
    // from_chars also fails on an index too large for int, which sends the line to the warning.
    std::from_chars_result parsed = std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), index);
    if (!total || !free || parsed.ec != std::errc()) {
      log::warning("gpu: skipped an nvidia-smi line that could not be read: %s", line);
      continue;
    }
    std::vector<std::string> name_parts(raw.begin() + 1, raw.begin() + static_cast<std::ptrdiff_t>(at));
    std::string name = support::text::strip(support::text::join(name_parts, ","));
    devices.push_back(Device{index, name, fields[at + 2], *total, *free});
  }
  return devices;
}

std::vector<Device> list_gpus(const GpuProbe& probe) {
  // "cpu" means no cards at all. On Windows, with no CUDA library folder found, detection stops
  // before any tool runs.
  if (probe.whisper_device == "cpu") return {};
  if (probe.windows && cuda_lib_dirs(probe).empty()) return {};
  std::string output;
  try {
    // An empty device-count function or a count of 0 ends detection. The count is called inside
    // the try, so an exception from it also gives no cards.
    if (!probe.cuda_device_count || probe.cuda_device_count() == 0) return {};
    // When the support pack is present its records are used, and nvidia-smi is never run.
    if (probe.accelbox) return cards_from_pack(*probe.accelbox);
    std::string search = probe.search_path ? *probe.search_path : process_env_reader()("PATH").value_or("");
    ToolSearch how{.windows = probe.windows};
    if (probe.windows) {
      // An empty or absent PATHEXT keeps ToolSearch's default extensions.
      std::optional<std::string> pathext = probe.path_extensions ? probe.path_extensions : process_env_reader()("PATHEXT");
      if (pathext && !pathext->empty()) how.extensions = *pathext;
    }
    std::optional<fs::path> tool = find_tool("nvidia-smi", search, how);
    if (!tool) return {};
    support::ProcessOptions options;
    options.timeout = probe.timeout;
    support::ProcessResult result = support::run_process(
        {tool->string(), "--query-gpu=index,name,memory.total,memory.free,pci.bus_id", "--format=csv,noheader,nounits"},
        options);
    // A tool that did not start or ran past the timeout gives no cards; otherwise whatever it
    // printed is parsed.
    if (!result.started || result.timed_out) return {};
    output = result.out;
  } catch (const std::exception& e) {
    log::warning("gpu: card detection failed: %s", std::string(e.what()));
    return {};
  }
  // Parsing runs outside the try because it logs and skips bad lines itself.
  return parse_nvidia_smi(output);
}

std::vector<Device> list_gpus() { return list_gpus(GpuProbe::from_module()); }

support::Json nvidia_cards(const GpuProbe& probe) {
  // Unlike list_gpus, this never asks the CUDA runtime for a device count.
  if (probe.whisper_device == "cpu" || !probe.accelbox) return support::Json::array();
  return probe.accelbox->cards();
}

support::Json nvidia_cards() { return nvidia_cards(GpuProbe::from_module()); }

}  // namespace vorlang
