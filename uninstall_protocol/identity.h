#pragma once
// Identities of files, folders and processes: the removal protocol never
// trusts a name alone, so every object it relies on is named by an identity
// the reader computes again and compares before it acts.

#include "uninstall_protocol/contract.h"
#include "common/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace quillmere::uninstall_protocol {

// One file inside the protocol's records: its path, content digest, size
// and "unix-file:" identity text.
struct ObjectIdentity {
    fs::path path;
    std::string sha256;
    std::uint64_t size { 0 };
    std::string platform_identity;

    // Paths compare by components; the other three byte for byte.
    bool operator==(ObjectIdentity const& other) const;
};

// {"path","sha256","size","platform_identity"}; a path that is not UTF-8
// cannot be written.
Result<common::Json> object_identity_to_json(ObjectIdentity const& identity);
Result<ObjectIdentity> object_identity_from_json(common::Json const& value);
// Optional identities: null <-> absent.
Result<common::Json> optional_identity_to_json(std::optional<ObjectIdentity> const& identity);
Result<std::optional<ObjectIdentity>> optional_identity_from_json(common::Json const* value);

// "unix-file:<dev>:<ino>:<uid>:<mode>:<nlink>" and "unix-dir:<dev>:<ino>:<uid>:<mode>".
std::string file_identity_text(struct stat const& st);
std::string directory_identity_text(struct stat const& st);

Result<std::string> file_handle_identity(int fd);
Result<std::string> directory_handle_identity(int fd);
// The entry at the path, never through a final symbolic link (refused).
Result<std::string> file_identity_at_path(fs::path const& path);
// A private folder, bound and checked.
Result<std::string> directory_identity(fs::path const& path);

// Same identity text, size and modification time.
bool same_file_metadata(struct stat const& a, struct stat const& b);

// The open file is a regular, single-link, owner-only file of the effective
// user, and the path still names it.
Result<void> validate_file_path_identity(int fd, fs::path const& path);

// The open file is a regular, single-link file and the path still names it;
// an installed file (0755, say) qualifies, privacy is the caller's check.
Result<void> validate_single_link_path_identity(int fd, fs::path const& path);

// Hashes the open file between two metadata readings and two identities and
// checks the digest against `expected_sha256` (either case). The read
// position is left at the end.
Result<ObjectIdentity> object_identity_from_file(int fd, fs::path const& path, std::string_view expected_sha256);
inline Result<ObjectIdentity> object_identity_from_open_file(int fd, fs::path const& path,
                                                             std::string_view expected_sha256)
{
    return object_identity_from_file(fd, path, expected_sha256);
}
// A non-empty single-link file by full path (an installed file owned by the
// system qualifies as far as the opening goes).
Result<ObjectIdentity> object_identity(fs::path const& path, std::string_view expected_sha256);
// The same, of an owner-only private file.
Result<ObjectIdentity> private_object_identity(fs::path const& path, std::string_view expected_sha256);
// The file on disk is still exactly `expected`; a changed content is an error.
Result<bool> exact_object_matches(ObjectIdentity const& expected);
// Equal digest, size and platform identity; the path is not compared.
bool same_native_object(ObjectIdentity const& a, ObjectIdentity const& b);

struct ReportPaths;
// The identity of the bundle's still empty lease file.
Result<std::string> reserved_lease_platform_identity(ReportPaths const& paths);

// The process start identity (see platform/proc.h); pid 0 is the contract
// error, nullopt when the kernel has no record of the process.
Result<std::optional<std::string>> process_start_identity(std::uint32_t pid);
// Whether the recorded process has ended: a different start identity under
// the id, or no process at all.
Result<bool> process_has_retired(std::int32_t pid, std::string_view recorded_identity);

// Makes a staged worker copy exactly 0700 and checks it is still private.
Result<void> harden_staged_worker(int fd, fs::path const& path);

}
