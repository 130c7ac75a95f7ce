// Recording names typed on the page, files the page asks for, and renaming a recording.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vorlang/config/values.h"  // is_reserved_name
#include "vorlang/recordings/file_ops.h"

namespace vorlang {

// Characters a name loses: < > : " / \ | ? * and U+0000..U+001F.
bool is_bad_name_char(char32_t c);

// The typed text as a name every supported file system accepts; "" when nothing usable is left.
std::string clean_name(const std::string& name);

// The path of a transcript or WAV file the page asks for by bare name; nullopt for anything
// else (a folder part, another extension, a link, a missing file).
std::optional<std::filesystem::path> recording_file(const std::filesystem::path& outdir, const std::string& fname);

// Renames every file of recording `old` to the cleaned `new_name`, all or nothing. Returns ""
// on success or when nothing changes, else the message for the user. Throws only when the
// folder cannot be listed.
std::string rename_recording(const std::filesystem::path& outdir, const std::string& old, const std::string& new_name,
                             const std::string& active = "", std::shared_ptr<FileOps> files = nullptr);

}  // namespace vorlang
