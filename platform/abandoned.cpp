/*
 * Removes leftover temporaries from a folder: names are listed first, the caller's pattern picks
 * the candidates, and each candidate must pass checks of owner, age, type, identity and lock
 * before it goes. A failed check or a failed removal keeps the entry and makes the sweep answer
 * true.
 */
#include "platform/abandoned.h"
#include "platform/fs.h"

#include <algorithm>
#include <dirent.h>
#include <unistd.h>

namespace quillmere::platform {

namespace {

bool untouched_since(struct stat const& status, std::chrono::system_clock::time_point now)
{
    // Exactly 60 seconds is still too young, 61 is enough. A modification time ahead of now gives
    // a negative age, so that entry stays.
    auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    return now - changed > kAbandonedAfter;
}

// Removes one entry when it is abandoned; answers whether it went.
bool remove_if_abandoned(int folder, std::string const& name, AbandonedTemporaries const& kind,
                         std::chrono::system_clock::time_point now)
{
    bool is_folder = static_cast<bool>(kind.empty_folder);
    auto seen = status_at_no_follow(folder, name);
    if (!seen || seen->st_uid != ::geteuid() || !untouched_since(*seen, now))
        return false;
    if (is_folder ? !S_ISDIR(seen->st_mode) : !S_ISREG(seen->st_mode))
        return false;
    // The lock is asked of the very entry that was looked at: a name put
    // in its place since is left alone.
    auto entry = is_folder ? open_directory_at_no_follow(folder, name) : open_entry_at_nonblocking(folder, name);
    if (!entry)
        return false;
    auto status = status_of(entry->get());
    if (!status || status->st_dev != seen->st_dev || status->st_ino != seen->st_ino)
        return false;
    // A failed lock call and a lock held elsewhere both keep the entry. The handle stays open
    // until the function returns, so the lock covers the removal too.
    auto free = try_lock_exclusive(entry->get());
    if (!free || !*free)
        return false;
    if (!is_folder)
        return unlink_at(folder, name).has_value();
    // Runs under the lock and before the removal below, since a folder must be empty to be
    // removed.
    if (!kind.empty_folder(entry->get(), name))
        return false;
    return remove_directory_at(folder, name).has_value();
}

}

std::vector<std::string> entry_names(int folder)
{
    std::vector<std::string> names;
    // The directory stream takes over its descriptor and closes it at the end, so it gets a
    // duplicate and the caller's stays open.
    auto listing = duplicate(folder);
    if (!listing)
        return names;
    DIR* dir = ::fdopendir(listing->release());
    if (!dir)
        return names;
    ::rewinddir(dir);
    while (auto* entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

bool is_hex_name(std::string_view name, std::string_view prefix, std::size_t count, std::string_view suffix)
{
    // With the total length fixed, prefix and suffix cannot overlap. For "t-", 4 and ".tmp", the
    // ten characters of t-09af.tmp pass, while t-09AF.tmp fails on its capitals.
    if (name.size() != prefix.size() + count + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    auto hex = name.substr(prefix.size(), count);
    return std::ranges::all_of(hex, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool sweep_abandoned(int folder, AbandonedTemporaries const& kind, std::chrono::system_clock::time_point now)
{
    bool left = false;
    // The list is complete before the first removal, so removing entries cannot disturb the
    // reading of the folder.
    for (auto const& name : entry_names(folder))
        if (kind.ours(name) && !remove_if_abandoned(folder, name, kind, now))
            left = true;
    return left;
}

bool sweep_abandoned_in(std::string const& folder, AbandonedTemporaries const& kind,
                        std::chrono::system_clock::time_point now)
{
    auto open = open_directory_no_follow(folder);
    return open && sweep_abandoned(open->get(), kind, now);
}

}
