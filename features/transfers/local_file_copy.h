#pragma once
// Saving a copy of a file where the owner chooses in the system save
// panel. The bytes go into a temporary ".quillmere-{random}.part" file,
// inside a private ".quillmere-{random}.stage" folder when an existing file
// is replaced (whose permissions, group, `user.` attributes and access ACL
// the copy takes over), and reach the chosen name only by a rename; the
// copy carries a fresh download mark.

#include "common/json.h"
#include "platform/dialogs.h"
#include "platform/fs.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quillmere::features::transfers {

inline constexpr char const* kCopyNotSaved = "That copy wasn't saved. Try again.";

// Asks the owner for a destination, suggesting the name; waits for the
// answer. A failure is the panel's own and is never shown.
using SaveDestination = std::function<platform::SaveChoice(std::string const& suggested_name)>;

// The renames the writer places the copy with; tests swap them to act out
// a file system without an exclusive rename or a rename that fails.
struct CopyPlacement {
    std::function<platform::FsResult<void>(int, std::string const&, int, std::string const&)> exclusive_rename
        = platform::rename_no_replace;
    std::function<platform::FsResult<void>(int, std::string const&, int, std::string const&)> rename
        = platform::rename_at;
};

// Whether a staging folder may hold the copy. Strict (the ACL was stripped,
// or the permission change failed other than with EPERM): only a successful
// change to a mode without group or other bits counts; otherwise a change
// that left the permission bits as they were counts too.
bool stage_is_private(bool acl_stripped, std::optional<int> mode_change_error, mode_t mode_before, mode_t mode_after);

// Writes the copy of `source` (read to its end, closed when done) at
// `destination`: a new name, a symbolic link (replaced itself) or a regular
// file of the effective user (replaced through a stage). Choosing the
// source itself succeeds without writing. Every failure is kCopyNotSaved.
std::expected<void, std::string> write_local_file_copy(platform::FileDescriptor source,
                                                       std::filesystem::path const& destination,
                                                       CopyPlacement const& placement = {});

// The start-up sweep of the folders where stages were made; a folder leaves
// the record once no stage of ours is left in it.
void remove_abandoned_copy_stages_at_startup();

// The shared save flow for an open source: {"status":"cancelled"} when
// the owner chose nothing, {"status":"saved","file_name":suggested} once
// the copy is in place, or a failure text.
std::expected<common::Json, std::string> save_local_file_copy_with(std::string const& suggested_name,
                                                                   platform::FileDescriptor source,
                                                                   SaveDestination const& ask);
// The same for a path; a file that cannot be opened for reading answers
// "That file isn't in this ORvik's records." before any panel.
std::expected<common::Json, std::string> save_local_file_copy_from_path(std::filesystem::path const& path,
                                                                        std::string const& suggested_name,
                                                                        SaveDestination const& ask);

// The work of desktop_save_local_file_copy (the caller holds the mutation
// admission): the received file `file_name` of the orvik's incoming folder.
std::expected<common::Json, std::string> desktop_save_local_file_copy(std::string const& orvik_id,
                                                                      std::string_view file_name,
                                                                      SaveDestination const& ask);

}
