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

void write_archive(const fs::path& file, support::ArchiveFormat format, const std::vector<Member>& members) {
  struct archive* a = archive_write_new();
  if (format == support::ArchiveFormat::Zip) {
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
  set_opus_converter(built_in_opus_converter());
  configure(default_settings());
}

void ModelsTest::serve_opus_archive(const std::string& pair, const std::string& without) {
  std::vector<Member> members = {
      {"decoder.yml", "models:\n  - opus.bt.npz\nvocabs:\n  - opus.vocab.yml\n  - opus.vocab.yml\n"},
      {"opus.bt.npz", "npz of " + pair},
      {"opus.vocab.yml", "a: 0\n"},
      {"source.spm", "spm source " + pair},
      {"target.spm", "spm target " + pair},
      {"README.md", "readme"},
  };
  std::erase_if(members, [&](const Member& m) { return m.name == without; });
  fs::path file = served(std::string(TATOEBA_PATH) + *pair_archive(pair));
  fs::create_directories(file.parent_path());
  write_archive(file, support::ArchiveFormat::Zip, members);
}

void ModelsTest::use_fake_converter() {
  set_opus_converter([this](const fs::path& src, const fs::path& out) {
    ++conversions_;
    auto config = read_text(src / "decoder.yml");
    if (config.empty()) throw std::runtime_error("no decoder.yml");
    fs::remove_all(out);
    fs::create_directories(out);
    write_text(out / "model.bin", "converted " + read_text(src / "opus.bt.npz"));
    write_text(out / "shared_vocabulary.json", "[]");
  });
}

std::vector<std::string> ModelsTest::leftovers(const fs::path& folder) const {
  std::vector<std::string> hidden;
  for (const auto& name : listing(folder)) {
    if (name.front() == '.') hidden.push_back(name);
  }
  return hidden;
}

std::vector<std::string> ModelsTest::requested_paths() const {
  std::vector<std::string> paths;
  for (const auto& request : server_->requests()) paths.push_back(request["path"].get<std::string>());
  return paths;
}

}  // namespace fetchery::testing
