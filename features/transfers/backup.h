#pragma once
// Backups of an orvik: one encrypted file made and read by the orvik's own
// daemon. The desktop never opens a backup itself. Export and restore into
// an existing orvik go to the running daemon as two-turn tools, the owner's
// press standing for the consent; the password policy, a preview and a
// restore as a new orvik are one-shot runs of the daemon executable with the
// password on its standard input. Every failure is a BackupSurfaceError.
//
// The password is held as a wiping secret from decoding to its last write,
// reaches the daemon only inside a request body on the orvik's local socket
// or on standard input, and is part of no argument list, failure text, label
// or diagnostics line; a daemon answer's top-level `password` is removed
// before it goes back to the page.
//
// All functions here block; callers run them on the blocking pool.

#include "common/json.h"
#include "common/secret.h"
#include "daemon_link/registry.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::features::transfers {

using common::Json;

struct BackupSurfaceError {
    std::string message;
    std::optional<std::string> error_code;
    std::optional<std::string> field;
    std::optional<std::uint64_t> minimum_characters;
    std::optional<std::uint64_t> megabytes_short;

    static BackupSurfaceError plain(std::string message);
    static BackupSurfaceError typed(std::string message, std::string error_code,
                                    std::optional<std::string> field = std::nullopt);
    // `message` always, then each present member in field order.
    Json to_json() const;
};

using BackupResult = std::expected<Json, BackupSurfaceError>;

inline constexpr std::chrono::seconds kBackupFirstTurnLimit { 20 };
inline constexpr std::chrono::seconds kBackupConfirmLimit { 60 };
// The daemon runs are bounded so a stuck one ends, yet long enough that a
// large copy finishes instead of being cut into a partial one.
inline constexpr std::chrono::milliseconds kBackupPolicyLimit = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds kBackupPreviewLimit = std::chrono::minutes(15);
inline constexpr std::chrono::milliseconds kBackupRestoreNewLimit = std::chrono::hours(4);

inline constexpr std::string_view kBackupPolicyLabel = "read backup policy";
inline constexpr std::string_view kBackupPreviewLabel = "preview backup";
inline constexpr std::string_view kBackupRestoreNewLabel = "restore backup as a new teammate";

// The answer without its top-level `password` member; anything else as it came.
Json redact_password_fields(Json value);

// One tool call to the orvik's daemon (never starting a resting one); a
// refusal keeps the daemon's error code, field and numbers.
BackupResult daemon_backup_tool_call(daemon_link::RegistryRecord const& record, std::string_view tool,
                                     Json const& arguments, std::chrono::milliseconds limit);

struct BackupExportRequest {
    std::string orvik_id;
    common::Secret password;
    std::optional<std::string> dest_dir;
    bool include_journal { false };
};

struct BackupRestoreRequest {
    std::string orvik_id;
    common::Secret password;
    std::string file_path;
};

// {orvik_id, first_turn, result}, both daemon answers redacted.
BackupResult desktop_backup_export_blocking(BackupExportRequest const& request);
BackupResult desktop_backup_restore_blocking(BackupRestoreRequest const& request);

// One run of the daemon's `backup` command line: its arguments and what
// goes to its standard input.
struct BackupCliRun {
    std::vector<std::string> args;
    std::optional<common::Secret> input;
};

std::expected<BackupCliRun, BackupSurfaceError> backup_preview_args(std::string_view file_path,
                                                                    common::Secret const& password);
std::expected<BackupCliRun, BackupSurfaceError> backup_restore_new_args(std::string_view file_path,
                                                                        common::Secret const& password,
                                                                        std::optional<std::string> const& orvik_id,
                                                                        std::optional<std::string> const& display_name);

// The owner's sentence for a preview or restore as a new orvik whose work on
// the blocking pool died before it answered.
inline constexpr char kBackupCouldNotFinish[] = "Quillmere could not finish reading that backup. Please try again.";

// The run's JSON answer, or the runner's failure text as a plain error (a
// daemon killed by a signal included). Past `limit` the run is stopped and
// answers the runner's time-out text: an owner's window never waits for ever
// on a stuck daemon. Callers run it on the blocking pool.
BackupResult run_backup_cli_blocking(BackupCliRun const& run, std::string_view label, std::chrono::milliseconds limit);

// The policy document, refused unless its password rule is usable.
BackupResult desktop_backup_policy_blocking(std::chrono::milliseconds limit = kBackupPolicyLimit);

}
