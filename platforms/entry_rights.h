// Who besides this account can write what it keeps, judged as ssh judges a user's own files: the
// write bit for others always counts; the group's write bit counts unless the group is this
// account's private group, the primary group of this account and of no other, with no member
// listed but this account. So a tree that an account with a private group made under umask 002
// (the usual setting where every account gets a group of its own) is still that account's alone,
// and one whose group another account shares, or a group with no member at all, is not.
//
// An entry with a POSIX access list (Linux keeps it in the attribute "system.posix_acl_access")
// is judged by the access the list gives, since its group bits then show the list's mask: a named
// account other than this one, a named group or the owning group that is not this account's
// private group, or every account, whose permission (limited by the mask) includes writing,
// counts as others' write. A list that cannot be read or understood counts as others' write too.
//
// Code that runs as this account (a program, a library it loads) and the folders that hold it
// must also be this account's or root's: judge_code is that rule, the one the launcher and the
// library loader both apply.
//
//   const std::optional<support::FileStatus> status = support::status_no_follow(folder);
//   if (status && !status->link && platforms::others_can_write(folder, *status)) refuse(folder);
//
//   platforms::GroupJudge judge;  // one per walk: each group is looked up once
//   if (const platforms::Writers writers = judge.others_can_write(path, status->mode, status->group))
//     say("other accounts can write " + path.string() + " (" + platforms::shown(writers, status->mode) + ")");
//
//   if (platforms::judge_code(program, *status, judge).trust != platforms::CodeTrust::trusted) refuse(program);
//
// Thread rules: a GroupJudge is used by one thread at a time. The account database is read under
// a lock of this module's, since the system's listing of accounts is not safe between threads.
// On Windows nothing counts: folders there are private through their access lists. Elsewhere than
// on Linux the access lists are not read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

// One entry of an access list, as the attribute holds it (little-endian).
enum AccessTag : std::uint16_t {
  ACCESS_OWNER = 0x01,         // the owner's (the mode's user bits)
  ACCESS_USER = 0x02,          // a named account's
  ACCESS_OWNING_GROUP = 0x04,  // the owning group's
  ACCESS_GROUP = 0x08,         // a named group's
  ACCESS_MASK = 0x10,          // the most any named entry or the owning group gets (the mode's group bits)
  ACCESS_OTHERS = 0x20,        // every other account's (the mode's other bits)
};
inline constexpr std::uint16_t ACCESS_WRITE = 02;
struct AccessEntry {
  std::uint16_t tag = 0;
  std::uint16_t permissions = 0;  // read 4, write 2, execute 1
  std::uint32_t id = 0;           // the account or group a named entry names
  bool operator==(const AccessEntry&) const = default;
};
// The most the attribute holds on Linux; a larger one is not read.
inline constexpr std::size_t MAX_ACCESS_LIST_BYTES = 65536;

// The entries of an access list attribute's bytes: version 2, then 8 bytes for each entry, with
// one entry each for the owner, the owning group and others, at most one mask, and a mask where
// any account or group is named. Nullopt when `bytes` are not such a list (or are larger than
// MAX_ACCESS_LIST_BYTES).
std::optional<std::vector<AccessEntry>> parse_access_list(std::string_view bytes);

// Why accounts other than this one can write an entry, or that none can (false).
struct Writers {
  enum class Through {
    nobody,
    mode,         // its mode bits
    access_list,  // `entry` of its access list
    unread_list,  // its access list, which could not be read or understood (`error` says why)
  };
  Through through = Through::nobody;
  AccessEntry entry;  // an owning group's entry carries the entry's group as its id
  std::string error;
  explicit operator bool() const { return through != Through::nobody; }
  // Whether its access list lets them: its mode bits alone cannot take that away.
  bool by_access_list() const { return through == Through::access_list || through == Through::unread_list; }
  bool operator==(const Writers&) const = default;
};

// The judgment of an entry with permission bits `mode`, group `group` and access list attribute
// `list` (nullopt when it has none; `list_error`, when not empty, says why it could not be read),
// for the account `self`; `private_group` tells whether a group is `self`'s private group.
Writers judge_access(std::uint32_t mode, std::uint32_t group, const std::optional<std::string>& list,
                     const std::string& list_error, std::uint32_t self,
                     const std::function<bool(std::uint32_t)>& private_group);

// What lets them, as a sentence shows it after "other accounts can write X": "mode 0777", "its
// access list lets user ben write", "its access list lets group staff write", "its access list
// could not be read (Input/output error), so it may let them", ...
std::string shown(const Writers& writers, std::uint32_t mode);

// The commands that take the write access of others away from `entries` (already quoted for a
// shell), below each too when `whole_trees`: "chmod -R go-w A B", and where an access list lets
// them, "setfacl -R -b A B; chmod -R go-w A B" (the mode bits alone leave a list's named entries
// in place, waiting for the next chmod g+w).
std::string taking_write_away(const std::vector<std::string>& entries, bool whole_trees, bool access_lists);

class GroupJudge {
 public:
  // Whether, and through what, an entry of this account's at `path`, with permission bits `mode`
  // and group `group`, can be written by another account. Its access list is read from what
  // `path` names, following a link at its end as stat does (so a caller that takes the status
  // without following judges no link).
  Writers others_can_write(const std::filesystem::path& path, std::uint32_t mode, std::uint32_t group);

 private:
  bool private_group(std::uint32_t group);
  std::map<std::uint32_t, bool> private_;  // answers so far, by group
};

// The same for the entry at `path` that `status` describes (a GroupJudge of its own).
Writers others_can_write(const std::filesystem::path& path, const support::FileStatus& status);

// What the rule for code says of an entry: trusted, another account's, or writable by others
// (and then through what: its mode bits or its access list).
enum class CodeTrust { trusted, foreign, open };
struct CodeJudgment {
  CodeTrust trust = CodeTrust::trusted;
  Writers writers;  // open: what lets others write it
};

// The rule for code that runs as this account and for the folders that hold it: the entry at
// `path`, as `status` describes it, must be this account's or root's and writable by no other
// account (as `judge` judges it, its access list read from `path`). A symbolic link is judged by
// its owner alone, since its own permission bits give nothing; what it leads to is judged where
// it is reached.
CodeJudgment judge_code(const std::filesystem::path& path, const support::FileStatus& status, GroupJudge& judge);

}  // namespace platforms
