#include "common/files.h"
#include "common/text.h"

#include <cerrno>
#include <cstring>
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
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}
}

std::expected<void, std::string> flush_folder(fs::path const& folder)
{
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected(sys_error("open folder " + folder.string(), errno));
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        return std::unexpected(sys_error("flush folder " + folder.string(), errno));
    return {};
}

std::expected<void, std::string> write_file_atomically(fs::path const& path, std::string_view bytes, mode_t mode)
{
    auto folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    auto temp = folder / ("." + path.filename().string() + "." + random_hex(8) + ".tmp");
    Descriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return std::unexpected(sys_error("create " + temp.string(), errno));
    auto fail = [&](std::string message) -> std::expected<void, std::string> {
        ::unlink(temp.c_str());
        return std::unexpected(std::move(message));
    };
    if (auto written = write_all(fd.get(), bytes); !written)
        return fail(written.error());
    if (mode != 0600 && ::fchmod(fd.get(), mode) != 0)
        return fail(sys_error("chmod " + temp.string(), errno));
    if (::fsync(fd.get()) != 0)
        return fail(sys_error("flush " + temp.string(), errno));
    if (::close(fd.release()) != 0)
        return fail(sys_error("close " + temp.string(), errno));
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail(sys_error("rename into " + path.string(), errno));
    return flush_folder(folder);
}

std::expected<void, std::string> ensure_private_folder(fs::path const& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return std::unexpected("create folder " + folder.string() + ": " + error.message());
    if (::chmod(folder.c_str(), 0700) != 0)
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
    std::string content;
    char buffer[65536];
    for (;;) {
        auto got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(sys_error("read " + path.string(), errno));
        }
        if (got == 0)
            break;
        if (content.size() + static_cast<std::size_t>(got) > limit)
            return std::unexpected("read " + path.string() + ": larger than " + std::to_string(limit) + " bytes");
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

}
