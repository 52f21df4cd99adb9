#include "notify/preferences.h"

#include "common/files.h"
#include "gateway/app_data.h"
#include "notify/lifecycle.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>


namespace quillmere::notify {

namespace {

constexpr char const* kFileName = "notification_state.json";

std::expected<void, std::string> write_in_place(std::filesystem::path const& path, std::string_view bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(std::string(std::strerror(errno)));
    while (!bytes.empty()) {
        auto wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            auto failure = std::string(std::strerror(wrote < 0 ? errno : EIO));
            ::close(fd);
            return std::unexpected(failure);
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    if (::close(fd) != 0)
        return std::unexpected(std::string(std::strerror(errno)));
    return {};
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
    // Written into the file in place, as the daemons' readers of this file
    // have always found it (the one file here not replaced whole).
    if (auto written = write_in_place(*path, common::dump_json_pretty(state)); !written)
        return std::unexpected("save notification preferences: " + written.error());
    auto permission = state.is_object() ? common::string_at(state, "permission") : std::nullopt;
    presence_active() = permission == "granted" && os_authorization_granted().load();
    return state;
}

}
