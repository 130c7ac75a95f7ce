// Whether the application's own folders are the user's alone. The launcher runs the program from
// them and installs the updates staged there as the user, so a folder that another account owns
// or can write would let that account's program run as the user. Looked at: the folders that hold
// the launcher and the resources folder, "app" with the program and the libraries beside it that
// the program loads as code (its ggml processor modules), and "update" with everything staged in
// it (links looked at, never followed into). Each must be the user's or root's, and none of it may
// be writable by others: the rule for code, platforms/entry_rights.h's judge_code (the group's
// write bit counts unless the group is the user's private group, and so does an access list that
// lets another account write). What a link leads to is judged as the link: a link of the user's
// to another account's program is that account's program. An update folder that cannot be read,
// or holds more than the look's bounds, is refused as one that could hide such entries. The
// launcher asks again just before it starts the program, after an install.
//
//   if (const std::string why = launcher::application_refusal(layout); !why.empty())
//     std::fprintf(stderr, "Talvero: %s\n", why.c_str());  // and start nothing
//
// Thread rules: a plain function.
#pragma once

#include <cstddef>
#include <string>

#include "launcher/installer.h"
#include "launcher/layout.h"

namespace launcher {

// The look through "update" is bounded; an update beyond the bounds is refused as one that could
// not be looked through. The depth, counted from the entries of "update", is the installer's own
// bound for a staged tree below "update/staged".
inline constexpr int MAX_UPDATE_DEPTH = MAX_STAGED_DEPTH + 2;
inline constexpr std::size_t MAX_UPDATE_ENTRIES = 100000;

// Why the launcher must neither install an update nor start the program from `layout`, as one
// sentence naming the folders and what to do; "" when all is the user's alone. Nothing there is
// changed.
std::string application_refusal(const Layout& layout);

}  // namespace launcher
