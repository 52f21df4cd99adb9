#pragma once
// File-system calls the crash-safe protocols need, in their Linux form:
// descriptor-relative opens that never follow a final symbolic link,
// creation that refuses any existing name, a rename that never replaces,
// flushes that reach storage, advisory locks that belong to an open
// descriptor, and extended attributes. Every descriptor is close-on-exec.
//
// Errors carry the errno value so callers can tell "no such entry" from the
// rest; their text names the call and never the file's content.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace quillmere::platform {

struct FsError {
    int code { 0 }; // errno
    std::string text; // "call: reason"
};

template <class T>
using FsResult = std::expected<T, FsError>;

// An owned descriptor, closed when dropped.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release();
    void reset();

private:
    int m_fd { -1 };
};

// A directory by path: O_RDONLY|O_DIRECTORY|O_NOFOLLOW; a final symbolic
// link fails, links in earlier components are followed. EINTR is repeated.
FsResult<FileDescriptor> open_directory_no_follow(std::filesystem::path const& path);

// A file by full path, read-only, never through a final symbolic link.
// EINTR is repeated.
FsResult<FileDescriptor> open_file_no_follow(std::filesystem::path const& path);

// A regular file by path (links followed), opened read-only without waiting:
// the open is non-blocking, so a named pipe swapped in where a file was
// cannot hold it, and the opened descriptor's own status decides. Anything
// but a regular file fails (EINVAL). The descriptor reads as usual.
struct RegularFile {
    FileDescriptor fd;
    struct stat status {};
};
FsResult<RegularFile> open_regular_file(std::filesystem::path const& path);

// An existing entry `name` of the directory `dir_fd`, read-only or
// read-write, never through a symbolic link. Creates nothing.
FsResult<FileDescriptor> open_at_no_follow(int dir_fd, std::string const& name, bool write);

// A subdirectory `name` of `dir_fd`: read-only, directory only, never
// through a symbolic link. EINTR is repeated.
FsResult<FileDescriptor> open_directory_at_no_follow(int dir_fd, std::string const& name);

// An entry `name` of `dir_fd` opened read-only and non-blocking, so a named
// pipe put where a file was expected cannot stall the open; a symbolic link
// fails. The caller checks with status_of what it got.
FsResult<FileDescriptor> open_entry_at_nonblocking(int dir_fd, std::string const& name);

// Status of the entry `name` of `dir_fd`, never following a symbolic link.
FsResult<struct stat> status_at_no_follow(int dir_fd, std::string const& name);

// A duplicate of `fd` (close-on-exec). The duplicate shares the file
// position with the original.
FsResult<FileDescriptor> duplicate(int fd);

// A new file `name` in `dir_fd` with the given permission bits; any existing
// entry under the name, a dangling symbolic link included, makes it fail.
FsResult<FileDescriptor> create_new_at(int dir_fd, std::string const& name, mode_t mode);

// A new directory; an existing entry fails.
FsResult<void> make_directory(std::filesystem::path const& path, mode_t mode);

// renameat2(RENAME_NOREPLACE): atomic, and refused when anything exists
// under the target name, which then stays as it was.
FsResult<void> rename_no_replace(int from_dir, std::string const& from_name, int to_dir, std::string const& to_name);

// Removes the name `name` from `dir_fd` (a file, not a directory).
FsResult<void> unlink_at(int dir_fd, std::string const& name);

// fsync of a file or directory: data and metadata to the storage device.
// EINTR is repeated.
FsResult<void> flush_to_storage(int fd);

// Status of an open descriptor, and of a path without following a final
// symbolic link (nullopt when nothing is there).
FsResult<struct stat> status_of(int fd);
FsResult<std::optional<struct stat>> status_at_path_if_any(std::filesystem::path const& path);

// Advisory locks on the whole open file (flock): they belong to the open
// descriptor and end with it. The waiting forms wait without a limit; an
// interruption fails and is not repeated. try_lock_exclusive answers false
// when another holder has the lock.
FsResult<void> lock_exclusive(int fd);
FsResult<void> lock_shared(int fd);
FsResult<bool> try_lock_exclusive(int fd);
void unlock(int fd);

// Writes all bytes at the current position; a short write is continued and
// an interrupted one repeated.
FsResult<void> write_all(int fd, std::string_view bytes);

// Reads from the current position to the end of the file, reserving
// `reserve` bytes first. EINTR is repeated when `repeat_interrupted`.
FsResult<std::string> read_to_end(int fd, std::size_t reserve, bool repeat_interrupted = true);

FsResult<void> seek_to(int fd, off_t offset);
FsResult<void> truncate_to(int fd, off_t length);
FsResult<void> change_mode(int fd, mode_t mode);

// Extended attributes of an open file.
FsResult<std::vector<std::string>> list_extended_attributes(int fd);
FsResult<void> remove_extended_attribute(int fd, std::string const& name);
FsResult<void> set_extended_attribute(int fd, std::string const& name, std::string_view value);
// The value of one extended attribute, or nullopt when the entry has none
// of that name. By descriptor, or by path without following a final link.
FsResult<std::optional<std::string>> extended_attribute(int fd, std::string const& name);
FsResult<std::optional<std::string>> extended_attribute_at_path_no_follow(std::filesystem::path const& path,
                                                                          std::string const& name);

// Removes the POSIX access and default ACLs of an open folder, so a folder
// made inside one that hands down an ACL keeps only its mode. True when
// done (also when there was none to remove), false when the file system
// has no ACLs (EOPNOTSUPP).
FsResult<bool> strip_inherited_acl(int fd);

// Copies the `user.` attributes and the POSIX access ACL of `from` onto
// `to`; `security.` and `trusted.` attributes are never carried over.
FsResult<void> copy_user_attributes_and_access_acl(int from, int to);

// A new folder `name` in `dir_fd`; an existing entry fails.
FsResult<void> make_directory_at(int dir_fd, std::string const& name, mode_t mode);
// Removes the empty folder `name` of `dir_fd`.
FsResult<void> remove_directory_at(int dir_fd, std::string const& name);
// True when the open folder holds nothing but "." and "..". Reads through
// a fresh open of the folder, so the caller's handle keeps its position.
FsResult<bool> directory_is_empty(int fd);
// renameat: replaces whatever file or link has the target name.
FsResult<void> rename_at(int from_dir, std::string const& from_name, int to_dir, std::string const& to_name);
// Copies everything from the current position of `from` to its end onto
// `to`: in the kernel (copy_file_range) where the two file systems allow
// it, else through a buffer. Interrupted calls are repeated.
FsResult<void> copy_all_bytes(int from, int to);
// fchown to `gid`, keeping the owner.
FsResult<void> change_group(int fd, gid_t gid);

}
