#pragma once
// Temporaries that a writer killed mid-way leaves behind, and their sweep.
//
// A writer names its temporaries by a pattern of its own and holds an
// advisory lock on each while it writes (on the file, or on the folder it
// fills). An entry is abandoned when it has that name, is the effective
// user's, is not locked by a live writer and has not been touched for a
// minute: the sweep removes only such entries, and only what the writer
// itself puts in them.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::platform {

// A writer locks its temporary in the same breath as it makes it; one
// untouched for this long and unlocked was left by a writer that ended
// without its clean-up.
inline constexpr auto kAbandonedAfter = std::chrono::minutes(1);

struct AbandonedTemporaries {
    // The writer's own names.
    std::function<bool(std::string_view name)> ours;
    // Empty for temporaries that are regular files. For folders: removes
    // what the writer puts inside the open folder (named `name` in its
    // parent) and answers false when something there must stay, which keeps
    // the folder.
    std::function<bool(int folder, std::string const& name)> empty_folder;
};

// Removes the abandoned temporaries of `kind` in the open folder `folder`,
// as of `now`; answers whether one of them is still there.
bool sweep_abandoned(int folder, AbandonedTemporaries const& kind,
                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The same for a folder by path; a folder that cannot be opened has none.
bool sweep_abandoned_in(std::string const& folder, AbandonedTemporaries const& kind,
                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The names in an open folder, "." and ".." included; the caller's handle
// keeps its position.
std::vector<std::string> entry_names(int folder);

// "<prefix><count lower-case hex digits><suffix>".
bool is_hex_name(std::string_view name, std::string_view prefix, std::size_t count, std::string_view suffix);

}
