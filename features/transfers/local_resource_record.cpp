/*
 * Reads the daemon's JSON into a resolved file or an unavailable verdict, and builds the small
 * JSON answers that report them. Both verdicts draw their texts through one trimming reader, so a
 * missing, non-text or blank member counts as absent everywhere. Resolution tries the unavailable
 * form first and looks for a path only after it. Nothing is kept between calls.
 */
#include "features/transfers/local_resource_record.h"
#include "daemon_link/projection_records.h"

#include <sys/stat.h>

namespace quillmere::features::transfers {

std::optional<std::string> local_resource_text(Json const& object, char const* key)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    auto trimmed = daemon_link::trim_unicode(found->get_ref<std::string const&>());
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);

}

std::expected<std::string, std::string> local_resource_ref_arg(std::string_view text)
{
    auto trimmed = daemon_link::trim_unicode(text);
    if (trimmed.empty())
        return std::unexpected("That file reference is no longer available. Check the card again.");
    return std::string(trimmed);
}

std::optional<LocalResourceUnavailable> local_resource_unavailable(Json const& data)
{
    // The object test runs first so that `value` is asked of objects only; a missing status reads
    // as null and does not match.
    if (!data.is_object() || data.value("status", Json()) != Json("unavailable"))
        return std::nullopt;
    auto reason = local_resource_text(data, "reason");
    auto message = local_resource_text(data, "message");
    if (!reason || !message)
        return std::nullopt;
    return LocalResourceUnavailable { std::move(*reason), std::move(*message) };
}

Json local_resource_unavailable_result(std::string const& reason, std::string const& message)
{
    Json answer = Json::object();
    answer["status"] = "unavailable";
    answer["reason"] = reason;
    answer["message"] = message;
    return answer;
}

Json local_resource_action_result(std::string const& status, std::string const& file_name)
{
    Json answer = Json::object();
    answer["status"] = status;
    answer["file_name"] = file_name;
    return answer;
}

namespace {

// A path that means the same wherever the application runs, and that a
// system call reads whole.
bool absolute_path(std::string const& path)
{
    // With a NUL inside, as in "/a\0b", c_str() would end at "/a" and stat would judge another
    // file than the string names.
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
}

}

bool local_resource_usable_path(std::string const& path)
{
    if (!absolute_path(path))
        return false;
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes; a path that cannot be
    // examined fails like a missing one.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<LocalResourceResolution> local_resource_resolution(Json const& data, ResolvedPathRule rule)
{
    if (auto unavailable = local_resource_unavailable(data))
        return LocalResourceResolution(std::move(*unavailable));
    if (!data.is_object())
        return std::nullopt;
    auto path = local_resource_text(data, "path");
    auto name = local_resource_text(data, "file_name");
    if (data.value("status", Json()) != Json("resolved") || !path || !name)
        return std::nullopt;
    // Only RegularFile touches the disk; under AbsolutePath a path to a missing file still
    // resolves.
    if (rule == ResolvedPathRule::RegularFile ? !local_resource_usable_path(*path) : !absolute_path(*path))
        return std::nullopt;
    return LocalResourceResolution(ResolvedResource { std::filesystem::path(*path), std::move(*name) });
}

}
