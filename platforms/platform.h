// Which operating system the program runs on, and the flags that follow from it. The platform is
// a value so that every branch of this module can run in tests on any system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platforms {

enum class Platform { windows, mac, other };

#if defined(_WIN32)
inline constexpr Platform PLATFORM = Platform::windows;
#elif defined(__APPLE__)
inline constexpr Platform PLATFORM = Platform::mac;
#else
inline constexpr Platform PLATFORM = Platform::other;
#endif

// The Windows process-creation flag that starts a console program without a window.
inline constexpr std::uint32_t CREATE_NO_WINDOW_FLAG = 0x08000000;

struct Flags {
  bool windows;
  bool mac;
  const char* name;         // "windows", "mac" or "linux" (every other system)
  std::uint32_t no_window;  // creation flag for child processes without a window
  bool gpu_pack;            // the GPU support pack is offered
  bool loopback;            // computer audio is offered
  bool reuse_address;       // servers ask for address reuse (elsewhere they claim the port exclusively)
  const char* setup_file;   // the update installer's file name
};

constexpr Flags flags_for(Platform p) {
  const bool windows = p == Platform::windows;
  const bool mac = p == Platform::mac;
  return Flags{windows,
               mac,
               windows ? "windows"
               : mac   ? "mac"
                       : "linux",
               windows ? CREATE_NO_WINDOW_FLAG : 0u,
               windows,
               windows,
               !windows,
               mac ? "setup.dmg" : "setup.exe"};
}

inline constexpr Flags FLAGS = flags_for(PLATFORM);
inline constexpr bool WINDOWS = FLAGS.windows;
inline constexpr bool MAC = FLAGS.mac;
inline constexpr const char* NAME = FLAGS.name;
inline constexpr std::uint32_t NO_WINDOW = FLAGS.no_window;
inline constexpr bool GPU_PACK = FLAGS.gpu_pack;
inline constexpr bool LOOPBACK = FLAGS.loopback;
inline constexpr bool REUSE_ADDRESS = FLAGS.reuse_address;
inline constexpr const char* SETUP_FILE = FLAGS.setup_file;

constexpr bool reuse_address(Platform p) { return flags_for(p).reuse_address; }

// The environment variable the launcher sets to name the data folder.
inline constexpr const char* DATA_DIR_VARIABLE = "DIZAVERUDIZ_OVOD";

// The data folder: the variable's value, unchanged, when it is set and not empty (read at every
// call); otherwise `here`.
std::filesystem::path data_dir(const std::filesystem::path& here);

// What each program keeps in the data folder, as its refusal of a folder that is not the user's
// alone names it: "... so files others put there would pass for <keeps>".
inline constexpr const char* PROGRAM_KEEPS = "your settings, keys, phone pairing and models";  // and its launcher's
inline constexpr const char* FETCHERY_KEEPS = "the models you install";
inline constexpr const char* SONATEL_KEEPS = "the voices you download and speak with";

// The data folder's subfolders that the programs read and write whatever else they use: the user
// models folder and the model hub's cache folder that the launcher names.
inline constexpr const char* DATA_SUBFOLDERS[] = {"models", "hf"};

// How the data folder was chosen, which its refusal names: the variable's value as given, the
// program's own folder, or the launcher's default folder.
enum class DataFolderFrom { variable, program_folder, default_folder };

// Why `value` of the data folder variable cannot be used, "" when it can. A value that starts
// with "~" meant the home folder, but no shell expanded it (it was quoted, or set by a file or a
// service), and taken unchanged it would make a folder named "~" in the working folder. `home`
// (may be empty) completes the hint with the path the user most likely meant. Any other relative
// value is refused as relative_data_dir_refusal says. The folder it
// names (the program's own folder when `value` is empty) must be this user's alone once it
// exists, as shared_data_dir_refusal says.
std::string data_dir_refusal(const std::string& value, const std::string& home, std::string_view keeps = PROGRAM_KEEPS,
                             const std::vector<std::filesystem::path>& used = {},
                             const std::vector<std::filesystem::path>& recordings = {});

// Why `value`, a path given as `named` (a variable or an option), cannot be taken as written: it
// starts with "~", which no shell expanded, so `what` ("the data") would go to a folder named
// "~" in the working folder. The sentence ends with the path meant under `home` (may be empty).
// "" when `value` does not start with "~".
//
//   platforms::unexpanded_tilde_refusal("--out", "~/rec", "/home/u", "the recordings");
//   // --out is "~/rec": a "~" there is not your home folder (...). Write the whole path instead, such as /home/u/rec.
std::string unexpanded_tilde_refusal(std::string_view named, const std::string& value, const std::string& home,
                                     std::string_view what);

// Why `value`, a relative path, cannot name the data folder: each program would take it from the
// folder it starts in, and the launcher starts the program inside the data folder, so the
// launcher and the program (and a tool started elsewhere) would each use a folder of its own.
// The sentence ends with the whole path `value` names from this process's working folder.
//
//   platforms::relative_data_dir_refusal("rz");  // started in /home/u
//   // DIZAVERUDIZ_OVOD is "rz": a relative path is taken from (...). Write the whole path instead, such as /home/u/rz.
std::string relative_data_dir_refusal(const std::string& value);

// Why the existing folder `folder` is not this user's alone, or "" (also when it does not exist
// or, on Windows, always: folders there are private through their access lists). Refused: a
// folder that belongs to another account or that others may write in (a shared 1777 folder), and
// one whose subfolders in use (DATA_SUBFOLDERS and `used`, the folders whose files the programs
// take as they find them, with all below them; `recordings`, the recordings folders, by the
// folders on the way to each; those of them inside it; see data_tree.h) hold another account's
// entry or what others can write, since what they put there would be read as what the program
// keeps (`keeps`). The advice mends all it names: the write bits taken away, each entry holding
// another account's moved out of the way (renaming in one's own folder is allowed; removing
// another account's folder is not), or another data folder. A subfolder that holds more than a
// start looks through is refused too, in a sentence of its own that says so and what to do.
std::string shared_data_dir_refusal(const std::filesystem::path& folder, DataFolderFrom from, std::string_view keeps,
                                    const std::vector<std::filesystem::path>& used = {},
                                    const std::vector<std::filesystem::path>& recordings = {});

// data_dir_refusal for this process's own DIZAVERUDIZ_OVOD and HOME: every program that reads
// the data folder asks it before making or reading anything there.
std::string own_data_dir_refusal(std::string_view keeps, const std::vector<std::filesystem::path>& used = {},
                                 const std::vector<std::filesystem::path>& recordings = {});

// Why the models folder beside the program, `here`/models, must not be read, or "": the program
// and sonatel read a model or voice there that the data folder's own "models" lacks, so while
// the data folder is another folder (`data_value`, the value of DIZAVERUDIZ_OVOD, names one) it
// is looked through as the data folder's models are, with `here` itself: an entry of another
// account than the user and root (root may have installed the program), or what others can write,
// is refused, as is more than a start looks through. With the data folder `here` itself, its own
// check covers it; on Windows nothing is refused.
//
//   platforms::program_models_refusal("/opt/sprevo/app", "/home/u/.local/share/rirazozadez");
//   // models the data folder lacks are read from the program's folder /opt/sprevo/app, which is not yours alone (...)
std::string program_models_refusal(const std::filesystem::path& here, const std::string& data_value);

// program_models_refusal for this process's own folder and DIZAVERUDIZ_OVOD.
std::string own_program_models_refusal();

// What the audio library says about its default devices. The audio module implements it over
// PortAudio; any call may throw.
class DefaultDevices {
 public:
  virtual ~DefaultDevices() = default;
  // The host API index of the default device of `kind` ("input" or "output"); nullopt when
  // there is no such device or its description has no host API.
  virtual std::optional<int> default_host_api(std::string_view kind) = 0;
};

// The host API of the default input device, else of the default output device, else 0.
// Never fails.
int audio_api_default(DefaultDevices& sd);

}  // namespace platforms
