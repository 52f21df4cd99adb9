/*
 * Runs backup work along two routes and turns failures into BackupSurfaceError values. Export and
 * restore into an existing orvik build JSON arguments and go through run_two_turn, which calls the
 * daemon once and, if it asks for confirmation, a second time. Preview, restore as new and the
 * policy build a BackupCliRun that run_backup_cli_blocking hands to the daemon executable. On both
 * routes, a plain copy of the password made for a call is overwritten right after that call,
 * before its outcome is looked at, so the failure paths are covered too.
 */
#include "features/transfers/backup.h"
#include "daemon_link/tool_call.h"
#include "daemon_link/transport.h"
#include "runtime/agentd_runner.h"
#include "common/text.h"


namespace quillmere::features::transfers {

namespace {

constexpr char kEnterPassword[] = "Enter the backup password.";
constexpr char kChooseFile[] = "Choose a backup file.";
constexpr char kPolicyUnusable[] = "Password requirements could not be checked. Try again.";

// Accepts integers of zero or more in either of the library's integer forms, since a value built
// from a signed C++ integer is not stored as unsigned. 12 gives 12; -1, 12.0 and "12" give none.
std::optional<std::uint64_t> whole_number(Json const& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// Both checks come before the look-up because indexing a const object needs the key to be present.
std::optional<std::uint64_t> whole_number_at(Json const& object, char const* key)
{
    if (!object.is_object() || !object.contains(key))
        return std::nullopt;
    return whole_number(object[key]);
}

// Overwrites the bytes of a text member before the document goes away.
void wipe_text_member(Json& object, char const* key)
{
    // A missing or non-text member is left alone, because get_ref on another type would throw.
    if (!object.is_object() || !object.contains(key) || !object[key].is_string())
        return;
    auto& text = object[key].get_ref<std::string&>();
    // Overwritten before clear(), which resets the length but leaves the bytes in memory. The
    // capacity is used so that the unused tail is covered as well.
    common::wipe_memory(text.data(), text.capacity());
    text.clear();
}

void wipe_text(std::string& text)
{
    common::wipe_memory(text.data(), text.capacity());
    text.clear();
}

BackupSurfaceError empty_password() { return BackupSurfaceError::typed(kEnterPassword, "backup_password_empty", "password"); }
BackupSurfaceError no_backup_file() { return BackupSurfaceError::typed(kChooseFile, "backup_file_not_readable", "backup_file"); }

// One backup tool's name with the sentence sent as `user_response_text` when that tool asks for
// confirmation.
struct TwoTurn {
    char const* tool;
    char const* consent; // the owner's press, as the daemon's confirmation asks it
};

// Both turns of one backup tool, with the password in each request body
// and nowhere else.
BackupResult run_two_turn(std::string const& page_orvik_id, TwoTurn turn, Json first_arguments,
                          common::Secret const& password)
{
    // The record is looked up and an archived orvik refused before a request body with the
    // password is built.
    auto record = daemon_link::record_for_orvik(page_orvik_id);
    if (!record)
        return std::unexpected(BackupSurfaceError::plain(record.error()));
    auto trimmed_id = std::string(common::trim(page_orvik_id));
    if (record->is_archived())
        return std::unexpected(BackupSurfaceError::plain("ORvik " + trimmed_id + " is archived."));

    auto first = daemon_backup_tool_call(*record, turn.tool, first_arguments, kBackupFirstTurnLimit);
    // `first_arguments` is this function's own copy, so wiping it does not touch the caller's,
    // which the caller wipes itself.
    wipe_text_member(first_arguments, "password");
    if (!first)
        return std::unexpected(first.error());

    // A copy, so that an answer without a text `pending_confirmation_id` serves as both
    // `first_turn` and `result`; a confirmed call replaces it below.
    Json result = *first;
    if (first->is_object() && first->contains("pending_confirmation_id") && (*first)["pending_confirmation_id"].is_string()) {
        Json confirm = Json::object();
        confirm["pending_confirmation_id"] = (*first)["pending_confirmation_id"];
        confirm["user_response_text"] = turn.consent;
        // The password is sent again with the confirmation, taken from the secret because the
        // first arguments are already wiped.
        confirm["password"] = std::string(password.expose());
        auto second = daemon_backup_tool_call(*record, "confirm", confirm, kBackupConfirmLimit);
        wipe_text_member(confirm, "password");
        if (!second)
            return std::unexpected(second.error());
        result = std::move(*second);
    }
    Json answer = Json::object();
    answer["orvik_id"] = page_orvik_id;
    // Moving hands over the string itself, so redaction wipes the one held here rather than a copy
    // of it.
    answer["first_turn"] = redact_password_fields(std::move(*first));
    answer["result"] = redact_password_fields(std::move(result));
    return answer;
}

}

BackupSurfaceError BackupSurfaceError::plain(std::string message)
{
    BackupSurfaceError error;
    error.message = std::move(message);
    return error;
}

BackupSurfaceError BackupSurfaceError::typed(std::string message, std::string error_code,
                                             std::optional<std::string> field)
{
    BackupSurfaceError error;
    error.message = std::move(message);
    error.error_code = std::move(error_code);
    error.field = std::move(field);
    return error;
}

// Unset members are left out rather than written as null, so a plain error becomes an object with
// `message` alone.
Json BackupSurfaceError::to_json() const
{
    Json out = Json::object();
    out["message"] = message;
    if (error_code)
        out["error_code"] = *error_code;
    if (field)
        out["field"] = *field;
    if (minimum_characters)
        out["minimum_characters"] = *minimum_characters;
    if (megabytes_short)
        out["megabytes_short"] = *megabytes_short;
    return out;
}

Json redact_password_fields(Json value)
{
    if (value.is_object() && value.contains("password")) {
        // Wiped before the erase, which would free the text without overwriting it. A password of
        // another type is just erased.
        wipe_text_member(value, "password");
        value.erase("password");
    }
    return value;
}

BackupResult daemon_backup_tool_call(daemon_link::RegistryRecord const& record, std::string_view tool,
                                     Json const& arguments, std::chrono::milliseconds limit)
{
    auto body = daemon_link::daemon_tool_call_body(tool, arguments);
    auto answer = daemon_link::request_json(record, "POST", "/api/v1/mcp/rpc", body, limit);
    // The serialized body holds the password too, so it is wiped as soon as the request returns.
    wipe_text(body);
    if (!answer)
        return std::unexpected(BackupSurfaceError::plain(answer.error()));
    // Two kinds of failure are kept apart: a request that failed gives a plain message above,
    // while a tool's refusal may add a code, a field and numbers from its `data`.
    auto payload = daemon_link::daemon_tool_payload(*answer, tool);
    if (payload)
        return std::move(*payload);
    auto const& failure = payload.error();
    auto error = BackupSurfaceError::plain(failure.typed_message);
    if (failure.data && failure.data->is_object()) {
        auto const& data = *failure.data;
        error.error_code = common::string_at(data, "error_code");
        error.field = common::string_at(data, "field");
        error.minimum_characters = whole_number_at(data, "minimum_characters");
        error.megabytes_short = whole_number_at(data, "megabytes_short");
    }
    return std::unexpected(std::move(error));
}

BackupResult desktop_backup_export_blocking(BackupExportRequest const& request)
{
    if (common::trim(request.orvik_id).empty())
        return std::unexpected(BackupSurfaceError::plain("Choose an ORvik before creating a backup."));
    if (request.password.empty())
        return std::unexpected(empty_password());
    Json arguments = Json::object();
    arguments["password"] = std::string(request.password.expose());
    // A blank folder is left out of the arguments, so the daemon sees no `dest_dir` rather than an
    // empty one.
    if (request.dest_dir && !common::trim(*request.dest_dir).empty())
        arguments["dest_dir"] = std::string(common::trim(*request.dest_dir));
    arguments["include_journal"] = request.include_journal;
    auto result = run_two_turn(request.orvik_id, { "backup_export", "yes, export backup" }, arguments, request.password);
    // run_two_turn received a copy of the arguments, so this one still holds the password.
    wipe_text_member(arguments, "password");
    return result;
}

BackupResult desktop_backup_restore_blocking(BackupRestoreRequest const& request)
{
    // Checked in the order orvik, file, password; the first one missing decides the error, and the
    // daemon is not contacted.
    if (common::trim(request.orvik_id).empty())
        return std::unexpected(BackupSurfaceError::plain("Choose the destination ORvik before restoring."));
    auto file = common::trim(request.file_path);
    if (file.empty())
        return std::unexpected(no_backup_file());
    if (request.password.empty())
        return std::unexpected(empty_password());
    Json arguments = Json::object();
    arguments["file_path"] = std::string(file);
    arguments["password"] = std::string(request.password.expose());
    auto result = run_two_turn(request.orvik_id, { "backup_restore", "yes, restore backup" }, arguments, request.password);
    wipe_text_member(arguments, "password");
    return result;
}

std::expected<BackupCliRun, BackupSurfaceError> backup_preview_args(std::string_view file_path,
                                                                    common::Secret const& password)
{
    auto file = common::trim(file_path);
    if (file.empty())
        return std::unexpected(no_backup_file());
    if (password.empty())
        return std::unexpected(empty_password());
    BackupCliRun run;
    // backup_restore_new_args builds on this layout: the subcommand is at index 1 and `--json`
    // comes last.
    run.args = { "backup", "preview", "--file", std::string(file), "--password-stdin", "--json" };
    run.input.emplace(std::string(password.expose()));
    return run;
}

std::expected<BackupCliRun, BackupSurfaceError> backup_restore_new_args(std::string_view file_path,
                                                                        common::Secret const& password,
                                                                        std::optional<std::string> const& orvik_id,
                                                                        std::optional<std::string> const& display_name)
{
    auto run = backup_preview_args(file_path, password);
    if (!run)
        return run;
    run->args[1] = "restore-new";
    // The optional words are gathered in `extra` and inserted in one go, because growing `args`
    // piece by piece could invalidate this iterator. With orvik "o1" the end changes from
    // `--password-stdin --json` to `--password-stdin --orvik o1 --json`.
    auto json_flag = run->args.end() - 1;
    std::vector<std::string> extra;
    if (orvik_id && !common::trim(*orvik_id).empty())
        extra.insert(extra.end(), { "--orvik", std::string(common::trim(*orvik_id)) });
    if (display_name && !common::trim(*display_name).empty())
        extra.insert(extra.end(), { "--display-name", std::string(common::trim(*display_name)) });
    run->args.insert(json_flag, extra.begin(), extra.end());
    return run;
}

BackupResult run_backup_cli_blocking(BackupCliRun const& run, std::string_view label, std::chrono::milliseconds limit)
{
    // The runner takes plain text, so the secret is exposed into a local copy; the one inside
    // `run` is unchanged.
    std::optional<std::string> input;
    if (run.input)
        input.emplace(run.input->expose());
    runtime::AgentdRunLimits limits;
    limits.timeout = limit;
    auto answer = runtime::run_agentd_json(run.args, input, label, limits);
    if (input)
        wipe_text(*input);
    if (!answer)
        return std::unexpected(BackupSurfaceError::plain(std::move(answer.error())));
    return std::move(*answer);
}

BackupResult desktop_backup_policy_blocking(std::chrono::milliseconds limit)
{
    auto policy = run_backup_cli_blocking(BackupCliRun { { "backup", "policy", "--json" }, std::nullopt }, kBackupPolicyLabel, limit);
    if (!policy)
        return policy;
    // Points into `policy`, so it is good only while that document is alive and unchanged.
    auto const* rule = policy->is_object() && policy->contains("password") ? &(*policy)["password"] : nullptr;
    auto minimum = rule ? whole_number_at(*rule, "minimum_characters") : std::nullopt;
    auto strength = rule ? whole_number_at(*rule, "minimum_strength_score") : std::nullopt;
    // A minimum length of 0 is refused, but a strength score of 0 is allowed.
    // {"minimum_characters":12,"minimum_strength_score":0} passes; a missing, negative or
    // fractional number in either place does not.
    if (!rule || !rule->is_object() || !minimum || *minimum == 0 || !strength)
        return std::unexpected(BackupSurfaceError::plain(kPolicyUnusable));
    return policy;
}

}
