/*
 * Wraps Linux file calls so that each failure comes back as an FsError with its errno and the
 * call's name. Functions taking an entry name first pass it through valid_name, then work relative
 * to an open directory, so a path swapped meanwhile cannot redirect them. Opened descriptors are
 * handed out as FileDescriptor, which closes them on every return path, while functions taking a
 * plain int leave ownership with the caller. The larger operations, such as copying attributes or
 * bytes, are built from the small ones and stop at the first real error, leaving what was already
 * done in place.
 */
#include "platform/fs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace quillmere::platform {

namespace {

// ENOENT from "open" becomes code 2 with the text "open: No such file or directory".
FsError error_from(char const* call, int code)
{
    return FsError { code, std::string(call) + ": " + std::strerror(code) };
}

// The default argument reads errno at the point of the call, so fail must directly follow the
// failed system call; anything between could overwrite it. Checks that fail without a system call
// pass their code explicitly.
template <class T = void>
std::unexpected<FsError> fail(char const* call, int code = errno)
{
    return std::unexpected(error_from(call, code));
}

// Accepts a single path component. A slash or ".." could lead out of the directory, and an
// embedded NUL would cut c_str() short, so that "a\0b" would act on "a".
bool valid_name(std::string const& name)
{
    return !name.empty() && name.find('\0') == std::string::npos && name.find('/') == std::string::npos && name != "."
        && name != "..";
}

}

FileDescriptor::~FileDescriptor() { reset(); }

// The source is left at -1, so exactly one of the two objects closes the descriptor.
FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    // Without this check a self-move would close the descriptor and then keep nothing.
    if (this != &other) {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

// The caller must close the returned number; the destructor then finds -1 and does nothing.
int FileDescriptor::release() { return std::exchange(m_fd, -1); }

// Setting -1 makes a second reset harmless, where closing the same number twice could hit a
// descriptor opened since.
void FileDescriptor::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

FsResult<FileDescriptor> open_directory_no_follow(std::filesystem::path const& path)
{
    for (;;) {
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            return FileDescriptor(fd);
        // A signal is no verdict on the path, so the open is tried again; any other error ends the
        // loop.
        if (errno != EINTR)
            return fail("open directory");
    }
}

FsResult<FileDescriptor> open_file_no_follow(std::filesystem::path const& path)
{
    for (;;) {
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            return FileDescriptor(fd);
        if (errno != EINTR)
            return fail("open");
    }
}

FsResult<RegularFile> open_regular_file(std::filesystem::path const& path)
{
    int raw = -1;
    for (;;) {
        raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (raw >= 0)
            break;
        if (errno != EINTR)
            return fail("open");
    }
    // Owned from here on, so each early return below closes it. The error is built, errno
    // included, before that close can run.
    FileDescriptor fd(raw);
    struct stat st {};
    // The open descriptor is examined rather than the path, so what was checked is what will be
    // read, even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0)
        return fail("fstat");
    // The open itself succeeded and errno means nothing here, hence the explicit code.
    if (!S_ISREG(st.st_mode))
        return fail("open", EINVAL);
    // Reads the flags first and takes away just O_NONBLOCK, keeping the other status flags as they
    // were.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail("fcntl");
    return RegularFile { std::move(fd), st };
}

FsResult<FileDescriptor> open_at_no_follow(int dir_fd, std::string const& name, bool write)
{
    if (!valid_name(name))
        return fail("openat", EINVAL);
    int fd = ::openat(dir_fd, name.c_str(), (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail("openat");
    return FileDescriptor(fd);
}

FsResult<FileDescriptor> open_directory_at_no_follow(int dir_fd, std::string const& name)
{
    if (!valid_name(name))
        return fail("openat", EINVAL);
    for (;;) {
        int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            return FileDescriptor(fd);
        if (errno != EINTR)
            return fail("openat");
    }
}

FsResult<FileDescriptor> open_entry_at_nonblocking(int dir_fd, std::string const& name)
{
    if (!valid_name(name))
        return fail("openat", EINVAL);
    for (;;) {
        // Unlike in open_regular_file, O_NONBLOCK stays set on the descriptor that is returned.
        int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0)
            return FileDescriptor(fd);
        if (errno != EINTR)
            return fail("openat");
    }
}

FsResult<struct stat> status_at_no_follow(int dir_fd, std::string const& name)
{
    if (!valid_name(name))
        return fail("fstatat", EINVAL);
    struct stat st {};
    // For a symbolic link this reports the link itself, so S_ISLNK can be tested on the result.
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail("fstatat");
    return st;
}

FsResult<FileDescriptor> duplicate(int fd)
{
    // Takes the lowest free number and sets close-on-exec in the same step, leaving no gap for an
    // exec in another thread. The copy also shares any flock lock: unlocking through either one
    // releases it for both.
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return fail("fcntl dupfd");
    return FileDescriptor(copy);
}

FsResult<FileDescriptor> create_new_at(int dir_fd, std::string const& name, mode_t mode)
{
    if (!valid_name(name))
        return fail("openat create", EINVAL);
    // O_CREAT with O_EXCL makes the check and the creation one atomic step, so of two callers
    // racing for a name one gets EEXIST. The umask may take bits away from mode; change_mode sets
    // them exactly.
    int fd = ::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return fail("openat create");
    return FileDescriptor(fd);
}

FsResult<void> make_directory(std::filesystem::path const& path, mode_t mode)
{
    if (::mkdir(path.c_str(), mode) != 0)
        return fail("mkdir");
    return {};
}

FsResult<void> rename_no_replace(int from_dir, std::string const& from_name, int to_dir, std::string const& to_name)
{
    if (!valid_name(from_name) || !valid_name(to_name))
        return fail("renameat2", EINVAL);
    // Source and target must be on the same mounted file system, otherwise this fails with EXDEV.
    if (::renameat2(from_dir, from_name.c_str(), to_dir, to_name.c_str(), RENAME_NOREPLACE) != 0)
        return fail("renameat2");
    return {};
}

FsResult<void> unlink_at(int dir_fd, std::string const& name)
{
    if (!valid_name(name))
        return fail("unlinkat", EINVAL);
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0)
        return fail("unlinkat");
    return {};
}

// Flushing a file does not by itself secure its name; after a create or rename the directory needs
// a flush as well.
FsResult<void> flush_to_storage(int fd)
{
    for (;;) {
        if (::fsync(fd) == 0)
            return {};
        if (errno != EINTR)
            return fail("fsync");
    }
}

FsResult<struct stat> status_of(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail("fstat");
    return st;
}

FsResult<std::optional<struct stat>> status_at_path_if_any(std::filesystem::path const& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
        return std::optional<struct stat>(st);
    // Just ENOENT means absent. A path below a regular file gives ENOTDIR and stays an error.
    if (errno == ENOENT)
        return std::optional<struct stat>();
    return fail("lstat");
}

FsResult<void> lock_exclusive(int fd)
{
    if (::flock(fd, LOCK_EX) != 0)
        return fail("flock");
    return {};
}

FsResult<void> lock_shared(int fd)
{
    if (::flock(fd, LOCK_SH) != 0)
        return fail("flock");
    return {};
}

// Three outcomes: true when the lock is taken, false when another open of the file holds it, and
// an error for anything else, so callers must test the result before its value.
FsResult<bool> try_lock_exclusive(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    if (errno == EWOULDBLOCK)
        return false;
    return fail("flock");
}

void unlock(int fd) { (void)::flock(fd, LOCK_UN); }

// Each round drops what the kernel accepted: of 10 bytes with 4 written, the view shrinks to the
// last 6. An empty view succeeds without a call. After a failure the bytes already written stay in
// the file.
FsResult<void> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail("write");
        }
        // No progress and no errno: treated as an I/O error, since repeating it could loop
        // forever.
        if (written == 0)
            return fail("write", EIO);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// The reserve argument only saves regrowth and does not limit the size. On an error the bytes
// gathered so far are dropped, though the file position has moved past them.
FsResult<std::string> read_to_end(int fd, std::size_t reserve, bool repeat_interrupted)
{
    std::string out;
    out.reserve(reserve);
    char buffer[65536];
    for (;;) {
        auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR && repeat_interrupted)
                continue;
            return fail("read");
        }
        if (n == 0)
            return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

FsResult<void> seek_to(int fd, off_t offset)
{
    if (::lseek(fd, offset, SEEK_SET) != offset)
        return fail("lseek");
    return {};
}

// The file position is not moved, so callers that go on reading or writing after a cut may need
// seek_to first. A longer length fills the gap with zeros.
FsResult<void> truncate_to(int fd, off_t length)
{
    if (::ftruncate(fd, length) != 0)
        return fail("ftruncate");
    return {};
}

FsResult<void> change_mode(int fd, mode_t mode)
{
    // Not subject to the umask, unlike the modes given at creation.
    if (::fchmod(fd, mode) != 0)
        return fail("fchmod");
    return {};
}

FsResult<std::vector<std::string>> list_extended_attributes(int fd)
{
    // The size is asked first and the list fetched second, and another process may add names in
    // between. ERANGE then starts over with a fresh size, at most four times, so constant changes
    // cannot hold the caller.
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto size = ::flistxattr(fd, nullptr, 0);
        if (size < 0)
            return fail("flistxattr");
        std::string names(static_cast<std::size_t>(size), '\0');
        auto got = ::flistxattr(fd, names.data(), names.size());
        if (got < 0 && errno == ERANGE)
            continue; // grew in between
        if (got < 0)
            return fail("flistxattr");
        names.resize(static_cast<std::size_t>(got));
        std::vector<std::string> out;
        // The kernel returns the names end to end, each closed by a NUL. For "user.a\0user.b\0"
        // the first name spans 0 to 6, the second 7 to 13, and start then reaches 14, the size,
        // and stops.
        std::size_t start = 0;
        while (start < names.size()) {
            auto end = names.find('\0', start);
            if (end == std::string::npos)
                end = names.size();
            if (end > start)
                out.emplace_back(names.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }
    // Four rounds were too short; the code is given explicitly.
    return fail("flistxattr", ERANGE);
}

FsResult<void> remove_extended_attribute(int fd, std::string const& name)
{
    if (::fremovexattr(fd, name.c_str()) != 0)
        return fail("fremovexattr");
    return {};
}

FsResult<void> set_extended_attribute(int fd, std::string const& name, std::string_view value)
{
    // Flags of 0 create the attribute or replace its value. The length is passed along, so the
    // value may be empty or contain NULs.
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0)
        return fail("fsetxattr");
    return {};
}

// Keeps three answers apart: an error, nullopt for no such attribute, and a string that may be
// empty because the attribute exists without a value. Size and value are fetched separately, with
// the same four tries as the list.
FsResult<std::optional<std::string>> extended_attribute(int fd, std::string const& name)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0 && errno == ENODATA)
            return std::optional<std::string>();
        if (size < 0)
            return fail("fgetxattr");
        std::string value(static_cast<std::size_t>(size), '\0');
        auto got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got < 0 && errno == ERANGE)
            continue; // grew in between
        // Removed between the two calls, which counts as absent.
        if (got < 0 && errno == ENODATA)
            return std::optional<std::string>();
        if (got < 0)
            return fail("fgetxattr");
        value.resize(static_cast<std::size_t>(got));
        return std::optional<std::string>(std::move(value));
    }
    return fail("fgetxattr", ERANGE);
}

FsResult<std::optional<std::string>> extended_attribute_at_path_no_follow(std::filesystem::path const& path,
                                                                          std::string const& name)
{
    // Same two-step fetch as by descriptor, but the path is looked up at each call, so both calls
    // need not reach the same file if it is replaced.
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (size < 0 && errno == ENODATA)
            return std::optional<std::string>();
        if (size < 0)
            return fail("lgetxattr");
        std::string value(static_cast<std::size_t>(size), '\0');
        auto got = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0 && errno == ENODATA)
            return std::optional<std::string>();
        if (got < 0)
            return fail("lgetxattr");
        value.resize(static_cast<std::size_t>(got));
        return std::optional<std::string>(std::move(value));
    }
    return fail("lgetxattr", ERANGE);
}

FsResult<bool> strip_inherited_acl(int fd)
{
    for (char const* name : { "system.posix_acl_default", "system.posix_acl_access" }) {
        // A missing ACL is as good as a removed one, so running this twice succeeds both times.
        // errno is looked at only when the removal failed.
        if (::fremovexattr(fd, name) == 0 || errno == ENODATA)
            continue;
        // Without ACL support there is nothing to inherit, so the second name is not tried.
        if (errno == EOPNOTSUPP || errno == ENOTSUP)
            return false;
        return fail("fremovexattr");
    }
    return true;
}

// Adds to or overwrites the attributes of the target; those it has under other names remain.
FsResult<void> copy_user_attributes_and_access_acl(int from, int to)
{
    auto names = list_extended_attributes(from);
    if (!names) {
        // A file system without attributes has none to carry.
        if (names.error().code == EOPNOTSUPP || names.error().code == ENOTSUP)
            return {};
        return std::unexpected(names.error());
    }
    for (auto const& name : *names) {
        // "user.colour" passes, while "security.selinux" and the default ACL are skipped.
        if (!name.starts_with("user.") && name != "system.posix_acl_access")
            continue;
        // The expected holds the error and the optional inside it holds absence, hence the two
        // tests and the double dereference below.
        auto value = extended_attribute(from, name);
        if (!value)
            return std::unexpected(value.error());
        if (!*value)
            continue; // removed in between
        if (auto set = set_extended_attribute(to, name, **value); !set)
            return set;
    }
    return {};
}

FsResult<void> make_directory_at(int dir_fd, std::string const& name, mode_t mode)
{
    if (!valid_name(name))
        return fail("mkdirat", EINVAL);
    if (::mkdirat(dir_fd, name.c_str(), mode) != 0)
        return fail("mkdirat");
    return {};
}

FsResult<void> remove_directory_at(int dir_fd, std::string const& name)
{
    if (!valid_name(name))
        return fail("unlinkat", EINVAL);
    // AT_REMOVEDIR makes this an rmdir, which the kernel refuses while the folder has entries.
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0)
        return fail("unlinkat");
    return {};
}

FsResult<bool> directory_is_empty(int fd)
{
    // fdopendir takes its descriptor over and moves its position; a fresh
    // open of "." leaves the caller's handle untouched.
    int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0)
        return fail("openat");
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        // Saved first, because close may change errno.
        int code = errno;
        ::close(own);
        return fail("fdopendir", code);
    }
    bool empty = true;
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    while (auto* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    // Taken before closedir, which can change errno and also closes the descriptor opened above.
    int code = errno;
    ::closedir(dir);
    // An entry already found settles the answer; an error matters only when "empty" would rest on
    // an unfinished listing.
    if (empty && code != 0)
        return fail("readdir", code);
    return empty;
}

FsResult<void> rename_at(int from_dir, std::string const& from_name, int to_dir, std::string const& to_name)
{
    if (!valid_name(from_name) || !valid_name(to_name))
        return fail("renameat", EINVAL);
    if (::renameat(from_dir, from_name.c_str(), to_dir, to_name.c_str()) != 0)
        return fail("renameat");
    return {};
}

// Tries the kernel copy until it reports the end or proves unusable for this pair of files, then
// goes on with read and write_all. The target is neither truncated nor rewound.
FsResult<void> copy_all_bytes(int from, int to)
{
    bool in_kernel = true;
    while (in_kernel) {
        // Null offsets make the call use and advance both file positions, so each round, and the
        // fallback too, continues where the last one stopped. Up to 1 GiB is asked for at a time,
        // and a short copy simply leads to another round.
        auto copied = ::copy_file_range(from, nullptr, to, nullptr, std::size_t(1) << 30, 0);
        if (copied == 0)
            return {};
        if (copied > 0)
            continue;
        if (errno == EINTR)
            continue;
        // These codes mean the kernel cannot copy between these two descriptors; EBADF, for
        // instance, comes from a target opened for appending, which plain writes accept. Others,
        // such as ENOSPC, would hit the fallback as well and are returned.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ENOTSUP
            && errno != EBADF)
            return fail("copy_file_range");
        in_kernel = false; // nothing was copied by the failed call; go on by hand
    }
    // 1 MiB, kept on the heap because it is large for a thread's stack.
    std::string buffer(std::size_t(1) << 20, '\0');
    for (;;) {
        auto n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("read");
        if (n == 0)
            return {};
        if (auto written = write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n))); !written)
            return written;
    }
}

FsResult<void> change_group(int fd, gid_t gid)
{
    // An owner of -1 tells fchown to leave the owner unchanged.
    if (::fchown(fd, static_cast<uid_t>(-1), gid) != 0)
        return fail("fchown");
    return {};
}

}
