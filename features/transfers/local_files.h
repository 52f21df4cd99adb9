#pragma once
// Received files on this computer: an orvik's files under its own data
// folder, named by the page only with a bare file name, found inside one of
// two roots ("transfers/incoming", "released") and refused everywhere else;
// then opened with the usual application (the file itself when it carries
// the download mark, else a private marked copy) or shown in its folder.
// Nothing here writes to the orvik's folders.

#include "common/json.h"
#include "daemon_link/registry.h"
#include "features/focus/private_copy.h"
#include "platform/open.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::transfers {

inline constexpr char const* kFileNotInRecords = "That file isn't in this ORvik's records.";
inline constexpr char const* kFileOpenFailed = "That file couldn't be opened with your usual app.";
inline constexpr char const* kFileRevealFailed = "That file's folder couldn't be opened.";

// The root of a scope ("" or "incoming": transfers/incoming; "released":
// released) inside the record's data folder. Exact, not trimmed. A record
// without a data folder, or any other scope, is refused.
std::expected<std::filesystem::path, std::string> local_file_root_for_scope(daemon_link::RegistryRecord const& record,
                                                                            std::string_view scope);

// The canonical path of the regular file `name` (trimmed) inside the
// canonical root, or kFileNotInRecords for a name that is not one plain
// component, a missing root or file, anything outside the root and
// anything that is not a regular file.
std::expected<std::filesystem::path, std::string> resolve_local_file(std::filesystem::path const& root,
                                                                     std::string_view name);

// An orvik's file named by the page: the orvik's record and the file's
// canonical path inside the scope's root (the refusals of the three steps).
struct LocalFile {
    daemon_link::RegistryRecord record;
    std::filesystem::path path;
};
std::expected<LocalFile, std::string> local_file_for(std::string const& orvik_id, std::string_view file_name,
                                                     std::string_view scope);

using MarkTest = std::function<bool(std::filesystem::path const&)>;

// The open decision: a file outside `data_dir`, or one that carries the
// download mark, opens itself; any other file reaches the opener as a
// private marked copy (focus::hand_owner_task_file_to_os). A file with an
// execute bit or a ".desktop" name always goes as the copy.
std::expected<void, std::string> open_file_in_place(std::filesystem::path const& path, std::string_view display_name,
                                                    std::optional<std::filesystem::path> const& data_dir,
                                                    MarkTest const& marked, focus::FileOpener const& opener);

// The native opener and revealer with their owner-facing failure texts.
focus::FileOpener local_file_open_native(platform::FileHandoff const& handoff);
focus::FileOpener local_file_reveal_native(platform::FileHandoff const& handoff);

// The blocking work of desktop_open_local_file and desktop_reveal_local_file.
std::expected<common::Json, std::string> desktop_open_local_file(std::string const& orvik_id, std::string_view file_name,
                                                                 platform::FileHandoff const& handoff);
std::expected<common::Json, std::string> desktop_reveal_local_file(std::string const& orvik_id,
                                                                   std::string_view file_name, std::string_view scope,
                                                                   platform::FileHandoff const& handoff);

}
