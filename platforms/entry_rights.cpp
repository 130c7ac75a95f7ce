/*
 * Judges whether accounts other than the effective one can write an entry, from its mode bits,
 * whether its groups are private and, on Linux, its POSIX access list attribute. judge_access
 * holds the rule and takes the group test as a function; GroupJudge feeds it the attribute read
 * from the path and a test backed by the group and account databases, cached by gid. shown and
 * taking_write_away turn a verdict into text and commands, and judge_code adds the ownership rule
 * for code.
 */
#include "platforms/entry_rights.h"

#if !defined(_WIN32)
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>

#include "platforms/processes.h"
#include "support/format.h"

namespace platforms {

// Private only when every account holding the group as primary is the user and any member list
// names the user alone; a second account with the same primary gid makes it shared.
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

std::optional<std::vector<AccessEntry>> parse_access_list(std::string_view bytes) {
  constexpr std::size_t HEADER = 4, ENTRY = 8;
  constexpr std::uint32_t VERSION = 2;
  // Sizes other than 4 plus a multiple of 8 are refused before any byte is read, so every read
  // through little stays inside bytes; 28 bytes hold a header and three entries.
  if (bytes.size() < HEADER || bytes.size() > MAX_ACCESS_LIST_BYTES || (bytes.size() - HEADER) % ENTRY != 0)
    return std::nullopt;
  const auto little = [&](std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    // Bytes are taken from the highest index down, so the first byte lands lowest, as the
    // little-endian layout needs.
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  if (little(0, 4) != VERSION) return std::nullopt;
  std::vector<AccessEntry> entries;
  int owner = 0, owning_group = 0, others = 0, masks = 0, named = 0;
  for (std::size_t at = HEADER; at < bytes.size(); at += ENTRY) {
    const AccessEntry entry{static_cast<std::uint16_t>(little(at, 2)), static_cast<std::uint16_t>(little(at + 2, 2)),
                            little(at + 4, 4)};
    if (entry.permissions > 07) return std::nullopt;
    switch (entry.tag) {
      case ACCESS_OWNER: ++owner; break;
      case ACCESS_USER: ++named; break;
      case ACCESS_OWNING_GROUP: ++owning_group; break;
      case ACCESS_GROUP: ++named; break;
      case ACCESS_MASK: ++masks; break;
      case ACCESS_OTHERS: ++others; break;
      default: return std::nullopt;
    }
    entries.push_back(entry);
  }
  // Only the shape Linux keeps passes: one owner, one owning group and one others entry, at most
  // one mask, and a mask whenever a named user or group appears.
  if (owner != 1 || owning_group != 1 || others != 1 || masks > 1 || (named > 0 && masks == 0)) return std::nullopt;
  return entries;
}

Writers judge_access(std::uint32_t mode, std::uint32_t group, const std::optional<std::string>& list,
                     const std::string& list_error, std::uint32_t self,
                     const std::function<bool(std::uint32_t)>& private_group) {
  constexpr std::uint32_t OTHERS_WRITE = 02, GROUP_WRITE = 020;
  // Others' write bit decides before any list, since no list takes it away; an unread list then
  // counts before the group bits, which would show the mask rather than the group's access.
  if ((mode & OTHERS_WRITE) != 0) return {Writers::Through::mode, {}, ""};
  if (!list_error.empty()) return {Writers::Through::unread_list, {}, list_error};
  if (!list) {
    // Without a list the group bits are the group's own: mode 0775 gives nobody when the group is
    // private to self, and mode when it is shared.
    if ((mode & GROUP_WRITE) != 0 && !private_group(group)) return {Writers::Through::mode, {}, ""};
    return {};
  }
  const std::optional<std::vector<AccessEntry>> entries = parse_access_list(*list);
  if (!entries) return {Writers::Through::unread_list, {}, "not in the form Linux keeps"};
  // With no mask entry nothing is limited; with one, named entries and the owning group get at
  // most its bits, so rwx under mask 05 cannot write. The others entry ignores the mask.
  std::uint16_t mask = 07;
  for (const AccessEntry& entry : *entries)
    if (entry.tag == ACCESS_MASK) mask = entry.permissions;
  for (const AccessEntry& entry : *entries) {
    const bool writes = (entry.permissions & (entry.tag == ACCESS_OTHERS ? 07 : mask) & ACCESS_WRITE) != 0;
    bool others = false;
    switch (entry.tag) {
      // The owner entry and a named entry for self never count; the first entry that counts, in
      // the list's order, is the answer.
      case ACCESS_USER: others = writes && entry.id != self; break;
      case ACCESS_GROUP: others = writes && !private_group(entry.id); break;
      case ACCESS_OWNING_GROUP: others = writes && !private_group(group); break;
      case ACCESS_OTHERS: others = writes; break;
      default: break;
    }
    if (!others) continue;
    Writers found{Writers::Through::access_list, entry, ""};
    // The owning group's entry names no group of its own, so the entry's group goes there for
    // shown to name it.
    if (entry.tag == ACCESS_OWNING_GROUP) found.entry.id = group;
    return found;
  }
  return {};
}

std::string taking_write_away(const std::vector<std::string>& entries, bool whole_trees, bool access_lists) {
  std::string names;
  for (const std::string& entry : entries) names += " " + entry;
  const std::string chmod = std::string("chmod ") + (whole_trees ? "-R " : "") + "go-w" + names;
  // The lists go first: without one, the owning group's own entry becomes the group bits again.
  return access_lists ? std::string("setfacl ") + (whole_trees ? "-R " : "") + "-b" + names + "; " + chmod : chmod;
}

namespace {

#if !defined(_WIN32)
// The system's name for account `uid`, "" when it has none.
std::string account_name(std::uint32_t uid) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr || !entry.pw_name)
    return "";
  return entry.pw_name;
}

// The system's name for group `gid`, "" when it has none.
std::string group_name(std::uint32_t gid) {
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr || !entry.gr_name)
    return "";
  return entry.gr_name;
}

// The access list attribute of what `path` names into `list` (nullopt when it has none, as on a
// disk that keeps no lists); why it could not be read otherwise.
std::string read_access_list(const std::filesystem::path& path, std::optional<std::string>& list) {
  // Cleared first, so each return that reports no list or an error leaves it nullopt.
  list.reset();
#if defined(__linux__)
  constexpr const char* ATTRIBUTE = "system.posix_acl_access";
  // Most lists are a few entries: a small read first, the largest the system keeps if it falls short.
  for (const std::size_t size : {std::size_t{512}, MAX_ACCESS_LIST_BYTES}) {
    std::string bytes(size, '\0');
    // A buffer too small fails with ERANGE and falls to the next size; 512 bytes fit up to 63
    // entries.
    const ssize_t got = ::getxattr(path.c_str(), ATTRIBUTE, bytes.data(), bytes.size());
    if (got >= 0) {
      bytes.resize(static_cast<std::size_t>(got));
      list = std::move(bytes);
      return "";
    }
    const int error = errno;
    if (error == ENODATA || error == ENOTSUP || error == ENOENT || error == ENOTDIR) return "";  // none, or gone
    if (error == E2BIG || (error == ERANGE && size == MAX_ACCESS_LIST_BYTES))
      return support::format("larger than the %zu bytes read", MAX_ACCESS_LIST_BYTES);
    if (error != ERANGE) return std::error_code(error, std::generic_category()).message();
  }
#else
  (void)path;
#endif
  return "";
}

// The system's record of `gid`, nullopt when it has none.
std::optional<GroupEntry> group_of(std::uint32_t gid) {
  std::vector<char> buffer(16384);
  for (;;) {
    struct group entry {};
    struct group* found = nullptr;
    const int error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
    // The buffer grows fourfold from 16 KiB on ERANGE up to 16 MiB; ERANGE past that is taken as
    // no record.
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
  // The whole database is walked, since accounts with this primary group can lie anywhere in it;
  // only the first record for self is kept.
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
  // Answers, negative ones too, are cached by gid, so one judge asks the system once per group.
  if (const auto known = private_.find(group); known != private_.end()) return known->second;
  // A group the system does not know, or no record for this account, is judged not private, so its
  // write bits count.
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

Writers GroupJudge::others_can_write(const std::filesystem::path& path, std::uint32_t mode, std::uint32_t group) {
#if defined(_WIN32)
  (void)path;
  (void)mode;
  (void)group;
  return {};
#else
  std::optional<std::string> list;
  const std::string error = read_access_list(path, list);
  return judge_access(mode, group, list, error, ::geteuid(), [this](std::uint32_t gid) { return private_group(gid); });
#endif
}

Writers others_can_write(const std::filesystem::path& path, const support::FileStatus& status) {
  // A fresh judge each call, so nothing is cached between calls.
  return GroupJudge().others_can_write(path, status.mode, status.group);
}

std::string shown(const Writers& writers, std::uint32_t mode) {
  const std::string lets = "its access list lets ";
  switch (writers.through) {
    case Writers::Through::nobody:
    case Writers::Through::mode: break;
    case Writers::Through::unread_list:
      return "its access list could not be read (" + writers.error + "), so it may let them";
    case Writers::Through::access_list: {
      std::string name;
#if !defined(_WIN32)
      if (writers.entry.tag == ACCESS_USER) name = account_name(writers.entry.id);
      if (writers.entry.tag == ACCESS_GROUP || writers.entry.tag == ACCESS_OWNING_GROUP)
        name = group_name(writers.entry.id);
#endif
      // An id with no name on the system shows as its number, as in "its access list lets user
      // 1234 write".
      if (name.empty()) name = std::to_string(writers.entry.id);
      switch (writers.entry.tag) {
        case ACCESS_USER: return lets + "user " + name + " write";
        case ACCESS_GROUP: return lets + "group " + name + " write";
        case ACCESS_OWNING_GROUP: return lets + "its group " + name + " write";
        default: return lets + "every account write";
      }
    }
  }
  // Mode and nobody fall through to the permission bits as four octal digits: mode 0100777 shows
  // as "mode 0777".
  return support::format("mode %04o", static_cast<unsigned>(mode & 07777));
}

CodeJudgment judge_code(const std::filesystem::path& path, const support::FileStatus& status, GroupJudge& judge) {
  // Ownership is checked first, so a foreign entry is reported as foreign even when others could
  // also write it; owner 0 is root.
  if (status.owner != process_account() && status.owner != 0) return {CodeTrust::foreign, {}};
  // A link owned by self or root passes without its list being read, since reading it would judge
  // what it leads to.
  if (status.link) return {};
  if (Writers writers = judge.others_can_write(path, status.mode, status.group)) return {CodeTrust::open, writers};
  return {};
}

}  // namespace platforms
