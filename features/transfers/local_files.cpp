#include "features/transfers/local_files.h"
#include "daemon_link/projection_records.h"
#include "features/transfers/download_mark.h"

#include "common/text.h"

#include <sys/stat.h>
#include <system_error>

namespace quillmere::features::transfers {

namespace fs = std::filesystem;
using common::Json;

namespace {

bool refused_name(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return true;
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto byte = static_cast<unsigned char>(name[i]);
        if (byte == '/' || byte == '\\' || byte < 0x20 || byte == 0x7F)
            return true;
        if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80
            && static_cast<unsigned char>(name[i + 1]) <= 0x9F)
            return true; // U+0080 to U+009F
    }
    fs::path path(name);
    return path.is_absolute() || std::distance(path.begin(), path.end()) != 1;
}

// Component by component, never as text: "/a/bc" is not inside "/a/b".
bool lies_within(fs::path const& inner, fs::path const& outer)
{
    auto at = inner.begin();
    for (auto const& part : outer) {
        if (at == inner.end() || *at != part)
            return false;
        ++at;
    }
    return true;
}

// The download mark guards nothing on Linux: a file the desktop could run
// (an execute bit, or a launcher entry) never reaches the opener itself,
// only as a private copy without the execute bits.
bool launchable(fs::path const& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 0111) != 0)
        return true;
    auto name = common::to_lower_ascii(path.filename().string());
    return name.ends_with(".desktop");
}

std::unexpected<std::string> not_in_records() { return std::unexpected(std::string(kFileNotInRecords)); }

Json action_answer(char const* status, std::string_view file_name)
{
    Json answer = Json::object();
    answer["status"] = status;
    answer["file_name"] = std::string(file_name);
    return answer;
}

}

std::expected<fs::path, std::string> local_file_root_for_scope(daemon_link::RegistryRecord const& record,
                                                              std::string_view scope)
{
    if (!record.data_dir)
        return not_in_records();
    if (scope.empty() || scope == "incoming")
        return *record.data_dir / "transfers" / "incoming";
    if (scope == "released")
        return *record.data_dir / "released";
    return not_in_records();
}

std::expected<fs::path, std::string> resolve_local_file(fs::path const& root, std::string_view name)
{
    auto trimmed = daemon_link::trim_unicode(name);
    if (refused_name(trimmed))
        return not_in_records();
    std::error_code error;
    auto canonical_root = fs::canonical(root, error);
    if (error)
        return not_in_records();
    auto resolved = fs::canonical(canonical_root / fs::path(trimmed), error);
    if (error || resolved == canonical_root || !lies_within(resolved, canonical_root))
        return not_in_records();
    if (!fs::is_regular_file(fs::symlink_status(resolved, error)) || error)
        return not_in_records();
    return resolved;
}

std::expected<void, std::string> open_file_in_place(fs::path const& path, std::string_view display_name,
                                                    std::optional<fs::path> const& data_dir, MarkTest const& marked,
                                                    focus::FileOpener const& opener)
{
    bool inside = true;
    if (data_dir) {
        std::error_code file_error;
        std::error_code folder_error;
        auto file = fs::canonical(path, file_error);
        auto folder = fs::canonical(*data_dir, folder_error);
        if (!file_error && !folder_error)
            inside = lies_within(file, folder);
    }
    if ((!inside || marked(path)) && !launchable(path))
        return opener(path.string());
    return focus::hand_owner_task_file_to_os(path, display_name, opener);
}

focus::FileOpener local_file_open_native(platform::FileHandoff const& handoff)
{
    return [handoff](std::string const& path) -> std::expected<void, std::string> {
        if (!handoff.open(path))
            return std::unexpected(std::string(kFileOpenFailed));
        return {};
    };
}

focus::FileOpener local_file_reveal_native(platform::FileHandoff const& handoff)
{
    return [handoff](std::string const& path) -> std::expected<void, std::string> {
        if (!handoff.reveal(path))
            return std::unexpected(std::string(kFileRevealFailed));
        return {};
    };
}

std::expected<LocalFile, std::string> local_file_for(std::string const& orvik_id, std::string_view file_name,
                                                     std::string_view scope)
{
    auto record = daemon_link::record_for_orvik(orvik_id);
    if (!record)
        return std::unexpected(record.error());
    auto root = local_file_root_for_scope(*record, scope);
    if (!root)
        return std::unexpected(root.error());
    auto path = resolve_local_file(*root, file_name);
    if (!path)
        return std::unexpected(path.error());
    return LocalFile { std::move(*record), std::move(*path) };
}

std::expected<Json, std::string> desktop_open_local_file(std::string const& orvik_id, std::string_view file_name,
                                                         platform::FileHandoff const& handoff)
{
    auto found = local_file_for(orvik_id, file_name, "incoming");
    if (!found)
        return std::unexpected(found.error());
    auto const& record = found->record;
    auto const& path = found->path;
    auto display = daemon_link::trim_unicode(file_name);
    if (auto opened = open_file_in_place(path, display, record.data_dir, has_download_mark,
                                         local_file_open_native(handoff));
        !opened)
        return std::unexpected(opened.error());
    return action_answer("opened", display);
}

std::expected<Json, std::string> desktop_reveal_local_file(std::string const& orvik_id, std::string_view file_name,
                                                           std::string_view scope, platform::FileHandoff const& handoff)
{
    auto found = local_file_for(orvik_id, file_name, scope);
    if (!found)
        return std::unexpected(found.error());
    auto const& path = found->path;
    if (auto shown = local_file_reveal_native(handoff)(path.string()); !shown)
        return std::unexpected(shown.error());
    return action_answer("revealed", daemon_link::trim_unicode(file_name));
}

}
