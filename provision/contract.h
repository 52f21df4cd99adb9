#pragma once
// The install layout contract: the one source of product paths, name
// patterns, installer evidence and install/uninstall fences, and the
// accessors that resolve its rows for one account on one platform. The
// accessors touch neither the file system nor the environment; callers pass
// the folders in.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::provision {

namespace fs = std::filesystem;

// The platform this program resolves every lookup for.
inline constexpr std::string_view kContractPlatform = "linux";

struct CopyContract {
    std::string remove_button, remove_heading, remove_body, erase_button, erase_heading, erase_body;
};

struct PathSpec {
    std::string id, platform, root, path, action, role;
    std::optional<std::string> producer_field, service_label, service_manager;
};

struct PathPatternSpec {
    std::string id, platform, root, directory, prefix, suffix, action, role;
};

struct RecoveryGuardSpec {
    std::string id, platform, root, path, authority, policy, role;
};

struct ExclusionGuardSpec {
    std::string id, platform, root, path, leaf, authority, policy, role;
};

struct BrandRename {
    std::string retired, current;
};

struct Contract {
    std::uint32_t schema_version { 0 };
    CopyContract copy;
    std::vector<PathSpec> paths;
    std::vector<PathPatternSpec> patterns;
    std::vector<RecoveryGuardSpec> recovery_guards;
    std::vector<ExclusionGuardSpec> exclusion_guards;
    std::vector<BrandRename> brand_history;
};

// Reads a contract text; the error is the fatal text ("valid uninstall
// contract JSON: ..." or "supported uninstall contract schema ...").
std::expected<Contract, std::string> parse_contract(std::string_view text);

// The embedded contract, parsed on first use and shared read-only. A stored
// text that does not read is a broken build: the process ends with the text.
Contract const& contract();

// The removal dialog texts as one JSON object text, keys in declared order.
std::string copy_contract_json(CopyContract const& copy);

struct Roots {
    std::optional<fs::path> home;
    fs::path temp { "/tmp" };
    std::optional<fs::path> local_app_data;
    // The account's data and configuration folders (XDG_DATA_HOME,
    // XDG_CONFIG_HOME); absent: their defaults inside the home folder.
    std::optional<fs::path> data_home {};
    std::optional<fs::path> config_home {};
};

// The folders of this account as its environment names them, for the callers
// of the accessors below (which read no environment themselves): HOME, the
// system temporary folder, and the data and configuration folders that
// XDG_DATA_HOME and XDG_CONFIG_HOME name when they hold an absolute path
// (otherwise their defaults inside the home folder, as the desktop reads them).
Roots account_roots();

struct ResolvedPath {
    std::string id;
    fs::path path;
    std::string action, role;
    std::optional<std::string> service_label, service_manager;
};

struct ResolvedPattern {
    std::string id;
    fs::path directory;
    std::string prefix, suffix, action, role;
};

struct ResolvedRecoveryGuard {
    std::string id;
    fs::path path;
    std::string authority, policy, role;
};

struct ResolvedExclusionGuard {
    std::string id;
    fs::path folder;
    std::string leaf, authority, policy, role;
};

struct LockLayout {
    ResolvedExclusionGuard shared;
    ResolvedExclusionGuard account;
};

std::optional<fs::path> resolve_root(std::string_view root, std::string_view platform, Roots const& roots,
                                     std::string_view declared);
fs::path join_declared_os(fs::path const& base, std::string_view platform, std::string_view declared);
std::optional<std::string> as_retired_brand_path(std::string_view declared);

std::vector<ResolvedPath> resolved_paths(std::string_view platform, Roots const& roots);
std::optional<fs::path> path_by_id(std::string_view id, std::string_view platform, Roots const& roots);
std::optional<fs::path> path_by_role(std::string_view role, std::string_view platform, Roots const& roots);
std::vector<ResolvedPattern> resolved_patterns(std::string_view platform, Roots const& roots);
std::optional<std::string> pattern_file_name(std::string_view pattern_id, std::string_view middle);
std::optional<fs::path> pattern_path(std::string_view pattern_id, std::string_view middle, std::string_view platform,
                                     Roots const& roots);
std::vector<ResolvedRecoveryGuard> resolved_recovery_guards(std::string_view platform);
std::optional<ResolvedExclusionGuard> resolved_exclusion_guard_for_role(std::string_view platform, std::string_view role,
                                                                       std::uint32_t uid);
std::expected<LockLayout, std::string> lock_layout(std::uint32_t uid);
fs::path cli_removal_report_directory_at(fs::path const& base);

// A file name from a pattern the embedded contract must hold; its absence is
// a broken build and ends the process with the contract's fatal text.
std::string required_pattern_file_name(std::string_view pattern_id, std::string_view middle);
// A role the shipped contract always holds for the given folders: its
// absence is a broken build, and the process ends with `missing`.
fs::path required_path_by_role(std::string_view role, Roots const& roots, std::string const& missing);

}
