// The machine's accounts and groups as the files /etc/passwd and /etc/group list them, read here
// apart from the system's own lookups, so that tests of which groups are an account's private
// one have a reference of their own: an account with a group of its own to act as, and whether a
// group is shared.
//
//   if (auto account = support::testing::account_with_private_group({0, other_account()}))
//     run_as(account->uid, account->gid);  // an entry of mode 0775 in its group is its own alone
//   if (auto shared = support::testing::group_not_private_to_runner())
//     ::lchown(folder.c_str(), -1, *shared);  // group write there is others' write
//
// Thread rules: plain functions.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/testing/planted.h"

namespace support::testing {

struct FileAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
};

// The colon-separated lines of `path`, each split into its fields.
inline std::vector<std::vector<std::string>> colon_lines(const char* path) {
  std::vector<std::vector<std::string>> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream parts(line);
    for (std::string field; std::getline(parts, field, ':');) fields.push_back(field);
    if (line.back() == ':') fields.emplace_back();
    lines.push_back(std::move(fields));
  }
  return lines;
}

inline std::vector<FileAccount> file_accounts() {
  std::vector<FileAccount> accounts;
  for (const auto& fields : colon_lines("/etc/passwd"))
    if (fields.size() >= 4)
      accounts.push_back(
          {static_cast<uid_t>(std::stoul(fields[2])), static_cast<gid_t>(std::stoul(fields[3])), fields[0]});
  return accounts;
}

// True when `gid` is listed and is the primary group of `uid` alone, with no member listed but
// `uid`'s own name.
inline bool private_by_files(gid_t gid, uid_t uid) {
  std::string name;
  bool member = false;
  for (const FileAccount& account : file_accounts()) {
    if (account.uid == uid) name = account.name;
    if (account.gid != gid) continue;
    if (account.uid != uid) return false;
    member = true;
  }
  for (const auto& fields : colon_lines("/etc/group")) {
    if (fields.size() < 4 || std::stoul(fields[2]) != gid) continue;
    if (!fields[3].empty()) {
      if (fields[3] != name) return false;  // more than one member, or another account
      member = true;
    }
    return member && !name.empty();
  }
  return false;  // no such group
}

// The first account, other than those in `besides`, whose primary group is its private group.
inline std::optional<FileAccount> account_with_private_group(const std::vector<uid_t>& besides) {
  for (const FileAccount& account : file_accounts()) {
    bool excluded = false;
    for (const uid_t uid : besides) excluded = excluded || uid == account.uid;
    if (!excluded && private_by_files(account.gid, account.uid)) return account;
  }
  return std::nullopt;
}

// A group that is not the runner's private group and that the runner can give its own entries:
// root gives the planting account's group; any other runner only its own, when that is not
// private. Nullopt when the runner has no such group.
inline std::optional<gid_t> group_not_private_to_runner() {
  if (::geteuid() == 0) return static_cast<gid_t>(other_account());
  if (!private_by_files(::getegid(), ::geteuid())) return ::getegid();
  return std::nullopt;
}

}  // namespace support::testing
