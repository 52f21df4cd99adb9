#include "features/focus/private_copy.h"
#include "daemon_link/projection_records.h"
#include "features/transfers/download_mark.h"
#include "common/text.h"
#include "platform/fs.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace quillmere::features::focus {

namespace fs = std::filesystem;

std::string private_copy_name(std::string_view display_name)
{
    auto trimmed = daemon_link::trim_unicode(display_name);
    std::string name;
    name.reserve(trimmed.size());
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        auto byte = static_cast<unsigned char>(trimmed[i]);
        if (byte == '/' || byte == '\\' || byte < 0x20 || byte == 0x7F) {
            name += '_';
        } else if (byte == 0xC2 && i + 1 < trimmed.size() && static_cast<unsigned char>(trimmed[i + 1]) >= 0x80
                   && static_cast<unsigned char>(trimmed[i + 1]) <= 0x9F) {
            name += '_'; // U+0080 to U+009F
            ++i;
        } else {
            name += trimmed[i];
        }
    }
    if (name.empty() || name == "." || name == "..")
        return "file";
    return name;
}

fs::path private_copy_temp_root()
{
    if (auto const* tmp = std::getenv("TMPDIR"); tmp && *tmp)
        return tmp;
    return "/tmp";
}

fs::path private_copy_cache_root()
{
    fs::path cache;
    if (auto const* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
        cache = xdg;
    else if (auto const* home = std::getenv("HOME"); home && *home)
        cache = fs::path(home) / ".cache";
    else
        return {};
    return cache / "app.quillmere.desktop" / "open";
}

namespace {

enum class CopyFailure { Failed, NoUserAttributes };

void remove_folder(fs::path const& folder)
{
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// One private folder under `root` with the marked copy in it.
std::expected<fs::path, CopyFailure> make_private_copy(fs::path const& root, fs::path const& source,
                                                       std::string const& name)
{
    std::string random;
    try {
        random = common::random_hex(8);
    } catch (...) {
        return std::unexpected(CopyFailure::Failed);
    }
    auto folder = root / ("quillmere-open-" + random);
    if (!platform::make_directory(folder, 0700))
        return std::unexpected(CopyFailure::Failed);
    auto failed = [&](CopyFailure why) {
        remove_folder(folder);
        return std::unexpected(why);
    };
    // The admission is held while this reads: a pipe put where the file was
    // must neither hold the open nor pass for the file.
    auto from = platform::open_regular_file(source);
    if (!from)
        return failed(CopyFailure::Failed);
    auto dir = platform::open_directory_no_follow(folder);
    if (!dir)
        return failed(CopyFailure::Failed);
    int fd = ::openat(dir->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return failed(CopyFailure::Failed);
    platform::FileDescriptor to(fd);
    if (!platform::copy_all_bytes(from->fd.get(), to.get()))
        return failed(CopyFailure::Failed);
    if (auto marked = transfers::mark_as_downloaded(to.get()); !marked) {
        auto code = marked.error().code;
        return failed(code == EOPNOTSUPP || code == ENOTSUP ? CopyFailure::NoUserAttributes : CopyFailure::Failed);
    }
    return folder / name;
}

}

std::expected<void, std::string> hand_owner_task_file_to_os(fs::path const& path, std::string_view display_name,
                                                            FileOpener const& opener)
{
    auto name = private_copy_name(display_name);
    auto copy = make_private_copy(private_copy_temp_root(), path, name);
    if (!copy && copy.error() == CopyFailure::NoUserAttributes) {
        // The cache folder is the owner's own: made private, like every
        // folder of the product.
        auto cache = private_copy_cache_root();
        std::error_code ignored;
        if (!cache.empty()) {
            fs::create_directories(cache, ignored);
            fs::permissions(cache.parent_path(), fs::perms::owner_all, ignored);
            fs::permissions(cache, fs::perms::owner_all, ignored);
            if (fs::is_directory(cache, ignored))
                copy = make_private_copy(cache, path, name);
        }
    }
    if (!copy)
        return std::unexpected(std::string(kPrivateCopyFailed));
    if (auto opened = opener(copy->string()); !opened) {
        remove_folder(copy->parent_path());
        return opened;
    }
    return {};
}

}
