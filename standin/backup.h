#pragma once
// The stand-in's backups. A backup file is the stand-in's own JSON document
// {format "standin-backup", orvik_id, display_name, canonical_id, created_at,
// password_sha256, contacts_count, messages_count, journal_entries,
// include_journal}; nothing real is encrypted. The password rule is 12
// characters at least.
//
// Tools on the running orvik (two turns; the confirm carries the password
// again and must match):
// - backup_export {password, dest_dir?, include_journal}: the first turn
//   answers {state "awaiting_user_confirmation", pending_confirmation_id
//   "bk-…"}; the confirm writes "<orvik>-<n>.quillmere-backup" into dest_dir
//   (else the data folder's "backups") and answers {status "exported", path,
//   coverage}.
// - backup_restore {file_path, password}: the confirm answers {status
//   "restored", journal {included, restored, already_here, conflicts, …}}.
// Refusals are JSON-RPC errors whose data holds error_code and, as they
// apply, field, minimum_characters and megabytes_short. A data folder's
// "backup-fault.json" {"error_code", "field"?, "minimum_characters"?,
// "megabytes_short"?, "message"?} makes every backup tool refuse so.
//
// Command line `backup policy|preview|restore-new … --json`: the preview
// and restore-new read the password from standard input (--password-stdin)
// and fail with exit 1 and {"message"} on standard error. restore-new adds
// an archived orvik to orviks.json and answers {status "restored", receipt}.

#include "common/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::standin {

struct BackupToolAnswer {
    common::Json value; // the payload, or the JSON-RPC error object
    bool rpc_error { false };
};

// The answer of a backup tool, or of the confirm of a backup's pending id;
// nullopt for any other call.
std::optional<BackupToolAnswer> backup_tool(std::filesystem::path const& data_dir, std::string const& orvik,
                                            std::string const& tool, common::Json const& arguments);

// `args` after the leading "backup"; `input` is the run's standard input.
int run_backup_command(std::vector<std::string> const& args, std::string const& input);

}
