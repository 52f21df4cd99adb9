/*
 * Turns files, folders and processes into comparable identity values, and reports the contract
 * error when the system's answer does not fit. Path-based callers open a descriptor first and pass
 * it to one hashing routine, which reads the content and then confirms that the path still leads
 * to that same descriptor. File identities are compared as plain strings, so the text built from a
 * stat result is a stored format: changing it makes earlier records stop matching. Process checks
 * pair a pid with a start identity, because the system reuses pids.
 */
#include "uninstall_protocol/identity.h"

#include "uninstall_protocol/private_files.h"
#include "common/sha256.h"
#include "common/text.h"
#include "platform/proc.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <unistd.h>

namespace quillmere::uninstall_protocol {

using common::Json;

bool ObjectIdentity::operator==(ObjectIdentity const& other) const
{
    return same_path(path, other.path) && sha256 == other.sha256 && size == other.size
        && platform_identity == other.platform_identity;
}

Result<Json> object_identity_to_json(ObjectIdentity const& identity)
{
    if (!common::is_valid_utf8(identity.path.native()))
        return contract_failure();
    Json out = Json::object();
    out["path"] = identity.path.native();
    out["sha256"] = identity.sha256;
    out["size"] = identity.size;
    out["platform_identity"] = identity.platform_identity;
    return out;
}

Result<ObjectIdentity> object_identity_from_json(Json const& value)
{
    common::StrictReader read(value, "identity");
    ObjectIdentity out;
    out.path = read.string("path");
    out.sha256 = read.string("sha256");
    out.size = read.unsigned_integer("size");
    out.platform_identity = read.string("platform_identity");
    if (!read.finish())
        return contract_failure();
    return out;
}

Result<Json> optional_identity_to_json(std::optional<ObjectIdentity> const& identity)
{
    if (!identity)
        return Json(nullptr);
    return object_identity_to_json(*identity);
}

Result<std::optional<ObjectIdentity>> optional_identity_from_json(Json const* value)
{
    // A null pointer and a JSON null both mean absent. Any other value must parse as a full
    // identity, so a malformed one is an error and is not mistaken for absence.
    if (!value || value->is_null())
        return std::optional<ObjectIdentity>();
    auto identity = object_identity_from_json(*value);
    if (!identity)
        return std::unexpected(identity.error());
    return std::optional<ObjectIdentity>(*identity);
}

namespace {
std::string device_text(dev_t device) { return std::to_string(static_cast<std::uint64_t>(device)); }
}

// Numbers are written in decimal, the mode with its file type bits: a 0600 regular file (octal
// 100600) on device 5, inode 12, uid 1000, one link gives "unix-file:5:12:1000:33152:1". A chmod,
// a chown or an extra hard link therefore changes the identity, while writing to the file in place
// does not, since size and times are left out.
std::string file_identity_text(struct stat const& st)
{
    return "unix-file:" + device_text(st.st_dev) + ":" + std::to_string(static_cast<std::uint64_t>(st.st_ino)) + ":"
        + std::to_string(static_cast<std::uint32_t>(st.st_uid)) + ":"
        + std::to_string(static_cast<std::uint32_t>(st.st_mode)) + ":"
        + std::to_string(static_cast<std::uint64_t>(st.st_nlink));
}

// The link count is left out here: on many file systems it changes as subfolders come and go,
// which would alter the identity of a folder that is still the same one.
std::string directory_identity_text(struct stat const& st)
{
    return "unix-dir:" + device_text(st.st_dev) + ":" + std::to_string(static_cast<std::uint64_t>(st.st_ino)) + ":"
        + std::to_string(static_cast<std::uint32_t>(st.st_uid)) + ":"
        + std::to_string(static_cast<std::uint32_t>(st.st_mode));
}

Result<std::string> file_handle_identity(int fd)
{
    auto st = platform::status_of(fd);
    if (!st)
        return contract_failure();
    return file_identity_text(*st);
}

Result<std::string> directory_handle_identity(int fd)
{
    auto st = platform::status_of(fd);
    if (!st)
        return contract_failure();
    return directory_identity_text(*st);
}

Result<std::string> file_identity_at_path(fs::path const& path)
{
    auto st = platform::status_at_path_if_any(path);
    // Three cases end in the same error: the status call failed, nothing exists at the path, or
    // the entry is itself a symbolic link.
    if (!st || !*st || S_ISLNK((*st)->st_mode))
        return contract_failure();
    return file_identity_text(**st);
}

Result<std::string> directory_identity(fs::path const& path)
{
    auto bound = open_bound_directory(path);
    if (!bound)
        return std::unexpected(bound.error());
    return bound->identity;
}

// The identity text lacks size and time, so both are compared here; the nanosecond part catches a
// rewrite within the same second.
bool same_file_metadata(struct stat const& a, struct stat const& b)
{
    return file_identity_text(a) == file_identity_text(b) && a.st_size == b.st_size
        && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

Result<void> validate_file_path_identity(int fd, fs::path const& path)
{
    auto st = platform::status_of(fd);
    // The mask 077 covers all group and other bits: 0600 and 0700 pass, 0640 fails because 040
    // remains.
    if (!st || !S_ISREG(st->st_mode) || st->st_nlink != 1 || (st->st_mode & 077) != 0 || st->st_uid != ::geteuid())
        return contract_failure();
    // The checks above concern the descriptor alone. Comparing with the entry at the path catches
    // a file that was renamed away or replaced after it was opened.
    auto at_path = file_identity_at_path(path);
    if (!at_path || *at_path != file_identity_text(*st))
        return contract_failure();
    return {};
}

Result<void> validate_single_link_path_identity(int fd, fs::path const& path)
{
    auto st = platform::status_of(fd);
    if (!st || !S_ISREG(st->st_mode) || st->st_nlink != 1)
        return contract_failure();
    auto at_path = file_identity_at_path(path);
    if (!at_path || *at_path != file_identity_text(*st))
        return contract_failure();
    return {};
}

Result<ObjectIdentity> object_identity_from_file(int fd, fs::path const& path, std::string_view expected_sha256)
{
    if (!is_hex(expected_sha256, 64))
        return contract_failure();
    // The descriptor may have been read before; without the rewind the digest would cover just the
    // rest of the file.
    if (!platform::seek_to(fd, 0))
        return contract_failure();
    auto first = platform::status_of(fd);
    if (!first)
        return contract_failure();
    auto first_identity = file_identity_text(*first);
    common::Sha256 hasher;
    std::uint64_t count = 0;
    std::string buffer(kHashChunk, '\0');
    for (;;) {
        auto n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0)
            return contract_failure(); // an interrupted read fails too
        if (n == 0)
            break;
        if (count > UINT64_MAX - static_cast<std::uint64_t>(n))
            return contract_failure();
        count += static_cast<std::uint64_t>(n);
        hasher.update(buffer.data(), static_cast<std::size_t>(n));
    }
    // A write during the loop shows up as a changed size or modification time, or as a byte count
    // that differs from the size seen at the start. Without this the digest could describe a mix
    // of old and new content.
    auto second = platform::status_of(fd);
    if (!second || !same_file_metadata(*first, *second) || count != static_cast<std::uint64_t>(first->st_size))
        return contract_failure();
    auto again = file_handle_identity(fd);
    if (!again || *again != first_identity)
        return contract_failure();
    auto hex = hasher.finish_hex();
    // The computed digest is lower case, so the expected one is lowered first. The result carries
    // the computed spelling, which keeps later byte for byte comparisons independent of how the
    // caller wrote it.
    if (hex != common::to_lower_ascii(expected_sha256))
        return contract_failure();
    if (auto ok = validate_single_link_path_identity(fd, path); !ok)
        return std::unexpected(ok.error());
    return ObjectIdentity { path, hex, count, first_identity };
}

Result<ObjectIdentity> object_identity(fs::path const& path, std::string_view expected_sha256)
{
    if (!is_hex(expected_sha256, 64))
        return contract_failure();
    auto fd = open_private_or_installed_file(path);
    if (!fd)
        return std::unexpected(fd.error());
    return object_identity_from_file(fd->get(), path, expected_sha256);
}

Result<ObjectIdentity> private_object_identity(fs::path const& path, std::string_view expected_sha256)
{
    {
        // Ownership and the owner-only mode are checked here because the hashing routine ends with
        // the looser single-link check, which would accept a 0755 file.
        auto fd = open_private_file(path, false);
        if (!fd)
            return std::unexpected(fd.error());
        if (auto ok = validate_file_path_identity(fd->get(), path); !ok)
            return std::unexpected(ok.error());
    }
    return object_identity(path, expected_sha256);
}

Result<bool> exact_object_matches(ObjectIdentity const& expected)
{
    // A different digest already fails inside this call, so false is left for a file with the
    // expected content but another size or platform identity, such as a copy with a new inode.
    auto now = private_object_identity(expected.path, expected.sha256);
    if (!now)
        return std::unexpected(now.error());
    return now->size == expected.size && same_path(now->path, expected.path) && now->sha256 == expected.sha256
        && now->platform_identity == expected.platform_identity;
}

bool same_native_object(ObjectIdentity const& a, ObjectIdentity const& b)
{
    return a.sha256 == b.sha256 && a.size == b.size && a.platform_identity == b.platform_identity;
}

Result<std::string> reserved_lease_platform_identity(ReportPaths const& paths)
{
    auto fd = open_private_file(paths.lease, false);
    if (!fd)
        return std::unexpected(fd.error());
    auto st = platform::status_of(fd->get());
    // A lease that already has content is refused. The identity text holds no size, so the value
    // returned here still matches after the same file is filled in place.
    if (!st || st->st_size != 0)
        return contract_failure();
    return file_handle_identity(fd->get());
}

Result<std::optional<std::string>> process_start_identity(std::uint32_t pid)
{
    if (pid == 0)
        return contract_failure();
    // Such a number does not fit a signed 32-bit pid_t and would turn negative in the cast, so it
    // is answered as a process that does not exist.
    if (pid > static_cast<std::uint32_t>(INT_MAX))
        return std::optional<std::string>();
    return platform::process_start_identity(static_cast<pid_t>(pid));
}

Result<bool> process_has_retired(std::int32_t pid, std::string_view recorded_identity)
{
    // Zero and negative values must stop here: kill would take them as process groups instead of
    // one process.
    if (pid <= 0 || common::trim(recorded_identity).empty() || !not_blank(recorded_identity))
        return contract_failure();
    auto identity = process_start_identity(static_cast<std::uint32_t>(pid));
    if (!identity)
        return std::unexpected(identity.error());
    if (*identity)
        return **identity != recorded_identity;
    // No start identity was found, so existence is probed; signal 0 delivers nothing. Only ESRCH
    // proves the process is gone. Another error, such as EPERM for a process of another user,
    // counts as still present.
    if (::kill(pid, 0) == 0)
        return false;
    return errno == ESRCH;
}

Result<void> harden_staged_worker(int fd, fs::path const& path)
{
    // The mode is part of the identity text, so an identity taken before this call may no longer
    // match; take the worker's identity afterwards.
    if (!platform::change_mode(fd, 0700))
        return contract_failure();
    return validate_file_path_identity(fd, path);
}

}
