#pragma once
// Private files, folders and locks of a removal bundle. Nothing is reached
// through a final symbolic link, every file is a single-link owner-only file
// of the effective user in an owner-only folder, and a folder or file that
// was exchanged between two steps is detected. Every failure is the one
// contract error; the system's reason is dropped.

#include "uninstall_protocol/contract.h"
#include "uninstall_protocol/identity.h"
#include "platform/fs.h"
#include "common/sha256.h"

#include <string>
#include <string_view>

namespace quillmere::uninstall_protocol {

using platform::FileDescriptor;

inline constexpr std::uint64_t kLargestHashedFile = 536870912;
inline constexpr std::size_t kHashChunk = common::kHashReadSize;

// A folder opened once and bound to the path it was opened by.
struct BoundDirectory {
    fs::path path;
    std::string identity;
    FileDescriptor handle;
};

Result<void> validate_directory_handle(int fd);
Result<FileDescriptor> open_bound_directory_unchecked(fs::path const& path);
Result<BoundDirectory> open_bound_directory(fs::path const& path);
Result<void> validate_bound_directory(BoundDirectory const& bound);

Result<FileDescriptor> open_private_file(fs::path const& path, bool write);
Result<FileDescriptor> create_private_file_in_mode(BoundDirectory const& bound, fs::path const& path, mode_t mode);
Result<FileDescriptor> create_private_file(fs::path const& path);
// The 37-byte lock file, created at its name, written whole and flushed;
// gives its "unix-file:" identity. A failing step leaves the file, and its
// name taken.
Result<std::string> create_lock_file(fs::path const& path);

Result<FileDescriptor> open_exact_private_object(ObjectIdentity const& identity);
Result<FileDescriptor> open_private_or_installed_file(fs::path const& path);

Result<void> sync_directory_handle(int fd);
Result<void> sync_directory(fs::path const& path);
Result<void> durably_sync_private_directory(fs::path const& path);

// Rename that never replaces an existing target; flushes the target folder.
Result<void> move_no_replace(fs::path const& from, fs::path const& to);
// Removes a private file and proves the name is gone (nothing is flushed).
Result<void> remove_exact_file(fs::path const& path);
// Anything at all at the path, a dangling symbolic link included.
Result<bool> entry_exists(fs::path const& path);

std::string sha256_bytes(std::string_view bytes);
Result<std::string> sha256_file(fs::path const& path);

// Writes `bytes` whole into the private file just created empty at `path`,
// flushes it to storage and checks that the path still names it. A failing
// step leaves the file as it stands.
Result<void> write_whole_private_file(int fd, fs::path const& path, std::string_view bytes);

// Internal: the final name of a path (fails for "", "..", a root, or NUL).
Result<std::string> final_name(fs::path const& path);

}
