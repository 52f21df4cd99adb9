#include "notify/preferences.h"

#include "common/files.h"
#include "gateway/app_data.h"
#include "notify/lifecycle.h"

#include <sys/stat.h>


namespace quillmere::notify {

namespace {

constexpr char const* kFileName = "notification_state.json";

// The mode the file has now, so that replacing it keeps what the owner set;
// a first save makes it private.
mode_t mode_to_keep(std::filesystem::path const& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        return info.st_mode & 07777;
    return 0600;
}

}

std::expected<std::filesystem::path, std::string> notification_state_path(bool create)
{
    auto folder = gateway::app_data_dir();
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return std::unexpected("prepare app data folder: " + ec.message());
    }
    return folder / kFileName;
}

std::expected<common::Json, std::string> load_notification_state()
{
    auto path = notification_state_path(false);
    if (!path)
        return std::unexpected(path.error());
    std::error_code ec;
    auto status = std::filesystem::symlink_status(*path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return std::unexpected("read notification preferences: " + ec.message());
    if (status.type() == std::filesystem::file_type::not_found)
        return common::Json::object();
    auto text = common::read_file(*path);
    if (!text)
        return std::unexpected("read notification preferences: " + text.error());
    auto value = common::parse_json(*text);
    if (!value)
        return std::unexpected("read notification preferences: " + value.error());
    return std::move(*value);
}

std::expected<common::Json, std::string> save_notification_state(common::Json const& state)
{
    auto path = notification_state_path(true);
    if (!path)
        return std::unexpected(path.error());
    // Written whole beside the file and moved over it: a save cut short
    // (killed, disk full) leaves the preferences as they were, never an
    // empty file the next load would refuse. Every reader opens the file,
    // reads it whole and closes it, so a replaced file is never missed.
    if (auto written = common::write_file_atomically(*path, common::dump_json_pretty(state), mode_to_keep(*path));
        !written)
        return std::unexpected("save notification preferences: " + written.error());
    auto permission = state.is_object() ? common::string_at(state, "permission") : std::nullopt;
    NOTIFICATION_PRESENCE_ACTIVE = permission == "granted" && NOTIFICATION_OS_AUTHORIZATION_GRANTED.load();
    return state;
}

}
