/*
 * Creates, moves, opens and checks files and folders that must belong to the effective user alone,
 * judging by file status and not by name. Opening pins a file: the descriptor comes first, the
 * identity is read from that descriptor, and reopen_check later takes this identity to see whether
 * the path still leads there. No function keeps state; descriptor and identity go back to the
 * caller.
 */
#include "gateway/private_files.h"
#include "gateway/mutation_lease.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::gateway {

namespace {
std::unexpected<std::string> uncertain() { return std::unexpected(mutation_admission_uncertain()); }
}

LeaseResult validate_private_path(std::filesystem::path const& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return uncertain();
    // A mode of 0700 leaves 0 under the mask and passes; 0750 leaves 0050 and is refused. As lstat
    // doesn't follow a link, a link to a good folder fails the first test.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0)
        return uncertain();
    return {};
}

std::expected<UniqueFd, std::string> create_private_file(std::filesystem::path const& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return uncertain();
    return UniqueFd(fd);
}

LeaseResult replace_private_file(std::filesystem::path const& source, std::filesystem::path const& target)
{
    if (::rename(source.c_str(), target.c_str()) != 0)
        return uncertain();
    return {};
}

LeaseResult move_private_file_no_replace(std::filesystem::path const& source, std::filesystem::path const& target)
{
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    // Only these two errors lead to the second way. A taken target gives EEXIST and ends here.
    if (errno != EINVAL && errno != ENOSYS)
        return uncertain();
    // A file system without the flag: a hard link never replaces either.
    if (::link(source.c_str(), target.c_str()) != 0)
        return uncertain();
    ::unlink(source.c_str());
    return {};
}

std::expected<PrivateFileIdentity, std::string> private_file_identity(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return uncertain();
    auto euid = static_cast<std::uint32_t>(::geteuid());
    // A second hard link makes the count 2 and refuses the file, since it could then be changed
    // under another name.
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != euid || (info.st_mode & 0077) != 0)
        return uncertain();
    return PrivateFileIdentity {
        .device = static_cast<std::int64_t>(info.st_dev),
        .inode = static_cast<std::uint64_t>(info.st_ino),
        .links = static_cast<std::uint64_t>(info.st_nlink),
        .owner = static_cast<std::uint32_t>(info.st_uid),
        .effective_user = euid,
    };
}

std::expected<PinnedFile, std::string> open_private_file_pinned(std::filesystem::path const& path, bool write)
{
    int fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return uncertain();
    // Owned before the check, so a refusal closes the descriptor on return.
    UniqueFd owned(fd);
    auto identity = private_file_identity(owned.get());
    if (!identity)
        return std::unexpected(identity.error());
    return PinnedFile { std::move(owned), *identity };
}

LeaseResult reopen_check(std::filesystem::path const& path, PrivateFileIdentity const& expected)
{
    // Keep the first descriptor open until this is done: once a deleted file is closed everywhere,
    // its inode number may go to a new file.
    auto again = open_private_file_pinned(path, false);
    if (!again)
        return std::unexpected(again.error());
    if (again->identity != expected)
        return uncertain();
    return {};
}

}
