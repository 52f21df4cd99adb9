#pragma once
// What the daemon answers about one of its files on this computer, read the
// same way wherever a file is resolved (received files, owner task files):
// the reference argument, the unavailable form, the resolved file and the
// two answer shapes of a file action.

#include "common/json.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillmere::features::transfers {

using common::Json;

// The member as a text that is not blank once trimmed, trimmed.
std::optional<std::string> local_resource_text(Json const& object, char const* key);

// The reference trimmed at both ends; an empty one fails with the owner's
// sentence for a reference that no longer holds.
std::expected<std::string, std::string> local_resource_ref_arg(std::string_view text);

// The daemon's reason and sentence for a file that is not here.
struct LocalResourceUnavailable {
    std::string reason;
    std::string message;
};

// The unavailable form: `status` exactly "unavailable" with a reason and a
// sentence that are not blank (both trimmed); anything else is not one.
std::optional<LocalResourceUnavailable> local_resource_unavailable(Json const& data);

// A file the daemon resolved on this computer: its path and the name to
// show and suggest.
struct ResolvedResource {
    std::filesystem::path path;
    std::string file_name;
};
using LocalResourceResolution = std::variant<ResolvedResource, LocalResourceUnavailable>;

// {status "unavailable", reason, message} and {status, file_name}, in that
// key order, both texts as given.
Json local_resource_unavailable_result(std::string const& reason, std::string const& message);
Json local_resource_action_result(std::string const& status, std::string const& file_name);

// The daemon's path is acted on only when it names a regular file by an
// absolute path; a folder, a device or a pipe is not a file to open or copy.
bool local_resource_usable_path(std::string const& path);

// What a resolved path must be to be taken: a regular file by an absolute
// path, looked at here (a received file may be opened in place); or only an
// absolute path, for a file that is never handed over but read into a copy,
// whose read then judges what it opened and says so in its own words.
enum class ResolvedPathRule { RegularFile, AbsolutePath };

// A resolve answer's `data`: the unavailable form, or `status` "resolved"
// with a path and a name (trimmed) and a path the rule takes; nothing
// otherwise.
std::optional<LocalResourceResolution> local_resource_resolution(Json const& data,
                                                                 ResolvedPathRule rule = ResolvedPathRule::RegularFile);

}
