#include "features/conversations/hidden_rooms.h"
#include "common/files.h"
#include "daemon_link/projection_records.h"
#include "gateway/app_data.h"
#include "gateway/diagnostics.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace quillmere::features::conversations {

namespace {

namespace fs = std::filesystem;
using common::Json;

// The set as the file holds it: only strings count, trimmed, without
// blanks, sorted and without repeats.
std::vector<std::string> hidden_set(Json const& document)
{
    std::vector<std::string> ids;
    if (!document.is_object())
        return ids;
    auto list = document.find("hidden");
    if (list == document.end() || !list->is_array())
        return ids;
    for (auto const& item : *list)
        if (item.is_string())
            if (auto id = daemon_link::trim_unicode(item.get_ref<std::string const&>()); !id.empty())
                ids.emplace_back(id);
    std::ranges::sort(ids);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

bool missing(fs::path const& file)
{
    std::error_code error;
    return fs::symlink_status(file, error).type() == fs::file_type::not_found;
}

// The file's text, nothing for a missing file, or the read failure.
std::expected<std::optional<std::string>, std::string> read_text(fs::path const& file)
{
    auto text = common::read_file(file);
    if (text)
        return std::optional<std::string>(std::move(*text));
    if (missing(file))
        return std::optional<std::string>();
    return std::unexpected(text.error());
}

std::vector<std::string> parse_set(std::optional<std::string> const& text)
{
    if (!text)
        return {};
    auto document = common::parse_json(*text);
    return document ? hidden_set(*document) : std::vector<std::string> {};
}

// Writes the set beside the file as hidden-rooms.json.writing and renames
// it over the file. A failed rename takes the temporary away again, so
// nothing stray is left beside the set.
std::expected<void, std::string> replace_file(fs::path const& file, std::string_view bytes)
{
    auto temporary = file;
    temporary += kHiddenRoomsWritingSuffix;
    // A sibling left by a write that died may be a link (which the create
    // refuses to follow) or a file with wider permissions (which truncation
    // keeps): remove whatever entry is there, unfollowed, and create afresh.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(common::sys_error("remove stale " + temporary.string(), errno));
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(common::sys_error("create " + temporary.string(), errno));
    auto fail = [&](std::string message) -> std::expected<void, std::string> {
        ::unlink(temporary.c_str());
        return std::unexpected(std::move(message));
    };
    while (!bytes.empty()) {
        auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            auto error = errno;
            ::close(fd);
            return fail(common::sys_error("write " + temporary.string(), error));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // Flushing the file is cheap and keeps a crash from leaving an empty
    // set behind the rename.
    auto flushed = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && flushed == 0)
        flushed = errno;
    if (flushed != 0)
        return fail(common::sys_error("flush " + temporary.string(), flushed));
    if (::rename(temporary.c_str(), file.c_str()) != 0)
        return fail(common::sys_error("rename into " + file.string(), errno));
    return {};
}

Json answer(std::vector<std::string> const& ids)
{
    Json out = Json::object();
    out["hidden"] = ids;
    return out;
}

}

std::vector<std::string> read_hidden_rooms(fs::path const& file)
{
    auto text = read_text(file);
    if (!text) {
        gateway::diagnostic_trace("hidden-rooms", text.error());
        return {};
    }
    return parse_set(*text);
}

std::expected<Json, std::string> desktop_hidden_rooms_list()
{
    return answer(read_hidden_rooms(gateway::app_data_dir() / kHiddenRoomsFile));
}

std::expected<Json, std::string> hidden_rooms_set(std::string const& group_id, bool hidden)
{
    auto folder = gateway::prepare_app_data_dir();
    if (!folder)
        return std::unexpected("prepare app data folder: " + folder.error());
    // A file that cannot be read counts as the empty set (and is reported);
    // this write replaces it with a fresh one.
    auto file = *folder / kHiddenRoomsFile;
    auto ids = read_hidden_rooms(file);
    if (hidden)
        ids.push_back(group_id);
    else
        std::erase(ids, group_id);
    std::ranges::sort(ids);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    Json document = Json::object();
    document["version"] = 1;
    document["hidden"] = ids;
    if (auto written = replace_file(file, common::dump_json_pretty(document)); !written)
        return std::unexpected("save removed rooms: " + written.error());
    return answer(ids);
}

}
