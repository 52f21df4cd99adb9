#pragma once
// Where this copy of the application runs from, and the owner's move of it
// into the Applications folder. On Linux the application copy is the folder
// of the running executable (the main program with its bundled daemon
// beside it), and the Applications folder is ~/Applications: the copy
// counts as installed exactly when it runs from ~/Applications/Quillmere.

#include "common/json.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::provision::install_location {

namespace fs = std::filesystem;

inline constexpr std::string_view kStagingPatternId = "desktop_app_staging_linux";
inline constexpr std::string_view kOldCopyPatternId = "desktop_app_old_linux";

struct InstallLocationStatus {
    std::string state; // "installed", "translocated", "unmoved" or "unknown"
    std::string bundle_path;
    bool should_offer_move { false };
    std::string applications_target;
    bool applications_target_exists { false };
    std::string message;

    common::Json to_json() const;
};

struct MoveToApplicationsResult {
    std::string status; // "moved", "already_installed", "not_applicable" or "failed"
    std::string installed_path;
    bool replaced_existing { false };
    std::string message;

    static MoveToApplicationsResult simple(std::string status, std::string message);
    common::Json to_json() const;
};

// The folder of the running executable when it is an installable copy (a
// folder named "Quillmere"); none otherwise or when it cannot be read.
std::optional<fs::path> running_bundle();

// ~/Applications/Quillmere for this account (HOME, else the account's home
// folder); none when no home folder can be found. A contract without the
// row is a broken build and ends the process.
std::optional<fs::path> system_app_path();
// The staging or set-aside sibling of the system application path for this
// process; `pattern_id` is one of the two ids above.
std::optional<fs::path> app_swap_path(std::string_view pattern_id);

// For the running copy; the `_of` forms take the running folder, so tests
// can pass a scratch folder for the one the test binary runs from.
InstallLocationStatus status();
InstallLocationStatus status_of(std::optional<fs::path> const& bundle);

// Copies the running folder into place through a staging copy, setting any
// copy already there aside until the new one is in. Never fails: every
// problem answers "failed" and its cause goes to standard error.
MoveToApplicationsResult move_to_applications();
// After a move: the installation record naming the moved copy's daemon (its
// path, digest and stated version), private in the account's .quillmere
// folder, so a later removal can verify the worker it runs.
std::expected<void, std::string> write_installation_record(fs::path const& daemon);
MoveToApplicationsResult move_to_applications_of(std::optional<fs::path> const& bundle);
// ~/.quillmere/installed-via-quillmere.json; empty without a home folder.
fs::path installation_record_path();

// A copy that runs from its place in the Applications folder without having
// been moved there by us (put there by hand, or its files removed since)
// writes what the move writes when it finds it missing: the installation
// record, the launcher entry and its icons. Answers what it wrote; nothing
// for a copy that runs from anywhere else. Run under the mutation admission,
// so a removal in progress is never undone.
std::vector<std::string> complete_installed_copy_of(std::optional<fs::path> const& bundle);
void complete_installed_copy();

}
