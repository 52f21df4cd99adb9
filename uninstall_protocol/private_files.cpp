/*
 * Opens, creates, moves, removes and hashes files while checking that a path still names the
 * object that was opened. Most operations go through a BoundDirectory, which pairs a folder's path
 * with an open handle and its identity: the name is looked up through the handle, and the folder
 * is validated again afterwards. Files that may lie outside a private folder take a separate route
 * that checks only the file. Failures are returned as errors, and the steps that must survive a
 * crash flush to storage.
 */
#include "uninstall_protocol/private_files.h"

#include "common/text.h"

#include <unistd.h>

namespace quillmere::uninstall_protocol {

namespace {

constexpr std::string_view kLockContent = kProtocolName;

// The folder part of a path, or nothing when there is none to open.
Result<fs::path> parent_of(fs::path const& path)
{
    // The name is checked before the folder, so callers that get a parent back can pass
    // path.filename() on without testing it again.
    auto name = final_name(path);
    if (!name)
        return std::unexpected(name.error());
    auto parent = path.parent_path();
    // A bare name such as "a.json" has an empty parent and is refused; it is not taken as relative
    // to the current directory.
    if (parent.empty())
        return contract_failure();
    return parent;
}

}

// A path ending in a separator has an empty file name and fails here. An embedded zero byte is
// refused because system calls stop at it: "a", zero, "b" would act on "a".
Result<std::string> final_name(fs::path const& path)
{
    auto name = path.filename().native();
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
        return contract_failure();
    return name;
}

// The mask 077 covers all group and other bits. Mode 0700 gives 0 and passes, while 0750 gives 050
// and is refused. The owner must be the effective user, not the real one.
Result<void> validate_directory_handle(int fd)
{
    auto st = platform::status_of(fd);
    if (!st || !S_ISDIR(st->st_mode) || (st->st_mode & 077) != 0 || st->st_uid != ::geteuid())
        return contract_failure();
    return {};
}

// Checks neither owner, mode nor identity. validate_bound_directory uses it to look at a path a
// second time and compares the identity itself.
Result<FileDescriptor> open_bound_directory_unchecked(fs::path const& path)
{
    auto fd = platform::open_directory_no_follow(path);
    if (!fd)
        return contract_failure();
    return std::move(*fd);
}

Result<BoundDirectory> open_bound_directory(fs::path const& path)
{
    auto fd = open_bound_directory_unchecked(path);
    if (!fd)
        return std::unexpected(fd.error());
    if (auto ok = validate_directory_handle(fd->get()); !ok)
        return std::unexpected(ok.error());
    auto identity = directory_handle_identity(fd->get());
    if (!identity)
        return std::unexpected(identity.error());
    BoundDirectory bound { path, *identity, std::move(*fd) };
    if (auto ok = validate_bound_directory(bound); !ok)
        return std::unexpected(ok.error());
    return bound;
}

// Two questions are asked: whether the handle is still the recorded directory, and whether the
// path still leads to it. If the folder is renamed and another put in its place, the handle still
// matches but the newly opened path does not. That is why callers repeat this after their work.
Result<void> validate_bound_directory(BoundDirectory const& bound)
{
    if (auto ok = validate_directory_handle(bound.handle.get()); !ok)
        return ok;
    auto now = directory_handle_identity(bound.handle.get());
    if (!now || *now != bound.identity)
        return contract_failure();
    auto again = open_bound_directory_unchecked(bound.path);
    if (!again)
        return std::unexpected(again.error());
    auto second = directory_handle_identity(again->get());
    if (!second || *second != bound.identity)
        return contract_failure();
    return {};
}

Result<FileDescriptor> open_private_file(fs::path const& path, bool write)
{
    auto parent = parent_of(path);
    if (!parent)
        return std::unexpected(parent.error());
    auto bound = open_bound_directory(*parent);
    if (!bound)
        return std::unexpected(bound.error());
    // The file is opened relative to the checked folder handle, so a change higher up in the path
    // cannot redirect the lookup. The two checks that follow confirm that the full path still
    // leads to the same file and folder.
    auto fd = platform::open_at_no_follow(bound->handle.get(), path.filename().native(), write);
    if (!fd)
        return contract_failure();
    if (auto ok = validate_file_path_identity(fd->get(), path); !ok)
        return std::unexpected(ok.error());
    if (auto ok = validate_bound_directory(*bound); !ok)
        return std::unexpected(ok.error());
    return std::move(*fd);
}

Result<FileDescriptor> create_private_file_in_mode(BoundDirectory const& bound, fs::path const& path, mode_t mode)
{
    auto parent = parent_of(path);
    // The file is created through the handle but verified through the path, so both have to mean
    // the same folder.
    if (!parent || !same_path(*parent, bound.path))
        return contract_failure();
    auto fd = platform::create_new_at(bound.handle.get(), path.filename().native(), mode);
    if (!fd)
        return contract_failure();
    if (auto ok = validate_file_path_identity(fd->get(), path); !ok)
        return std::unexpected(ok.error());
    if (auto ok = validate_bound_directory(bound); !ok)
        return std::unexpected(ok.error());
    return std::move(*fd);
}

Result<FileDescriptor> create_private_file(fs::path const& path)
{
    auto parent = parent_of(path);
    if (!parent)
        return std::unexpected(parent.error());
    auto bound = open_bound_directory(*parent);
    if (!bound)
        return std::unexpected(bound.error());
    auto fd = create_private_file_in_mode(*bound, path, 0600);
    if (!fd)
        return fd;
    if (auto ok = validate_bound_directory(*bound); !ok)
        return std::unexpected(ok.error());
    return fd;
}

// Writes from the handle's present position without seeking or truncating; create_lock_file passes
// a file it has just created. The path is checked last, so success also means the flushed file is
// still the one under that name.
Result<void> write_whole_private_file(int fd, fs::path const& path, std::string_view bytes)
{
    if (!platform::write_all(fd, bytes) || !platform::flush_to_storage(fd))
        return contract_failure();
    return validate_file_path_identity(fd, path);
}

Result<std::string> create_lock_file(fs::path const& path)
{
    auto fd = create_private_file(path);
    if (!fd)
        return std::unexpected(fd.error());
    if (auto ok = write_whole_private_file(fd->get(), path, kLockContent); !ok)
        return std::unexpected(ok.error());
    // The identity is taken from the open handle after the write, so it describes the file that
    // was created and not whatever the path may name later.
    return file_handle_identity(fd->get());
}

namespace {
// Streams the open file through SHA-256 in 64 KiB reads; an interrupted read
// fails. Gives the digest and the byte count.
Result<std::pair<std::string, std::uint64_t>> hash_stream(int fd)
{
    // Hashing starts at the handle's present position and leaves it at the end, so callers pass a
    // freshly opened file. The byte count lets sha256_file compare what was read with the file's
    // size.
    common::Sha256 hasher;
    std::uint64_t count = 0;
    std::string buffer(kHashChunk, '\0');
    for (;;) {
        auto n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0)
            return contract_failure();
        if (n == 0)
            break;
        count += static_cast<std::uint64_t>(n);
        hasher.update(buffer.data(), static_cast<std::size_t>(n));
    }
    return std::pair { hasher.finish_hex(), count };
}
}

// The size and platform identity are compared first, so a wrong file is usually refused without
// being read. The path is checked again after hashing, which can take a while. The returned handle
// stands at the end of the file, so a caller that wants the content has to seek back.
Result<FileDescriptor> open_exact_private_object(ObjectIdentity const& identity)
{
    auto fd = open_private_file(identity.path, false);
    if (!fd)
        return fd;
    auto st = platform::status_of(fd->get());
    if (!st || static_cast<std::uint64_t>(st->st_size) != identity.size)
        return contract_failure();
    if (file_identity_text(*st) != identity.platform_identity)
        return contract_failure();
    auto hashed = hash_stream(fd->get());
    if (!hashed || hashed->first != identity.sha256)
        return contract_failure();
    if (auto ok = validate_file_path_identity(fd->get(), identity.path); !ok)
        return std::unexpected(ok.error());
    return fd;
}

// The folder's owner and mode are not checked here, so the file itself has to meet more
// conditions: regular, not empty and with exactly one link. The path is then looked up again to
// confirm that it names the opened file.
Result<FileDescriptor> open_private_or_installed_file(fs::path const& path)
{
    auto fd = platform::open_file_no_follow(path);
    if (!fd)
        return contract_failure();
    auto st = platform::status_of(fd->get());
    if (!st || !S_ISREG(st->st_mode) || st->st_size <= 0 || st->st_nlink != 1)
        return contract_failure();
    auto at_path = file_identity_at_path(path);
    if (!at_path || *at_path != file_identity_text(*st))
        return contract_failure();
    return std::move(*fd);
}

Result<void> sync_directory_handle(int fd)
{
    if (!platform::flush_to_storage(fd))
        return contract_failure();
    return {};
}

Result<void> sync_directory(fs::path const& path)
{
    auto bound = open_bound_directory(path);
    if (!bound)
        return std::unexpected(bound.error());
    if (auto ok = sync_directory_handle(bound->handle.get()); !ok)
        return ok;
    // Validating after the flush makes success mean that the path still names the directory that
    // was flushed.
    return validate_bound_directory(*bound);
}

Result<void> durably_sync_private_directory(fs::path const& path)
{
    auto bound = open_bound_directory(path);
    if (!bound)
        return std::unexpected(bound.error());
    if (auto ok = validate_bound_directory(*bound); !ok)
        return ok;
    if (auto ok = sync_directory_handle(bound->handle.get()); !ok)
        return ok;
    return validate_bound_directory(*bound);
}

// Both folders are opened and checked before the rename, which fails if the target name is taken.
// The checks and the flush of the target folder come after it, so an error does not prove that the
// file still has its old name.
Result<void> move_no_replace(fs::path const& from, fs::path const& to)
{
    auto from_parent = parent_of(from);
    if (!from_parent)
        return std::unexpected(from_parent.error());
    auto source = open_bound_directory(*from_parent);
    if (!source)
        return std::unexpected(source.error());
    auto to_parent = parent_of(to);
    if (!to_parent)
        return std::unexpected(to_parent.error());
    auto target = open_bound_directory(*to_parent);
    if (!target)
        return std::unexpected(target.error());
    if (!platform::rename_no_replace(source->handle.get(), from.filename().native(), target->handle.get(),
                                     to.filename().native()))
        return contract_failure();
    if (auto ok = validate_bound_directory(*source); !ok)
        return ok;
    if (auto ok = validate_bound_directory(*target); !ok)
        return ok;
    return sync_directory_handle(target->handle.get());
}

// A missing file is an error here, so callers for whom absence is fine have to test for it first.
// The single link requirement means that removing this name leaves no other name for the content.
Result<void> remove_exact_file(fs::path const& path)
{
    auto fd = open_private_file(path, true);
    if (!fd)
        return std::unexpected(fd.error());
    if (auto ok = validate_single_link_path_identity(fd->get(), path); !ok)
        return ok;
    if (::unlink(path.c_str()) != 0)
        return contract_failure();
    fd->reset();
    auto st = platform::status_at_path_if_any(path);
    // Success requires that the lookup worked and found nothing; an entry that has reappeared
    // under the name counts as a failure.
    if (!st || *st)
        return contract_failure();
    return {};
}

// A failed lookup is an error and not false, so callers cannot mistake an unreadable folder for a
// missing file.
Result<bool> entry_exists(fs::path const& path)
{
    auto st = platform::status_at_path_if_any(path);
    if (!st)
        return contract_failure();
    return st->has_value();
}

std::string sha256_bytes(std::string_view bytes) { return common::sha256_hex(bytes); }

Result<std::string> sha256_file(fs::path const& path)
{
    auto fd = open_private_or_installed_file(path);
    if (!fd)
        return std::unexpected(fd.error());
    auto first = platform::status_of(fd->get());
    // The size limit is tested before reading, so an oversized file costs no hashing. A file of
    // exactly the limit is accepted.
    if (!first || static_cast<std::uint64_t>(first->st_size) > kLargestHashedFile)
        return contract_failure();
    auto hashed = hash_stream(fd->get());
    if (!hashed)
        return std::unexpected(hashed.error());
    auto second = platform::status_of(fd->get());
    // Compares the state before and after the read. A file that grows from 100 to 120 bytes
    // meanwhile differs in metadata, and the byte count must also equal the final size, so a
    // digest of mixed content is not returned.
    if (!second || !same_file_metadata(*first, *second) || hashed->second != static_cast<std::uint64_t>(second->st_size))
        return contract_failure();
    if (auto ok = validate_file_path_identity(fd->get(), path); !ok)
        return std::unexpected(ok.error());
    return hashed->first;
}

}
