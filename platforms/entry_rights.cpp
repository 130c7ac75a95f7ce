#include "platforms/entry_rights.h"

#if !defined(_WIN32)
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <mutex>
#include <optional>

namespace platforms {

bool group_is_private_to(const AccountEntry& user, const GroupEntry& group, const std::vector<AccountEntry>& accounts) {
  bool member = false;
  for (const AccountEntry& account : accounts) {
    if (account.gid != group.gid) continue;
    if (account.uid != user.uid) return false;  // another account's primary group too
    member = true;
  }
  if (!group.members.empty()) {
    if (group.members.size() > 1 || group.members.front() != user.name) return false;
    member = true;
  }
  // A group nobody is in is one that programs run under, not a user's own.
  return member;
}

namespace {

#if !defined(_WIN32)
// The system's record of `gid`, nullopt when it has none.
std::optional<GroupEntry> group_of(std::uint32_t gid) {
  std::vector<char> buffer(16384);
  for (;;) {
    struct group entry {};
    struct group* found = nullptr;
    const int error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (std::size_t{1} << 24)) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (error != 0 || found == nullptr) return std::nullopt;
    GroupEntry out{gid, {}};
    for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member)
      out.members.emplace_back(*member);
    return out;
  }
}

// This account's own record and every account whose primary group is `gid`.
std::optional<AccountEntry> accounts_in(std::uint32_t gid, std::vector<AccountEntry>& accounts) {
  static std::mutex listing;  // getpwent keeps one position for the whole process
  const std::lock_guard lock(listing);
  const uid_t self = ::geteuid();
  std::optional<AccountEntry> user;
  ::setpwent();
  while (const struct passwd* entry = ::getpwent()) {
    const AccountEntry account{entry->pw_uid, entry->pw_gid, entry->pw_name ? entry->pw_name : ""};
    if (account.uid == self && !user) user = account;
    if (account.gid == gid) accounts.push_back(account);
  }
  ::endpwent();
  return user;
}
#endif

}  // namespace

bool GroupJudge::private_group(std::uint32_t group) {
#if defined(_WIN32)
  (void)group;
  return true;
#else
  if (const auto known = private_.find(group); known != private_.end()) return known->second;
  bool answer = false;
  if (const std::optional<GroupEntry> entry = group_of(group)) {
    std::vector<AccountEntry> accounts;
    if (const std::optional<AccountEntry> user = accounts_in(group, accounts))
      answer = group_is_private_to(*user, *entry, accounts);
  }
  private_.emplace(group, answer);
  return answer;
#endif
}

bool GroupJudge::others_can_write(std::uint32_t mode, std::uint32_t group) {
#if defined(_WIN32)
  (void)mode;
  (void)group;
  return false;
#else
  if ((mode & S_IWOTH) != 0) return true;
  return (mode & S_IWGRP) != 0 && !private_group(group);
#endif
}

bool others_can_write(const support::FileStatus& status) {
  return GroupJudge().others_can_write(status.mode, status.group);
}

}  // namespace platforms
