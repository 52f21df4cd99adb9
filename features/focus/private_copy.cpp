#include "features/focus/private_copy.h"
#include "common/env.h"
#include "daemon_link/projection_records.h"
#include "features/transfers/download_mark.h"
#include "common/text.h"
#include "platform/abandoned.h"
#include "platform/fs.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace quillmere::features::focus {

namespace fs = std::filesystem;

std::string safe_copy_name(std::string_view display_name)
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

fs::path private_copy_temp_root() { return common::system_temp_dir(); }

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

constexpr std::string_view kCopyPrefix = "quillmere-open-";
constexpr std::size_t kCopyHexDigits = 16;
constexpr std::string_view kPartialSuffix = ".part";

void remove_folder(fs::path const& folder)
{
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// A copy is written under its folder's name and ".part", and takes the
// file's own name only once whole: a folder holding nothing else is a copy
// that never reached the owner. A whole copy may be open in the owner's
// application and is never swept.
platform::AbandonedTemporaries const& partial_copies()
{
    static platform::AbandonedTemporaries const copies {
        [](std::string_view name) { return platform::is_hex_name(name, kCopyPrefix, kCopyHexDigits, ""); },
        [](int folder, std::string const& name) {
            auto partial = name + std::string(kPartialSuffix);
            for (auto const& inside : platform::entry_names(folder))
                if (inside != "." && inside != ".." && inside != partial)
                    return false;
            auto entry = platform::status_at_no_follow(folder, partial);
            if (entry && !S_ISREG(entry->st_mode))
                return false;
            return !entry || platform::unlink_at(folder, partial).has_value();
        },
    };
    return copies;
}

// One private folder under `root` with the marked copy in it.
std::expected<fs::path, CopyFailure> make_private_copy(fs::path const& root, fs::path const& source,
                                                       std::string const& name)
{
    std::string random;
    try {
        random = common::random_hex(kCopyHexDigits / 2);
    } catch (...) {
        return std::unexpected(CopyFailure::Failed);
    }
    // Copies that killed opens left here go before a new one.
    (void)platform::sweep_abandoned_in(root.string(), partial_copies());
    auto folder_name = std::string(kCopyPrefix) + random;
    auto folder = root / folder_name;
    if (!platform::make_directory(folder, 0700))
        return std::unexpected(CopyFailure::Failed);
    auto failed = [&](CopyFailure why) {
        remove_folder(folder);
        return std::unexpected(why);
    };
    auto dir = platform::open_directory_no_follow(folder);
    if (!dir)
        return failed(CopyFailure::Failed);
    // Held while the copy is written and let go with the process whatever
    // ends it: the lock tells a sweep that this copy is still being made.
    auto locked = platform::try_lock_exclusive(dir->get());
    if (!locked || !*locked)
        return failed(CopyFailure::Failed);
    // The admission is held while this reads: a pipe put where the file was
    // must neither hold the open nor pass for the file.
    auto from = platform::open_regular_file(source);
    if (!from)
        return failed(CopyFailure::Failed);
    auto partial = folder_name + std::string(kPartialSuffix);
    int fd = ::openat(dir->get(), partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return failed(CopyFailure::Failed);
    platform::FileDescriptor to(fd);
    if (!platform::copy_all_bytes(from->fd.get(), to.get()))
        return failed(CopyFailure::Failed);
    if (auto marked = transfers::mark_as_downloaded(to.get()); !marked) {
        auto code = marked.error().code;
        return failed(code == EOPNOTSUPP || code == ENOTSUP ? CopyFailure::NoUserAttributes : CopyFailure::Failed);
    }
    to.reset();
    if (name != partial && !platform::rename_at(dir->get(), partial, dir->get(), name))
        return failed(CopyFailure::Failed);
    return folder / name;
}

}

void remove_abandoned_private_copies()
{
    (void)platform::sweep_abandoned_in(private_copy_temp_root().string(), partial_copies());
    if (auto cache = private_copy_cache_root(); !cache.empty())
        (void)platform::sweep_abandoned_in(cache.string(), partial_copies());
}

std::expected<void, std::string> hand_owner_task_file_to_os(fs::path const& path, std::string_view display_name,
                                                            FileOpener const& opener)
{
    auto name = safe_copy_name(display_name);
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
