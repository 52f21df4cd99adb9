#pragma once
// What the lease and the admission need of the controlled removal and of its
// bundle protocol: where the runtime root is, how a removal bundle's paths
// are derived from its report path, whether a removal still holds device
// changes, and who wrote a lease. The removal areas build on top of gateway,
// so their real report readers reach the admission through RemovalServices;
// the defaults here are the least forms that keep device changes refused
// whenever a removal's state cannot be read.

#include "common/json.h"
#include "uninstall_protocol/contract.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::gateway {

inline constexpr char const* kRemovalReportUnverified = "Quillmere couldn't verify the removal report. Please try again.";
inline constexpr char const* kRemovalReportUnreadable = "Quillmere couldn't read the removal report. Please try again.";
inline constexpr char const* kOlderRemovalUnfinished =
    "Quillmere found an older unfinished removal. Open Recovery before trying again.";
inline constexpr char const* kRemovalHelperUnverified = "Quillmere couldn't verify the removal helper. Please try again.";

// The runtime root is the removal contract's own: its path in the account's
// home folder, and the same checked private and resolved. Their refusals are
// the contract's texts.
using uninstall_protocol::canonical_runtime_root;
using uninstall_protocol::canonical_runtime_root_path;

struct ReportPaths {
    std::filesystem::path bundle_dir;
    std::filesystem::path result;
    std::filesystem::path request_v3;
    std::filesystem::path request_v2;
    std::string generation;

    static std::expected<ReportPaths, std::string> from_result(std::filesystem::path const& report_path);
    static ReportPaths for_generation(std::filesystem::path const& parent, std::string const& generation);
};

// The bundle of a controlled removal, or nullopt when the path names none.
std::expected<std::optional<ReportPaths>, std::string> controlled_report_paths(std::filesystem::path const& report_path);

// Whether the bundle's lease log was never begun: its request is written,
// the file reserved for the log still empty. A launch ended while it made
// the bundle, and no worker can ever run from it.
bool lease_log_never_begun(ReportPaths const& paths);

inline constexpr char const* kSavedReportUnchecked =
    "Quillmere couldn't check its saved removal report. Please try again.";

// The "result.json" path of every removal folder directly in the runtime
// root (a real folder, not a link, named with the removal prefix), in the
// order the folder lists them; whether the file exists is not looked at.
std::expected<std::vector<std::filesystem::path>, std::string>
detached_uninstall_report_candidates_at_root(std::filesystem::path const& root);

// The same listing, each with its folder's last change (modification time,
// Unix milliseconds) from the look the listing takes anyway.
struct RemovalFolderCandidate {
    std::filesystem::path result;
    std::int64_t changed_unix_ms { 0 };
    // Stamped on a whole second: the folder's file system may keep no finer
    // time, so the change may have come up to a second later.
    bool whole_second { false };
};
std::expected<std::vector<RemovalFolderCandidate>, std::string>
removal_folder_candidates_at_root(std::filesystem::path const& root);

// Regular file there: true; nothing there: false; anything else fails.
std::expected<bool, std::string> path_exists_no_follow(std::filesystem::path const& path);

// "linux:<start>:<command digest>" of a running process, nullopt when there
// is no such process.
std::expected<std::optional<std::string>, std::string> detached_process_start_identity(std::uint32_t pid);

// The records an older desktop's detached removal left in its folder
// ("metadata.json", "monitor-identity.json", "executor-identity.json").
// This application only reads them; the Windows fields are parsed and
// checked, never used.
struct DetachedProcessIdentity {
    std::uint8_t schema { 0 };
    std::string generation;
    std::string owner_token;
    std::string mode;
    std::string plan_digest;
    std::string role; // "monitor", "executor" or "desktop"
    std::uint32_t pid { 0 };
    std::string start_identity;
};

struct DetachedWindowsPathIdentity {
    std::string path;
    std::string final_path;
    std::string file_id;
    std::string owner_sid;
    std::string dacl_sha256;
};

struct DetachedExecutableIdentity {
    std::string path;
    std::string final_path;
    std::string sha256;
    std::string file_id;
    std::uint32_t link_count { 0 };
    std::uint64_t length { 0 };
    std::uint64_t created_at { 0 };
    std::uint64_t modified_at { 0 };
    std::string owner_sid;
    std::string dacl_sha256;
    std::vector<DetachedWindowsPathIdentity> parent_chain;
    DetachedWindowsPathIdentity quarantine_parent;
};

struct DetachedUninstallMetadata {
    std::uint8_t schema { 0 };
    std::string generation;
    std::string owner_token;
    std::string mode;
    std::string plan_digest;
    std::uint64_t created_at_unix_ms { 0 };
    std::uint64_t deadline_unix_ms { 0 };
    DetachedProcessIdentity desktop_process;
    std::optional<DetachedExecutableIdentity> desktop_executable;
    std::string lease_runtime_root;
    std::string windows_job_name;
};

// The report readers of a removal. Both answer a report object whose boolean
// `mutation_admission_locked` says whether the removal still holds device
// changes.
struct RemovalServices {
    std::function<std::expected<common::Json, std::string>(ReportPaths const&)> controlled_uninstall_report;
    std::function<std::expected<common::Json, std::string>(std::filesystem::path const&)> uninstall_report;
};

// The services in use: the removal area installs its readers at start-up;
// until then a removal's report always says it still holds device changes.
RemovalServices removal_services();
void install_removal_services(RemovalServices services);

}
