/*
 * Walks a granted skill folder and reads its manifest, working from an open directory descriptor
 * instead of a path. The walk keeps its own stack of open folders: it pops one, reads a bounded
 * batch of names, takes each entry's status without following links, then either pushes a
 * subfolder or records a file. Trouble below the top folder only marks the listing as skipped,
 * while reaching a limit marks it incomplete and ends the walk. The manifest reader opens its one
 * file through the same descriptor, checks the opened file's type and link count, and only then
 * reads up to a cap.
 */
#include "features/skills/skill_source_fs.h"

#include "common/text.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::features::skills {

namespace {

using platform::FileDescriptor;

// System calls take paths as C strings, which end at the first NUL, so a name holding one would
// open something shorter than the text that was passed in.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

// A directory stream over a duplicate of `fd`, read from its start. The
// stream owns the duplicate.
DirStream stream_over(int fd)
{
    auto copy = platform::duplicate(fd);
    if (!copy)
        return nullptr;
    DIR* dir = ::fdopendir(copy->get());
    if (!dir)
        return nullptr;
    // Ownership moves only once fdopendir has succeeded. Released earlier, the descriptor would
    // leak on failure; kept later, it would be closed twice.
    copy->release();
    ::rewinddir(dir);
    return DirStream(dir);
}

// At most `limit` names of the stream, without "." and "..".
std::vector<std::string> read_names(DIR* dir, std::size_t limit)
{
    std::vector<std::string> names;
    while (names.size() < limit) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        names.emplace_back(name);
    }
    return names;
}

// Only the top manifest compares equal to the bare name; one in a subfolder reads "a/SKILL.md" and
// sorts with the rest.
bool before_in_listing(std::pair<std::string, std::uint64_t> const& a, std::pair<std::string, std::uint64_t> const& b)
{
    bool a_manifest = a.first == kManifestName;
    bool b_manifest = b.first == kManifestName;
    if (a_manifest != b_manifest)
        return a_manifest;
    return a.first < b.first;
}

}

namespace skill_source_fs {

platform::FsResult<FileDescriptor> open_dir_nofollow(std::string_view path)
{
    if (has_nul(path))
        return std::unexpected(platform::FsError { EINVAL, "open: path holds a NUL byte" });
    return platform::open_directory_no_follow(std::filesystem::path(std::string(path)));
}

platform::FsResult<FileDescriptor> open_child_file(int dir_fd, std::string_view name)
{
    if (has_nul(name))
        return std::unexpected(platform::FsError { EINVAL, "openat: name holds a NUL byte" });
    return platform::open_entry_at_nonblocking(dir_fd, std::string(name));
}

std::expected<SkillFolderListing, std::string> list(int dir_fd)
{
    // The walk closes every folder it pops, so it starts from a duplicate and leaves the caller's
    // descriptor open.
    auto root = platform::duplicate(dir_fd);
    if (!root)
        return std::unexpected(kCouldNotRead);
    SkillFolderListing listing;
    std::uint64_t total = 0;
    std::size_t examined = 0;
    // Folders waiting to be read, each with its path below the granted
    // folder; every descriptor here closes when the walk ends, however it
    // ends.
    std::vector<std::pair<FileDescriptor, std::string>> stack;
    stack.emplace_back(std::move(*root), std::string());
    bool stopped = false;
    while (!stack.empty() && !stopped) {
        auto [folder, prefix] = std::move(stack.back());
        stack.pop_back();
        // With 4090 entries examined the budget is 6 and up to 7 names are read; the seventh trips
        // the check in the loop below. The guard keeps the unsigned subtraction from wrapping.
        std::size_t budget = examined >= kWalkEntryLimit ? 0 : kWalkEntryLimit - examined;
        auto stream = stream_over(folder.get());
        if (!stream) {
            // An empty prefix marks the granted folder itself. If that can't be read there is
            // nothing to list, so the whole call fails.
            if (prefix.empty())
                return std::unexpected(kCouldNotRead);
            listing.skipped = true;
            continue;
        }
        // One more name than the budget tells a folder that would go over.
        auto names = read_names(stream.get(), budget + 1);
        stream.reset();
        for (auto const& name : names) {
            if (examined + 1 > kWalkEntryLimit) {
                listing.complete = false;
                stopped = true;
                break;
            }
            // Counted before the entry is looked at, so the marker, links and subfolders use up
            // the limit as well.
            ++examined;
            // The repaired text is for the listing alone. The system calls below need the raw
            // name, since a repaired one might match no entry.
            auto text = common::replace_invalid_utf8(name);
            if (text == kOriginMarker)
                continue;
            auto relative = prefix.empty() ? text : prefix + "/" + text;
            // A link reports its own type here, so it is neither a folder nor a regular file and
            // ends in the last branch as skipped.
            auto status = platform::status_at_no_follow(folder.get(), name);
            if (!status) {
                listing.skipped = true;
                continue;
            }
            if (S_ISDIR(status->st_mode)) {
                auto child = platform::open_directory_at_no_follow(folder.get(), name);
                if (!child)
                    listing.skipped = true;
                else
                    stack.emplace_back(std::move(*child), std::move(relative));
            } else if (S_ISREG(status->st_mode)) {
                auto size = status->st_size < 0 ? std::uint64_t(0) : static_cast<std::uint64_t>(status->st_size);
                listing.files.emplace_back(std::move(relative), size);
                // The sum stops at the largest value instead of wrapping, since a wrapped total
                // could fall back under the byte limit.
                total = size > std::numeric_limits<std::uint64_t>::max() - total
                    ? std::numeric_limits<std::uint64_t>::max()
                    : total + size;
                if (listing.files.size() > kWalkFileLimit || total > kWalkByteLimit) {
                    listing.complete = false;
                    stopped = true;
                    break;
                }
            } else {
                listing.skipped = true;
            }
        }
    }
    std::stable_sort(listing.files.begin(), listing.files.end(), before_in_listing);
    return listing;
}

}

std::expected<std::string, std::string> read_granted_manifest(GrantedSkillSource const& source, std::size_t cap,
                                                              bool refuse_larger)
{
    // The open doesn't block, so a FIFO under this name can't hang the read; the type check below
    // then turns it away.
    auto file = skill_source_fs::open_child_file(source.dir_fd.get(), kManifestName);
    if (!file)
        return std::unexpected(kNoManifest);
    auto status = platform::status_of(file->get());
    if (!status)
        return std::unexpected(kCouldNotRead);
    if (!S_ISREG(status->st_mode))
        return std::unexpected(kNoManifest);
    // A second name for the file elsewhere would let it be changed from
    // outside the folder the owner chose.
    if (status->st_nlink != 1)
        return std::unexpected(kCouldNotRead);
    // An early refusal that saves reading the file. The size may still change afterwards, so the
    // count of bytes really read is checked again at the end.
    if (refuse_larger && status->st_size > 0 && static_cast<std::uint64_t>(status->st_size) > cap)
        return std::unexpected(kManifestTooBig);
    // The one byte past the cap proves the file is too long: a cap of 65,536 reads at most 65,537
    // bytes.
    std::size_t want = refuse_larger ? cap + 1 : cap;
    std::string bytes;
    // Room for the reported size and one byte more, which tells a file
    // that grew since its status was read without a second allocation.
    auto reported = status->st_size > 0 ? static_cast<std::uint64_t>(status->st_size) : std::uint64_t(0);
    bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(want, reported + 1)));
    std::size_t used = 0;
    for (;;) {
        if (used == want)
            break;
        // An 11-byte file gets a 12-byte buffer, and the read into the last byte returns 0. If the
        // file has grown, the buffer goes from 12 to 25, never past the wanted size.
        if (used == bytes.size())
            bytes.resize(std::min(want, bytes.size() * 2 + 1));
        auto got = ::read(file->get(), bytes.data() + used, bytes.size() - used);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // A file opened without blocking may say "try again" while it
            // still has bytes coming; a regular file never does.
            return std::unexpected(kCouldNotRead);
        }
        if (got == 0)
            break;
        used += static_cast<std::size_t>(got);
    }
    bytes.resize(used);
    if (refuse_larger && used > cap)
        return std::unexpected(kManifestTooBig);
    return bytes;
}

}
