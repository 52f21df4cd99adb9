#include "features/transfers/local_file_copy.h"
#include "common/files.h"
#include "common/text.h"
#include "daemon_link/projection_records.h"
#include "features/transfers/download_mark.h"
#include "features/transfers/local_files.h"
#include "gateway/app_data.h"
#include "platform/abandoned.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace quillmere::features::transfers {

namespace fs = std::filesystem;
using common::Json;
using platform::FileDescriptor;

namespace {

std::unexpected<std::string> not_saved() { return std::unexpected(std::string(kCopyNotSaved)); }

// The staging folder of one save, held while it runs. Released, it is
// removed only when it is still the folder that was checked and empty.
class PrivateStage {
public:
    PrivateStage(std::string name, dev_t device, ino_t inode, FileDescriptor parent, FileDescriptor stage)
        : m_name(std::move(name)), m_device(device), m_inode(inode), m_parent(std::move(parent)),
          m_stage(std::move(stage))
    {
    }
    PrivateStage(PrivateStage const&) = delete;
    PrivateStage& operator=(PrivateStage const&) = delete;
    ~PrivateStage()
    {
        if (auto again = platform::open_directory_at_no_follow(m_parent.get(), m_name)) {
            auto status = platform::status_of(again->get());
            if (status && status->st_dev == m_device && status->st_ino == m_inode)
                (void)platform::remove_directory_at(m_parent.get(), m_name);
        }
    }

    int parent() const { return m_parent.get(); }
    int stage() const { return m_stage.get(); }

private:
    std::string m_name;
    dev_t m_device;
    ino_t m_inode;
    FileDescriptor m_parent;
    FileDescriptor m_stage;
};

constexpr std::string_view kStagePrefix = ".quillmere-";
constexpr std::string_view kStageSuffix = ".stage";
constexpr std::string_view kPartSuffix = ".part";
constexpr std::size_t kRandomBytes = 8;
// The folders the start-up sweep visits: the latest ones stages were made in.
constexpr std::size_t kRecordedFolders = 64;
constexpr char kRecordName[] = "copy-stage-folders";

// ".quillmere-<16 hex digits><suffix>", the names this writer gives.
bool is_our_name(std::string_view name, std::string_view suffix)
{
    return platform::is_hex_name(name, kStagePrefix, kRandomBytes * 2, suffix);
}

// A stage is made and locked in one breath. Only the partial copies this
// writer makes are removed from an abandoned one, and the folder itself
// only once that leaves it empty.
platform::AbandonedTemporaries const& copy_stages()
{
    static platform::AbandonedTemporaries const stages {
        [](std::string_view name) { return is_our_name(name, kStageSuffix); },
        [](int stage, std::string const&) {
            for (auto const& inside : platform::entry_names(stage)) {
                auto entry = platform::status_at_no_follow(stage, inside);
                if (is_our_name(inside, kPartSuffix) && entry && (S_ISREG(entry->st_mode) || S_ISLNK(entry->st_mode)))
                    (void)platform::unlink_at(stage, inside);
            }
            return true;
        },
    };
    return stages;
}

// Removes the abandoned stages of one folder; answers whether a stage of
// ours is still there.
bool sweep_stages(int folder) { return platform::sweep_abandoned(folder, copy_stages()); }

std::mutex& record_lock()
{
    static std::mutex lock;
    return lock;
}

fs::path record_path() { return gateway::app_data_dir() / kRecordName; }

// The record holds each folder's path ended by a NUL byte, which no path
// holds, so any path comes back exactly as it was.
std::vector<std::string> read_recorded_folders()
{
    std::vector<std::string> folders;
    auto text = common::read_file(record_path(), kRecordedFolders * (PATH_MAX + 1));
    if (!text)
        return folders;
    std::string_view rest = *text;
    for (auto end = rest.find('\0'); end != std::string_view::npos; end = rest.find('\0')) {
        if (end > 0)
            folders.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    return folders;
}

void write_recorded_folders(std::vector<std::string> const& folders)
{
    if (folders.empty()) {
        (void)::unlink(record_path().c_str());
        return;
    }
    std::string text;
    for (auto const& folder : folders)
        text.append(folder).push_back('\0');
    (void)common::write_file_atomically(record_path(), text);
}

// Before its stage is made, so a copy ended at any moment after leaves its
// folder on the record. A record that cannot be written stops no copy.
void record_stage_folder(fs::path const& folder)
{
    std::error_code error;
    auto absolute = fs::absolute(folder, error);
    std::string path = absolute.lexically_normal().string();
    if (error || path.empty())
        return;
    std::lock_guard hold(record_lock());
    auto folders = read_recorded_folders();
    if (std::ranges::find(folders, path) != folders.end())
        return;
    folders.push_back(std::move(path));
    if (folders.size() > kRecordedFolders)
        folders.erase(folders.begin(), folders.end() - kRecordedFolders);
    write_recorded_folders(folders);
}

std::unique_ptr<PrivateStage> prepare_stage(fs::path const& folder, std::string const& random)
{
    auto parent = platform::open_directory_no_follow(folder);
    if (!parent)
        return nullptr;
    auto name = std::string(kStagePrefix) + random + std::string(kStageSuffix);
    record_stage_folder(folder);
    if (!platform::make_directory_at(parent->get(), name, 0700))
        return nullptr;
    // From here a folder that fails its checks is left where it is: it may
    // not be ours.
    auto stage = platform::open_directory_at_no_follow(parent->get(), name);
    if (!stage)
        return nullptr;
    // Held while the copy runs and let go with the process whatever ends it:
    // the lock tells a sweep that this stage is still in use.
    auto locked = platform::try_lock_exclusive(stage->get());
    if (!locked || !*locked)
        return nullptr;
    auto parent_status = platform::status_of(parent->get());
    auto stage_status = platform::status_of(stage->get());
    if (!parent_status || !stage_status || !S_ISDIR(stage_status->st_mode) || stage_status->st_uid != ::geteuid()
        || stage_status->st_dev != parent_status->st_dev)
        return nullptr;
    auto empty = platform::directory_is_empty(stage->get());
    if (!empty || !*empty)
        return nullptr;
    auto held = std::make_unique<PrivateStage>(name, stage_status->st_dev, stage_status->st_ino, std::move(*parent),
                                               std::move(*stage));
    auto stripped = platform::strip_inherited_acl(held->stage());
    if (!stripped)
        return nullptr;
    std::optional<int> change_error;
    if (auto changed = platform::change_mode(held->stage(), 0700); !changed)
        change_error = changed.error().code;
    auto after = platform::status_of(held->stage());
    if (!after || !stage_is_private(*stripped, change_error, stage_status->st_mode, after->st_mode))
        return nullptr;
    return held;
}

// The replaced file's protection, carried onto the temporary copy: it must
// still be the regular file first seen, and the effective user's.
bool carry_protection(fs::path const& destination, struct stat const& seen, int temporary)
{
    int fd = ::open(destination.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    FileDescriptor replaced(fd);
    auto now = platform::status_of(replaced.get());
    if (!now || !S_ISREG(now->st_mode) || now->st_dev != seen.st_dev || now->st_ino != seen.st_ino
        || now->st_uid != ::geteuid())
        return false;
    auto mine = platform::status_of(temporary);
    if (!mine)
        return false;
    if (mine->st_gid != now->st_gid && !platform::change_group(temporary, now->st_gid))
        return false;
    if (!platform::change_mode(temporary, now->st_mode & 0777))
        return false;
    return platform::copy_user_attributes_and_access_acl(replaced.get(), temporary).has_value();
}

bool fallback_error(int code)
{
    return code == ENOTSUP || code == EOPNOTSUPP || code == ENOSYS || code == EINVAL;
}

// The new name without an exclusive rename: an empty placeholder made
// exclusively, then replaced by the copy only while it is verifiably the
// placeholder just made; removed again, under the same check, when that
// rename fails.
bool place_through_placeholder(int folder, std::string const& part, std::string const& name,
                               CopyPlacement const& placement)
{
    int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    auto made = platform::status_of(fd);
    ::close(fd);
    if (!made)
        return false;
    auto is_placeholder = [&] {
        auto now = platform::status_at_no_follow(folder, name);
        return now && S_ISREG(now->st_mode) && now->st_size == 0 && now->st_dev == made->st_dev
            && now->st_ino == made->st_ino;
    };
    if (!is_placeholder())
        return false;
    if (placement.rename(folder, part, folder, name))
        return true;
    if (is_placeholder())
        (void)platform::unlink_at(folder, name);
    return false;
}

}

bool stage_is_private(bool acl_stripped, std::optional<int> mode_change_error, mode_t mode_before, mode_t mode_after)
{
    bool strict = acl_stripped || (mode_change_error && *mode_change_error != EPERM);
    if (!mode_change_error && (mode_after & 077) == 0)
        return true;
    return !strict && (mode_before & 0777) == (mode_after & 0777);
}

std::expected<void, std::string> write_local_file_copy(FileDescriptor source, fs::path const& destination,
                                                       CopyPlacement const& placement)
{
    enum class Destination { Absent, Link, Regular };
    auto entry = platform::status_at_path_if_any(destination);
    if (!entry)
        return not_saved();
    auto state = Destination::Absent;
    struct stat seen {};
    if (*entry) {
        seen = **entry;
        if (S_ISLNK(seen.st_mode))
            state = Destination::Link;
        else if (S_ISREG(seen.st_mode))
            state = Destination::Regular;
        else
            return not_saved();
    }
    if (state == Destination::Regular) {
        auto own = platform::status_of(source.get());
        if (own && own->st_dev == seen.st_dev && own->st_ino == seen.st_ino)
            return {}; // the source itself: nothing to write
    }

    auto name = destination.filename().string();
    auto folder = destination.parent_path();
    if (name.empty() || name == "." || name == ".." || folder.empty())
        return not_saved();
    std::string random;
    try {
        random = common::random_hex(kRandomBytes);
    } catch (...) {
        return not_saved();
    }
    // Stages that killed copies left in this folder go before a new one.
    if (auto swept = platform::open_directory_no_follow(folder))
        (void)sweep_stages(swept->get());

    std::unique_ptr<PrivateStage> stage;
    FileDescriptor plain_folder;
    if (state == Destination::Regular) {
        stage = prepare_stage(folder, random);
        if (!stage)
            return not_saved();
    } else {
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return not_saved();
        plain_folder = FileDescriptor(fd);
    }
    int temporary_folder = stage ? stage->stage() : plain_folder.get();
    auto part = std::string(kStagePrefix) + random + std::string(kPartSuffix);
    int fd = ::openat(temporary_folder, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return not_saved();
    FileDescriptor temporary(fd);
    auto discard = [&] {
        temporary.reset();
        (void)platform::unlink_at(temporary_folder, part);
        return not_saved();
    };

    if (state == Destination::Regular && !carry_protection(destination, seen, temporary.get()))
        return discard();
    if (!platform::copy_all_bytes(source.get(), temporary.get()) || !platform::flush_to_storage(temporary.get()))
        return discard();
    // A file system that holds no attributes still gets its copy, unmarked.
    (void)mark_as_downloaded(temporary.get());
    temporary.reset();

    bool placed = false;
    switch (state) {
    case Destination::Absent: {
        auto renamed = placement.exclusive_rename(temporary_folder, part, temporary_folder, name);
        if (renamed)
            placed = true;
        else if (fallback_error(renamed.error().code))
            placed = place_through_placeholder(temporary_folder, part, name, placement);
        break;
    }
    case Destination::Regular:
        placed = placement.rename(stage->stage(), part, stage->parent(), name).has_value();
        break;
    case Destination::Link:
        placed = placement.rename(temporary_folder, part, temporary_folder, name).has_value();
        break;
    }
    if (!placed)
        return discard();
    return {};
}

void remove_abandoned_copy_stages_at_startup()
{
    std::lock_guard hold(record_lock());
    auto folders = read_recorded_folders();
    std::erase_if(folders, [](std::string const& path) {
        auto folder = platform::open_directory_no_follow(path);
        return !folder || !sweep_stages(folder->get());
    });
    write_recorded_folders(folders);
}

std::expected<Json, std::string> save_local_file_copy_with(std::string const& suggested_name, FileDescriptor source,
                                                           SaveDestination const& ask)
{
    auto chosen = ask(suggested_name);
    if (!chosen)
        return not_saved();
    if (!*chosen) {
        Json cancelled = Json::object();
        cancelled["status"] = "cancelled";
        return cancelled;
    }
    if (auto written = write_local_file_copy(std::move(source), fs::path(**chosen)); !written)
        return std::unexpected(written.error());
    Json saved = Json::object();
    saved["status"] = "saved";
    saved["file_name"] = suggested_name;
    return saved;
}

std::expected<Json, std::string> save_local_file_copy_from_path(fs::path const& path, std::string const& suggested_name,
                                                                SaveDestination const& ask)
{
    // The open must not wait on a pipe, and only a regular file is copied.
    auto source = platform::open_regular_file(path);
    if (!source)
        return std::unexpected(std::string(kFileNotInRecords));
    return save_local_file_copy_with(suggested_name, std::move(source->fd), ask);
}

std::expected<Json, std::string> desktop_save_local_file_copy(std::string const& orvik_id, std::string_view file_name,
                                                              SaveDestination const& ask)
{
    auto found = local_file_for(orvik_id, file_name, "incoming");
    if (!found)
        return std::unexpected(found.error());
    auto const& path = found->path;
    auto suggested = path.has_filename() ? common::replace_invalid_utf8(path.filename().string())
                                          : std::string(daemon_link::trim_unicode(file_name));
    return save_local_file_copy_from_path(path, suggested, ask);
}

}
