// Who besides this account can write what it keeps, judged as ssh judges a user's own files: the
// write bit for others always counts; the group's write bit counts unless the group is this
// account's private group, the primary group of this account and of no other, with no member
// listed but this account. So a tree that an account with a private group made under umask 002
// (the usual setting where every account gets a group of its own) is still that account's alone,
// and one whose group another account shares, or a group with no member at all, is not.
//
//   const std::optional<support::FileStatus> status = support::status_no_follow(folder);
//   if (status && platforms::others_can_write(*status)) refuse(folder);
//
//   platforms::GroupJudge judge;  // one per walk: each group is looked up once
//   if (judge.others_can_write(status->mode, status->group)) ...
//
// Thread rules: a GroupJudge is used by one thread at a time. The account database is read under
// a lock of this module's, since the system's listing of accounts is not safe between threads.
// On Windows nothing counts: folders there are private through their access lists.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/file_handle.h"

namespace platforms {

struct AccountEntry {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;  // its primary group
  std::string name;
};

struct GroupEntry {
  std::uint32_t gid = 0;
  std::vector<std::string> members;  // the accounts listed in the group beside its primary ones
};

// The rule itself: whether `group` is `user`'s private group among `accounts` (every account the
// system knows, or at least those whose primary group is `group`).
bool group_is_private_to(const AccountEntry& user, const GroupEntry& group, const std::vector<AccountEntry>& accounts);

class GroupJudge {
 public:
  // Whether an entry of this account's with permission bits `mode` and group `group` can be
  // written by another account.
  bool others_can_write(std::uint32_t mode, std::uint32_t group);

 private:
  bool private_group(std::uint32_t group);
  std::map<std::uint32_t, bool> private_;  // answers so far, by group
};

// The same for one entry's status (a GroupJudge of its own).
bool others_can_write(const support::FileStatus& status);

}  // namespace platforms
