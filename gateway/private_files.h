#pragma once
// Private files of the desktop runtime root: created exclusively with mode
// 0600, opened without following links, checked on the open descriptor, and
// compared by identity with a second open before anything read from them or
// locked on them is trusted.

#include "platform/fs.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace quillmere::gateway {

// An owned file descriptor, closed when dropped.
using UniqueFd = platform::FileDescriptor;

// Device, inode, link count, owner and the effective user at the check. Two
// opens are the same private file exactly when all five are equal.
struct PrivateFileIdentity {
    std::int64_t device { 0 };
    std::uint64_t inode { 0 };
    std::uint64_t links { 0 };
    std::uint32_t owner { 0 };
    std::uint32_t effective_user { 0 };
    bool operator==(PrivateFileIdentity const&) const = default;
};

struct PinnedFile {
    UniqueFd fd;
    PrivateFileIdentity identity;
};

// Every failure here is reported with the same user sentence; the reason is
// never shown to the owner.
using LeaseResult = std::expected<void, std::string>;

// A directory (not a link) owned by the effective user, no group/other bits.
LeaseResult validate_private_path(std::filesystem::path const& path);

// Created exclusively (a link or anything already there refuses), mode 0600.
std::expected<UniqueFd, std::string> create_private_file(std::filesystem::path const& path);

// Renames `source` onto `target`, replacing it in one step.
LeaseResult replace_private_file(std::filesystem::path const& source, std::filesystem::path const& target);

// Moves `source` to `target` only when nothing is at `target`.
LeaseResult move_private_file_no_replace(std::filesystem::path const& source, std::filesystem::path const& target);

// A regular file with one link, owned by us, no group/other bits.
std::expected<PrivateFileIdentity, std::string> private_file_identity(int fd);

std::expected<PinnedFile, std::string> open_private_file_pinned(std::filesystem::path const& path, bool write);

// Opens the path again, read-only, and requires the same identity.
LeaseResult reopen_check(std::filesystem::path const& path, PrivateFileIdentity const& expected);

}
