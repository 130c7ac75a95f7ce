#include "fetchery/tests/fixtures.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "fetchery/opus.h"
#include "fetchery/progress.h"

namespace fetchery::testing {
namespace fs = std::filesystem;

void write_archive(const fs::path& file, ArchiveFormat format, const std::vector<Member>& members) {
  struct archive* a = archive_write_new();
  if (format == ArchiveFormat::Zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_add_filter_bzip2(a);
    archive_write_set_format_pax_restricted(a);
  }
  if (archive_write_open_filename(a, file.c_str()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
  for (const auto& member : members) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.name.c_str());
    switch (member.kind) {
      case Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(member.content.size()));
        break;
      case Kind::Directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        archive_entry_set_symlink(entry, member.content.c_str());
        break;
    }
    if (archive_write_header(a, entry) < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
    if (member.kind == Kind::File && !member.content.empty()) {
      archive_write_data(a, member.content.data(), member.content.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::is_directory(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void ModelsTest::SetUp() {
  server_root_ = temp_ / "server";
  fs::create_directories(server_root_);
  fs::create_directories(temp_ / "app");
  fs::create_directories(temp_ / "data");
  server_ = std::make_unique<support::testing::HttpsServer>(server_root_);
  settings_ = settings_for(temp_ / "app", (temp_ / "data").string());
  std::string origin = server_->url("");
  settings_.tatoeba_host = origin;
  settings_.release_host = origin;
  settings_.ca_file = server_->ca_file();
  configure(settings_);
}

void ModelsTest::TearDown() {
  PROGRESS = nullptr;
  configure(default_settings());
}

std::vector<std::string> ModelsTest::requested_paths() const {
  std::vector<std::string> paths;
  for (const auto& request : server_->requests()) paths.push_back(request["path"].get<std::string>());
  return paths;
}

}  // namespace fetchery::testing
