// A library preloaded into a launcher under test (LD_PRELOAD) that ends the process with SIGKILL
// right before its Nth call that changes a file or folder, N read from KILL_SWITCH_AT. Running
// an install with N = 1, 2, 3, ... until it ends by itself stops it at every such call once.
//
//   LD_PRELOAD=libkill_switch.so KILL_SWITCH_AT=17 Talvero --console
//
// Only the process that loads it first counts: it takes itself out of the environment at load, so
// the programs the launcher starts run untouched. The calls are counted atomically, though the
// launcher makes them from one thread.
#undef _FORTIFY_SOURCE  // the checked forms of open would clash with the ones defined here
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<long> calls_left{0};  // 0: not armed

__attribute__((constructor)) void arm() {
  const char* at = ::getenv("KILL_SWITCH_AT");
  if (at != nullptr) calls_left = ::strtol(at, nullptr, 10);
  ::unsetenv("KILL_SWITCH_AT");
  ::unsetenv("LD_PRELOAD");
}

// Called before each changing call: the Nth never happens.
void count() {
  if (calls_left.load() > 0 && calls_left.fetch_sub(1) == 1) ::kill(::getpid(), SIGKILL);
}

bool writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0; }

bool writes(const char* mode) { return mode != nullptr && ::strpbrk(mode, "wa+") != nullptr; }

bool regular_file(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// The real call, found once.
#define NEXT(name) static const auto real = next<decltype(&::name)>(#name)

extern "C" {

int open(const char* path, int flags, ...) {
  NEXT(open);
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (writes(flags)) count();
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  NEXT(open64);
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (writes(flags)) count();
  return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  NEXT(openat);
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (writes(flags)) count();
  return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  NEXT(openat64);
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (writes(flags)) count();
  return real(dir, path, flags, mode);
}

FILE* fopen(const char* path, const char* mode) {
  NEXT(fopen);
  if (writes(mode)) count();
  return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  NEXT(fopen64);
  if (writes(mode)) count();
  return real(path, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
  NEXT(write);
  if (regular_file(fd)) count();
  return real(fd, data, size);
}

ssize_t sendfile(int out, int in, off_t* offset, size_t size) {
  NEXT(sendfile);
  count();
  return real(out, in, offset, size);
}

ssize_t sendfile64(int out, int in, off64_t* offset, size_t size) {
  NEXT(sendfile64);
  count();
  return real(out, in, offset, size);
}

ssize_t copy_file_range(int in, off64_t* in_offset, int out, off64_t* out_offset, size_t size, unsigned flags) {
  NEXT(copy_file_range);
  count();
  return real(in, in_offset, out, out_offset, size, flags);
}

int rename(const char* from, const char* to) {
  NEXT(rename);
  count();
  return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  NEXT(renameat);
  count();
  return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  NEXT(renameat2);
  count();
  return real(from_dir, from, to_dir, to, flags);
}

int unlink(const char* path) {
  NEXT(unlink);
  count();
  return real(path);
}

int unlinkat(int dir, const char* path, int flags) {
  NEXT(unlinkat);
  count();
  return real(dir, path, flags);
}

int rmdir(const char* path) {
  NEXT(rmdir);
  count();
  return real(path);
}

int remove(const char* path) {
  NEXT(remove);
  count();
  return real(path);
}

int mkdir(const char* path, mode_t mode) {
  NEXT(mkdir);
  count();
  return real(path, mode);
}

int mkdirat(int dir, const char* path, mode_t mode) {
  NEXT(mkdirat);
  count();
  return real(dir, path, mode);
}

char* mkdtemp(char* pattern) {
  NEXT(mkdtemp);
  count();
  return real(pattern);
}

int chmod(const char* path, mode_t mode) {
  NEXT(chmod);
  count();
  return real(path, mode);
}

int fchmod(int fd, mode_t mode) {
  NEXT(fchmod);
  count();
  return real(fd, mode);
}

int fchmodat(int dir, const char* path, mode_t mode, int flags) {
  NEXT(fchmodat);
  count();
  return real(dir, path, mode, flags);
}

int chown(const char* path, uid_t owner, gid_t group) {
  NEXT(chown);
  count();
  return real(path, owner, group);
}

int lchown(const char* path, uid_t owner, gid_t group) {
  NEXT(lchown);
  count();
  return real(path, owner, group);
}

int fchown(int fd, uid_t owner, gid_t group) {
  NEXT(fchown);
  count();
  return real(fd, owner, group);
}

int utimensat(int dir, const char* path, const struct timespec times[2], int flags) {
  NEXT(utimensat);
  count();
  return real(dir, path, times, flags);
}

int futimens(int fd, const struct timespec times[2]) {
  NEXT(futimens);
  count();
  return real(fd, times);
}

int link(const char* from, const char* to) {
  NEXT(link);
  count();
  return real(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  NEXT(linkat);
  count();
  return real(from_dir, from, to_dir, to, flags);
}

int symlink(const char* target, const char* path) {
  NEXT(symlink);
  count();
  return real(target, path);
}

int symlinkat(const char* target, int dir, const char* path) {
  NEXT(symlinkat);
  count();
  return real(target, dir, path);
}

int truncate(const char* path, off_t size) {
  NEXT(truncate);
  count();
  return real(path, size);
}

int ftruncate(int fd, off_t size) {
  NEXT(ftruncate);
  count();
  return real(fd, size);
}

}  // extern "C"
