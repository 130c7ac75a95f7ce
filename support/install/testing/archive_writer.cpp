/*
 * Builds test archives with libarchive: a ZIP, or a pax tar that gets a bzip2 filter unless
 * compression is off. Each member gets a header of its kind with fixed permissions, followed by
 * its content when it is a non-empty file. Names and link targets are stored unchanged, so tests
 * can write traversing names and links.
 */
#include "support/install/testing/archive_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace support::testing {
namespace fs = std::filesystem;

void write_archive(const fs::path& file, ArchiveFormat format, const std::vector<Member>& members, bool compress) {
  struct archive* a = archive_write_new();
  if (format == ArchiveFormat::Zip) {
    archive_write_set_format_zip(a);
  } else {
    // Without the filter the file is a plain tar, which the reader must refuse when asked for
    // TarBzip2.
    if (compress) archive_write_add_filter_bzip2(a);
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
    // Warnings are accepted; only worse results throw, with libarchive's message.
    if (archive_write_header(a, entry) < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
    if (member.kind == Kind::File && !member.content.empty()) {
      archive_write_data(a, member.content.data(), member.content.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace support::testing
