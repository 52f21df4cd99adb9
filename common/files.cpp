/*
 * Replaces whole files by way of a temporary that is flushed and renamed into place, and reads
 * files back up to a size limit. The temporary's name carries its writer's pid:
 * write_file_atomically builds the name, atomic_temporary_writer takes it apart, and
 * remove_stale_temporaries deletes those whose writer is gone, so the two sides of that format
 * must change together. Failures come back as text or an errno value, while the clean-up answers
 * just with the names it removed.
 */
#include "common/files.h"
#include "common/text.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quillmere::common {

std::string sys_error(std::string_view what, int error_number)
{
    return std::string(what) + ": " + std::strerror(error_number);
}

namespace {
// Sole owner of a descriptor, which it closes on early returns; a negative value stands for a
// failed open and is left alone. Copying is off because two owners would close the same number
// twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { if (m_fd >= 0) ::close(m_fd); }
    Descriptor(Descriptor const&) = delete;
    Descriptor& operator=(Descriptor const&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
private:
    int m_fd;
};

std::expected<void, std::string> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(sys_error("write", errno));
        }
        // A write may take only part of the bytes: if 4 of 10 went out, the loop goes on with the
        // other 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}
}

namespace {
constexpr std::string_view kTemporarySuffix = ".quillmere-tmp";
}

std::optional<pid_t> atomic_temporary_writer(std::string_view name)
{
    // ".<file name>.<pid>-<16 hex digits>.quillmere-tmp"
    if (!name.starts_with('.') || !name.ends_with(kTemporarySuffix))
        return std::nullopt;
    name.remove_suffix(kTemporarySuffix.size());
    // The last dot is the one before the pid, however many dots the file name has:
    // ".state.json.412-0123456789abcdef.quillmere-tmp" leaves "412-0123456789abcdef" as the tail.
    // A dot at position 0 means there is no file name between the two.
    auto dot = name.rfind('.');
    if (dot == 0 || dot == std::string_view::npos)
        return std::nullopt;
    auto tail = name.substr(dot + 1);
    auto dash = tail.find('-');
    if (dash == std::string_view::npos || tail.size() - dash - 1 != 16)
        return std::nullopt;
    for (char c : tail.substr(dash + 1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    pid_t pid = 0;
    auto digits = tail.substr(0, dash);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The whole text before the dash must be a number, so "41x" is refused, as are an empty text,
    // zero and a value too large for pid_t.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

// A process of another user counts as not ours, and so does one whose state cannot be read. A pid
// since reused by this user counts as live, so a leftover bearing it stays.
bool is_live_process_of_ours(pid_t pid)
{
    if (pid <= 0)
        return false;
    auto folder = "/proc/" + std::to_string(pid);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || info.st_uid != ::geteuid())
        return false;
    // A dead child its parent has not collected yet still has a /proc entry.
    auto stat_text = read_file(folder + "/stat", 4096);
    if (!stat_text)
        return false;
    // The command name stands in parentheses and may itself hold a ')', so the last one is sought:
    // in "412 (a) b) S 1" the state letter S is two places after it.
    auto close = stat_text->rfind(')');
    if (close == std::string::npos || close + 2 >= stat_text->size())
        return false;
    char state = (*stat_text)[close + 2];
    return state != 'Z' && state != 'X';
}

std::vector<std::string> remove_stale_files(fs::path const& folder,
                                            std::function<std::optional<pid_t>(std::string_view name)> const& writer)
{
    std::vector<std::string> removed;
    Descriptor dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() < 0)
        return removed;
    // closedir closes the descriptor its stream holds, so the stream gets a duplicate and `dir_fd`
    // stays open for the removals and the flush below.
    DIR* dir = ::fdopendir(::dup(dir_fd.get()));
    if (!dir)
        return removed;
    // Names are gathered first and removed once the listing is over, so the folder does not change
    // under readdir.
    std::vector<std::string> candidates;
    while (auto* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (auto pid = writer(name); pid && !is_live_process_of_ours(*pid))
            candidates.emplace_back(name);
    }
    ::closedir(dir);
    for (auto const& name : candidates) {
        struct stat info {};
        // Looked up relative to the open folder and without following links, so a symbolic link is
        // judged and removed as itself, not as its target.
        if (::fstatat(dir_fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(info.st_mode))
            continue;
        if (::unlinkat(dir_fd.get(), name.c_str(), 0) == 0)
            removed.push_back(name);
    }
    if (!removed.empty())
        ::fsync(dir_fd.get());
    return removed;
}

std::vector<std::string> remove_stale_temporaries(fs::path const& folder)
{
    return remove_stale_files(folder, atomic_temporary_writer);
}

std::expected<void, std::string> flush_folder(fs::path const& folder)
{
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected(sys_error("open folder " + folder.string(), errno));
    // EINVAL is how a file system says it cannot flush a folder, so it does not count as a
    // failure.
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        return std::unexpected(sys_error("flush folder " + folder.string(), errno));
    return {};
}

std::expected<void, std::string> write_file_atomically(fs::path const& path, std::string_view bytes, mode_t mode)
{
    // The temporary sits in the target's own folder because rename cannot cross file systems. A
    // bare name such as "state.json" has an empty parent, which becomes ".".
    auto folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    auto temp = folder
        / ("." + path.filename().string() + "." + std::to_string(::getpid()) + "-" + random_hex(8)
           + std::string(kTemporarySuffix));
    // O_EXCL refuses a name that already exists, so the unlink in `fail` only concerns a file
    // created here.
    Descriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return std::unexpected(sys_error("create " + temp.string(), errno));
    auto fail = [&](std::string message) -> std::expected<void, std::string> {
        ::unlink(temp.c_str());
        return std::unexpected(std::move(message));
    };
    if (auto written = write_all(fd.get(), bytes); !written)
        return fail(written.error());
    // Another mode is set once the bytes are in, and through fchmod, which the umask does not
    // trim.
    if (mode != 0600 && ::fchmod(fd.get(), mode) != 0)
        return fail(sys_error("chmod " + temp.string(), errno));
    // The content must reach the disk before the rename, or a crash could leave the final name on
    // an empty or partial file.
    if (::fsync(fd.get()) != 0)
        return fail(sys_error("flush " + temp.string(), errno));
    // Closed by hand because the destructor would drop the error; `release` keeps it from closing
    // the number again.
    if (::close(fd.release()) != 0)
        return fail(sys_error("close " + temp.string(), errno));
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail(sys_error("rename into " + path.string(), errno));
    // An error from here comes after the rename, so the new content already stands at `path`.
    return flush_folder(folder);
}

std::expected<void, std::string> ensure_private_folder(fs::path const& folder)
{
    std::error_code error;
    if (auto parent = folder.parent_path(); !parent.empty())
        fs::create_directories(parent, error);
    if (error)
        return std::unexpected("create folder " + folder.parent_path().string() + ": " + error.message());
    // An existing folder is no failure yet; the checks below decide whether it will do. Only this
    // last folder gets 0700, the parents keep the default mode.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(sys_error("create folder " + folder.string(), errno));
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        struct stat info {};
        // Either error can come from a link or from a plain file in the way, so lstat tells them
        // apart for the message.
        if ((errno == ELOOP || errno == ENOTDIR) && ::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            return std::unexpected(folder.string() + " is a symbolic link, not a folder of its own");
        return std::unexpected(sys_error("open folder " + folder.string(), errno));
    }
    // Owner and mode are read and set through the open descriptor, so they concern the same folder
    // even if the path is swapped meanwhile.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(sys_error("stat " + folder.string(), errno));
    if (info.st_uid != ::geteuid())
        return std::unexpected(folder.string() + " belongs to another user (uid " + std::to_string(info.st_uid) + ")");
    // The umask never narrows what mkdir was asked for into something else
    // than 0700, but it may have taken the owner's own bits away.
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
        return std::unexpected(sys_error("chmod " + folder.string(), errno));
    return {};
}

std::expected<std::string, std::string> read_file(fs::path const& path, std::size_t limit)
{
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected(sys_error("open " + path.string(), errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(sys_error("stat " + path.string(), errno));
    if (!S_ISREG(info.st_mode))
        return std::unexpected("read " + path.string() + ": not a regular file");
    auto content = read_descriptor(fd.get(), limit);
    if (!content && content.error() == EFBIG)
        return std::unexpected("read " + path.string() + ": larger than " + std::to_string(limit) + " bytes");
    if (!content)
        return std::unexpected(sys_error("read " + path.string(), content.error()));
    return std::move(*content);
}

// Reads from the current position to the end without asking for a size, which matters for /proc
// files that report 0. Content of exactly `limit` bytes passes; one byte more gives EFBIG before
// it is appended.
std::expected<std::string, int> read_descriptor(int fd, std::size_t limit)
{
    std::string content;
    char buffer[65536];
    for (;;) {
        auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(errno);
        }
        if (got == 0)
            break;
        if (content.size() + static_cast<std::size_t>(got) > limit)
            return std::unexpected(EFBIG);
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

}
