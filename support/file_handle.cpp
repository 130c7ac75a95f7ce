/*
 * Opens files by path with flags that never follow a final symbolic link, never block on a pipe or
 * device and never pass to child processes, and wraps reads, writes, syncs, locks and status as
 * error codes instead of throwing. open_plain, behind open_own and open_to_read, looks at the name
 * with lstat, opens it, then compares the open file's device and inode with that look, so a file
 * swapped between the two steps is refused. Refusals report permission_denied with a reason in
 * words.
 */
#include "support/file_handle.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace support {
namespace fs = std::filesystem;

namespace {

std::error_code system_error(int error) { return {error, std::generic_category()}; }
std::error_code last_error() { return system_error(errno); }

int open_flags(OpenAs how) {
  // Non-blocking: a pipe or device at the name must not hold the open (cleared once open).
  constexpr int always = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  switch (how) {
    case OpenAs::read: return always | O_RDONLY;
    case OpenAs::read_write: return always | O_RDWR;
    case OpenAs::append: return always | O_WRONLY | O_APPEND;
    case OpenAs::append_or_create: return always | O_WRONLY | O_APPEND | O_CREAT;
    case OpenAs::create_new: return always | O_WRONLY | O_CREAT | O_EXCL;
  }
  return always | O_RDONLY;
}

FileStatus status_of(const struct stat& st) {
  FileStatus out;
  out.regular = S_ISREG(st.st_mode);
  out.link = S_ISLNK(st.st_mode);
  // A negative st_size reads as 0 rather than becoming a huge unsigned size.
  out.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  out.modified = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  out.owner = st.st_uid;
  out.group = st.st_gid;
  // 07777 keeps the permission, set-id and sticky bits and drops the file-type bits of st_mode.
  out.mode = st.st_mode & 07777;
  out.names = st.st_nlink;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  return out;
}

// The file at `path`, opened without waiting and then made blocking again for plain reads and writes.
UniqueFd open_at_once(const fs::path& path, OpenAs how) {
  // The mode 0600 matters only when the flags create the file (append_or_create, create_new); the
  // process umask may narrow it further.
  UniqueFd fd(::open(path.c_str(), open_flags(how), 0600));
  if (!fd) return fd;
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // If blocking mode cannot be restored, the descriptor is closed and an empty handle is returned,
  // so callers see a failed open.
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return UniqueFd();
  return fd;
}

// Every refusal reports permission_denied and keeps its reason in `refused` for the message.
std::error_code refusal(std::string& refused, std::string why) {
  refused = std::move(why);
  return std::make_error_code(std::errc::permission_denied);
}

}  // namespace

std::string not_own_file(const FileStatus& status) {
  if (status.link) return "it is a symbolic link";
  if (!status.regular) return "it is not a plain file";
  if (status.owner != ::geteuid()) return "it belongs to another account";
  return "";
}

std::string what_stands_at(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISFIFO(st.st_mode)) return "a pipe";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return st.st_uid == ::geteuid() ? "a file of this account's" : "another account's file";
}

FileHandle FileHandle::open(const fs::path& path, OpenAs how, std::error_code& error) {
  UniqueFd fd = open_at_once(path, how);
  error = fd ? std::error_code() : last_error();
  return FileHandle(std::move(fd));
}

namespace {

// A plain file of `owner`'s at `path`, as open_own describes it; any_account skips the owner check.
FileHandle open_plain(const fs::path& path, OpenAs how, Owner owner, std::error_code& error, std::string& refused) {
  refused.clear();
  const auto why_not = [owner](const FileStatus& status) {
    // any_account still refuses a link and anything but a plain file; only the owner check is
    // dropped.
    if (owner == Owner::any_account && !status.link && status.regular) return std::string();
    return not_own_file(status);
  };
  // A look first, so that a device is never opened at all.
  const std::optional<FileStatus> named = status_no_follow(path);
  // With no name to look at, the open below either fails or creates the file; there is then
  // nothing to compare identity against, so that check is skipped.
  if (named) {
    if (std::string why = why_not(*named); !why.empty()) {
      error = refusal(refused, std::move(why));
      return {};
    }
  }
  FileHandle file = FileHandle::open(path, how, error);
  // O_NOFOLLOW makes open fail with ELOOP on a final symbolic link, which may have appeared after
  // the look; that failure becomes the same refusal as a link seen by lstat.
  if (error == std::errc::too_many_symbolic_link_levels) error = refusal(refused, "it is a symbolic link");
  if (!file) return {};
  FileStatus opened;
  if ((error = file.status(opened))) return {};
  // A different device or inode means the name was changed between lstat and open, for example a
  // plain file replaced by another file.
  if (named && (opened.device != named->device || opened.inode != named->inode)) {
    error = refusal(refused, "it was replaced while it was opened");
    return {};
  }
  // The check is repeated on what was actually opened, which also covers a file created by this
  // open or one that appeared after the look found nothing.
  if (std::string why = why_not(opened); !why.empty()) {
    error = refusal(refused, std::move(why));
    return {};
  }
  return file;
}

}  // namespace

FileHandle FileHandle::open_own(const fs::path& path, OpenAs how, std::error_code& error, std::string& refused) {
  return open_plain(path, how, Owner::this_account, error, refused);
}

FileHandle open_to_read(const fs::path& path, Owner owner, std::error_code& error, std::string& stands) {
  stands.clear();
  std::string refused;
  FileHandle file = open_plain(path, OpenAs::read, owner, error, refused);
  // Only a refusal needs `stands`; a plain failure keeps its error and leaves `stands` empty.
  if (refused.empty()) return file;
  stands = what_stands_at(path);
  // Changed again since the refusal: the refusal's own reason is all there is to say.
  if (stands == "nothing" || stands == "a file of this account's") stands = "a file that changed while it was opened";
  return file;
}

std::error_code FileHandle::read(char* into, std::size_t size, std::size_t& got) {
  got = 0;
  for (;;) {
    // One read, retried only when a signal interrupts it before any byte arrives; a short count is
    // returned as it is.
    ssize_t n = ::read(fd_.get(), into, size);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return {};
    }
    if (errno != EINTR) return last_error();
  }
}

std::error_code FileHandle::read_at(char* into, std::size_t size, std::uint64_t offset, std::size_t& got) {
  got = 0;
  // Unlike read, this repeats until `size` bytes or end of file, each pread at offset + got, so
  // the file position never moves.
  while (got < size) {
    ssize_t n = ::pread(fd_.get(), into + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code FileHandle::write_all(std::string_view data) { return system_error(support::write_all(fd_.get(), data)); }

std::error_code FileHandle::write_at(std::string_view data, std::uint64_t offset) {
  return system_error(pwrite_all(fd_.get(), data, static_cast<off_t>(offset)));
}

std::error_code FileHandle::sync() { return ::fsync(fd_.get()) == 0 ? std::error_code() : last_error(); }

std::error_code FileHandle::sync_data() { return ::fdatasync(fd_.get()) == 0 ? std::error_code() : last_error(); }

std::error_code FileHandle::truncate(std::uint64_t size) {
  return ::ftruncate(fd_.get(), static_cast<off_t>(size)) == 0 ? std::error_code() : last_error();
}

std::error_code FileHandle::status(FileStatus& into) const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return last_error();
  into = status_of(st);
  return {};
}

std::error_code FileHandle::read_all(std::string& into, std::uint64_t limit) {
  char block[16384];
  for (;;) {
    std::size_t got = 0;
    if (const std::error_code error = read(block, sizeof block, got)) return error;
    if (got == 0) return {};
    // The limit is checked before appending, so `into` never grows past `limit`, and a file of
    // exactly `limit` bytes is accepted. Bytes already in `into` count toward the limit.
    if (into.size() + got > limit) return std::make_error_code(std::errc::file_too_large);
    into.append(block, got);
  }
}

std::error_code FileHandle::make_private() {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return last_error();
  // With no group or other bits to take, nothing is changed, so no fchmod is attempted on a file
  // that is already private.
  if ((st.st_mode & 077) == 0) return {};
  // Masking with 07700 keeps the owner's bits and the set-id and sticky bits; mode 0644, for
  // example, becomes 0600.
  return ::fchmod(fd_.get(), st.st_mode & 07700) == 0 ? std::error_code() : last_error();
}

std::error_code FileHandle::lock_exclusive() {
  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting; only
  // interruptions are retried.
  while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

std::FILE* FileHandle::into_stream(const char* mode) {
  std::FILE* stream = ::fdopen(fd_.get(), mode);
  // On success the stream owns the descriptor, and releasing it here keeps this handle from
  // closing it a second time.
  if (stream) fd_.release();
  return stream;
}

std::error_code FileHandle::close() { return system_error(fd_.close()); }

fs::path FileHandle::reopen_name(std::error_code& error) const {
  struct stat held {};
  if (::fstat(fd_.get(), &held) != 0) {
    error = last_error();
    return {};
  }
  fs::path name = "/proc/self/fd/" + std::to_string(fd_.get());
  // Opened as the library will open it (without waiting, all the same): it opens, and to this file.
  const UniqueFd again(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat found {};
  if (!again || ::fstat(again.get(), &found) != 0) {
    error = last_error();
    return {};
  }
  // A different device or inode means the /proc entry does not lead to this file, so no name is
  // given.
  if (found.st_dev != held.st_dev || found.st_ino != held.st_ino) {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
    return {};
  }
  error.clear();
  return name;
}

MappedFile MappedFile::map(const FileHandle& file, std::error_code& error) {
  error.clear();
  struct stat st {};
  if (::fstat(file.fd_.get(), &st) != 0) {
    error = last_error();
    return {};
  }
  MappedFile mapped;
  // mmap refuses a length of 0, so an empty file gives an empty mapping with no error.
  if (st.st_size <= 0) return mapped;
  const auto size = static_cast<std::size_t>(st.st_size);
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd_.get(), 0);
  if (address == MAP_FAILED) {
    error = last_error();
    return {};
  }
  mapped.address_ = address;
  mapped.size_ = size;
  return mapped;
}

MappedFile::~MappedFile() {
  if (address_) ::munmap(address_, size_);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (address_) ::munmap(address_, size_);
    address_ = std::exchange(other.address_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

OwnFile read_own_file(const fs::path& path, std::uint64_t limit, bool make_private) {
  OwnFile out;
  FileHandle file = FileHandle::open_own(path, OpenAs::read, out.error, out.refused);
  if (!file) return out;
  // Read only: making it private is a courtesy that may fail on a read-only disk.
  if (make_private) file.make_private();
  std::string bytes;
  // A read error or a file past `limit` leaves `bytes` nullopt, and whatever was read is dropped.
  if ((out.error = file.read_all(bytes, limit))) return out;
  out.bytes = std::move(bytes);
  return out;
}

std::optional<FileStatus> status_no_follow(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return status_of(st);
}

std::error_code make_own_file_private(const fs::path& path, std::string& refused) {
  refused.clear();
  // A handle on the name itself: it reads nothing, needs no permission on the file and, with
  // O_NOFOLLOW, holds a link rather than what it leads to.
  UniqueFd named(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!named) return last_error();
  struct stat st {};
  if (::fstat(named.get(), &st) != 0) return last_error();
  if (std::string why = not_own_file(status_of(st)); !why.empty()) return refusal(refused, std::move(why));
  if ((st.st_mode & 077) == 0) return {};
  // fchmod takes no such handle; its entry in /proc leads to exactly the file it holds.
  const std::string held = "/proc/self/fd/" + std::to_string(named.get());
  return ::chmod(held.c_str(), st.st_mode & 07700) == 0 ? std::error_code() : last_error();
}

bool own_file_at(const fs::path& path) {
  const std::optional<FileStatus> status = status_no_follow(path);
  // A missing name gives nullopt and so false, as does any link, even one leading to this
  // account's file.
  return status && not_own_file(*status).empty();
}

std::error_code rename_file(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int error = errno;
  // EINVAL or ENOSYS from renameat2 means the flag or the call is unsupported; any other error,
  // file_exists included, is returned as it is.
  if (error != EINVAL && error != ENOSYS) return system_error(error);
  // A file system without the flag: a hard link refuses an existing name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  // At this point the file has both names; if the old name cannot be removed, the new one is taken
  // away again so that only `from` remains.
  if (::unlink(from.c_str()) != 0) {
    const std::error_code failed = last_error();
    ::unlink(to.c_str());
    return failed;
  }
  return {};
}

}  // namespace support
