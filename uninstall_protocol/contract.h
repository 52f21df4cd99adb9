#pragma once
// The removal bundle's layout, the account's runtime root, and the small
// pieces every step of the removal protocol shares: the removal mode, random
// hex, the millisecond clock and the one error text.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace quillmere::uninstall_protocol {

namespace fs = std::filesystem;

template <class T>
using Result = std::expected<T, std::string>;

inline constexpr std::string_view kContractError
    = "Quillmere couldn't verify the saved removal contract. Repair or update Quillmere, then try again.";
inline constexpr std::string_view kNoHomeError
    = "Quillmere couldn't find a home folder for this account, so it made no changes. Sign in as the account that "
      "installed Quillmere, then try again.";
inline constexpr std::string_view kLookupError
    = "Quillmere couldn't look up your account's home folder just now, so it made no changes. Try again in a moment. "
      "If this keeps happening, restart this device.";

inline constexpr std::string_view kProtocolName = "quillmere-controlled-uninstall-worker";
inline constexpr std::string_view kRuntimeRootName = ".quillmere-desktop-runtime";
inline constexpr std::string_view kBundlePrefix = "quillmere-desktop-removal-";
inline constexpr std::string_view kWorkerCopyPrefix = "quillmere-agentd-controlled-";
inline constexpr std::string_view kRunCopyPrefix = "quillmere-agentd-controlled-worker-";
inline constexpr std::string_view kRecoveryCopyPrefix = "quillmere-agentd-controlled-recovery-";

std::string contract_error();
inline std::unexpected<std::string> contract_failure() { return std::unexpected(contract_error()); }

// The removal mode, written "remove" or "erase".
struct Mode {
    enum Value { Remove, Erase };
    Value value { Remove };

    static Result<Mode> parse(std::string_view text); // exact, case-sensitive
    std::string_view name() const { return value == Remove ? "remove" : "erase"; }
    bool operator==(Mode const&) const = default;
};

// Paths compared as sequences of components: repeated separators, a
// trailing separator and inner "." make no difference; nothing is looked up.
bool same_path(fs::path const& a, fs::path const& b);

// True when `text` is exactly `length` ASCII hex digits of either case.
bool is_hex(std::string_view text, std::size_t length);
// Not empty once Unicode white space is trimmed from both ends.
bool not_blank(std::string_view text);
std::string_view trim_unicode_space(std::string_view text);

struct ReportPaths {
    fs::path runtime_root;
    fs::path directory;
    fs::path request;
    fs::path lease;
    fs::path lease_final;
    fs::path journal;
    fs::path terminal_pending;
    fs::path terminal_ready;
    fs::path cleanup_receipt;
    fs::path result;
    fs::path cancel;
    fs::path worker_started;
    fs::path update_lock;
    fs::path worker_lock;

    static Result<ReportPaths> for_generation(fs::path const& runtime_root, std::string_view generation);
    static Result<ReportPaths> from_result(fs::path const& report_path);
};

// The account database's record for `uid`: home folder and primary group.
// For the effective user the home folder comes through the account-home
// seam, so tests never reach the real one.
Result<std::pair<fs::path, gid_t>> account_home_and_gid(uid_t uid);

// <home>/.quillmere-desktop-runtime, neither checked nor resolved.
Result<fs::path> canonical_runtime_root_path();
// The same, checked private and fully resolved; never created here.
Result<fs::path> canonical_runtime_root();

// A directory (not a symbolic link to one), owned by the effective user,
// with no permission bit for group or others.
Result<void> validate_private_directory(fs::path const& path);
Result<void> validate_canonical_report_paths(ReportPaths const& paths);

// `byte_count` (1..64) random bytes as lower-case hex.
Result<std::string> secure_random_hex(std::size_t byte_count);

// Wall-clock milliseconds since 1970.
Result<std::uint64_t> unix_time_ms();

}
