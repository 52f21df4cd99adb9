/*
 * Answers the feedback commands through the gateway's runners and the backup commands through
 * `run_backup`, which takes the admission, runs the work in place and turns a refusal, a failure
 * or an exception into one error type. Bodies with a password read their other arguments first,
 * then call `take_password`, which removes it from the arguments; from there the secret travels
 * inside a shared request or command run. A badly typed argument is answered as plain text through
 * `fail`, before any admission is asked for.
 */
#include "app/command_bodies.h"
#include "features/transfers/backup.h"
#include "features/transfers/feedback.h"
#include "daemon_link/projection_state.h"
#include "gateway/diagnostics.h"
#include "gateway/lock_context.h"
#include "gateway/runners.h"

#include <array>
#include <exception>
#include <functional>

// The bodies of the official feedback line and of backups. Every backup
// body runs its daemon work on the blocking pool, the export, restore and
// policy included: each may wait on a daemon for a minute or more, and the
// window must stay responsive meanwhile.

namespace quillmere::app {

namespace {

using common::Json;
using gateway::CommandArgs;
using gateway::RunnerKind;
namespace transfers = features::transfers;
using transfers::BackupResult;
using transfers::BackupSurfaceError;

// ---- the feedback line ----

std::expected<transfers::FeedbackIds, std::string> feedback_ids(CommandArgs const& read)
{
    // Two layers are at work: a wrongly typed id is a failure, a missing one is an empty optional
    // and passes. The receipt is read first, so its failure is the one told when both are wrong.
    auto receipt = read.optional_text("receiptId");
    if (!receipt)
        return std::unexpected(receipt.error());
    auto operation = read.optional_text("clientOperationId");
    if (!operation)
        return std::unexpected(operation.error());
    return transfers::FeedbackIds { std::move(*receipt), std::move(*operation) };
}

// The text may be missing: that is not refused here but handed on as an empty optional.
void feedback_send(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    auto words = read.optional_text("text");
    if (!words)
        return fail(reply, words.error());
    auto ids = feedback_ids(read);
    if (!ids)
        return fail(reply, ids.error());
    // `live` points into the inputs and must outlive the work; the decoded values are moved in and
    // belong to it.
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), words = std::move(*words), ids = std::move(*ids)] {
            return transfers::desktop_feedback_send_blocking(*live, orvik_id, words, ids);
        },
        std::move(reply));
}

// Reads the same two ids as the send, through the same helper, but changes nothing and so takes no
// admission.
void feedback_status(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    auto ids = feedback_ids(read);
    if (!ids)
        return fail(reply, ids.error());
    gateway::desktop_blocking(
        entry.label,
        [live = &inputs.projection, orvik_id = std::move(*orvik_id), ids = std::move(*ids)] {
            return transfers::desktop_feedback_status_blocking(*live, orvik_id, ids);
        },
        std::move(reply));
}

// Uses the acquiring runner where the send uses the plain mutation one, so its work reports
// failures as a RuntimeSurfaceError and not as a text.
void feedback_contact_add(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                          platform::Reply reply)
{
    auto orvik_id = CommandArgs(entry.name, args).text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    gateway::desktop_acquiring_mutation_blocking(
        entry.name, entry.label,
        [live = &inputs.projection, orvik_id = std::move(*orvik_id)] {
            return transfers::desktop_feedback_contact_add_blocking(*live, orvik_id);
        },
        std::move(reply));
}

// ---- backups ----

// How a backup work that died is told: by the worker-stopped text, or, for
// the daemon runs that read a backup file, by one owner sentence after the
// technical text went to the diagnostics log.
enum class BackupDeath { WorkerStopped, CouldNotFinish };

// Sends a failure as the error's own JSON, where `fail` sends a bare text. The page can thus get
// either form from one command: the text for an unreadable argument, the JSON for what goes wrong
// later.
void answer_backup(platform::Reply& reply, BackupResult result)
{
    if (result)
        reply(std::move(*result));
    else
        reply(std::unexpected(result.error().to_json()));
}

// The gate of `kind`, then the work on this blocking-pool thread with the
// admission held until the answer is built. Every failure, a refused gate
// included, is a BackupSurfaceError.
void run_backup(CommandEntry const& entry, RunnerKind kind, BackupDeath death,
                std::move_only_function<BackupResult()> work, platform::Reply reply)
{
    // Three outcomes are possible: refused, granted with a guard to hold, or granted without one
    // for a kind that needs no admission.
    auto gate = gateway::runner_gate(kind, entry.name);
    if (!gate) {
        // A refusal can be a text or structured JSON. A text is taken as it is, since dumping it
        // would put quotes around it; anything else is dumped so that the error still carries
        // words.
        auto refusal = gate.error().is_string() ? gate.error().get<std::string>() : common::dump_json(gate.error());
        return answer_backup(reply, std::unexpected(BackupSurfaceError::plain(std::move(refusal))));
    }
    BackupResult result;
    {
        // The thread is marked as admitted only while a guard is really held. The block ends the
        // mark before the guard is released below, so the thread never counts as admitted without
        // its admission.
        std::optional<gateway::ThreadLockScope> scope;
        if (gate->has_value())
            scope.emplace(gateway::ThreadLockRole::Admitted);
        // Stays empty when the work returns, even with a failure of its own; only an exception
        // fills it. That keeps the work's own errors from being overwritten further down.
        std::string stopped;
        // An exception that got past this point would skip the answer at the end, so both handlers
        // turn it into a text.
        try {
            result = work();
        } catch (std::exception const& error) {
            stopped = std::string(entry.label) + " worker stopped: task panicked with message \"" + error.what() + "\"";
        } catch (...) {
            stopped = std::string(entry.label) + " worker stopped: task panicked";
        }
        if (!stopped.empty()) {
            if (death == BackupDeath::CouldNotFinish) {
                // The log line must come first, because the next statement overwrites the same
                // string with the sentence for the owner.
                gateway::diagnostic_trace("backup", stopped);
                stopped = "Quillmere could not finish reading that backup. Please try again.";
            }
            result = std::unexpected(BackupSurfaceError::plain(std::move(stopped)));
        }
    }
    // Released before the answer goes out, so a page that sends its next change on receiving it
    // does not meet this command's admission.
    gate->reset();
    answer_backup(reply, std::move(result));
}

// The password as a wiping secret; the decoded copy in the arguments is
// overwritten at once, so only the secret holds it from here on.
std::expected<common::Secret, std::string> take_password(CommandEntry const& entry, Json& args)
{
    auto password = CommandArgs(entry.name, args).text("password");
    if (!password)
        return std::unexpected(password.error());
    common::Secret secret { std::string(*password) };
    common::wipe_memory(password->data(), password->capacity());
    // A reference, not a copy, so the wipe reaches the buffer inside the arguments themselves. The
    // value is known to be a string because the read above succeeded.
    auto& original = args["password"].get_ref<std::string&>();
    common::wipe_memory(original.data(), original.capacity());
    // The field stays in the arguments as an empty text, so the password can be taken only once
    // per call.
    original.clear();
    return secret;
}

void backup_export(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    auto dest_dir = read.optional_text("destDir");
    if (!dest_dir)
        return fail(reply, dest_dir.error());
    // A missing `includeJournal` counts as false when the request is built; a missing `destDir` is
    // passed on as an empty optional.
    auto journal = read.optional_boolean("includeJournal");
    if (!journal)
        return fail(reply, journal.error());
    auto password = take_password(entry, args);
    if (!password)
        return fail(reply, password.error());
    // The request sits behind a shared pointer, so moving the work about moves only a pointer
    // while the password stays in one place until the last owner lets go.
    auto request = std::make_shared<transfers::BackupExportRequest>(transfers::BackupExportRequest {
        std::move(*orvik_id), std::move(*password), std::move(*dest_dir), journal->value_or(false) });
    run_backup(entry, RunnerKind::Mutation, BackupDeath::WorkerStopped,
               [request] { return transfers::desktop_backup_export_blocking(*request); }, std::move(reply));
}

// Needs an `orvikId`, which `backup_restore_new` leaves optional. A work that dies is told by the
// worker-stopped text, not by the owner sentence used there.
void backup_restore(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto orvik_id = read.text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    auto file_path = read.text("filePath");
    if (!file_path)
        return fail(reply, file_path.error());
    auto password = take_password(entry, args);
    if (!password)
        return fail(reply, password.error());
    auto request = std::make_shared<transfers::BackupRestoreRequest>(transfers::BackupRestoreRequest {
        std::move(*orvik_id), std::move(*password), std::move(*file_path) });
    run_backup(entry, RunnerKind::Mutation, BackupDeath::WorkerStopped,
               [request] { return transfers::desktop_backup_restore_blocking(*request); }, std::move(reply));
}

// Has no arguments and takes no admission, but still goes through `run_backup` so that its
// failures have the same form as those of the other backups.
void backup_policy(CommandHandlerInputs const&, CommandEntry const& entry, Json, platform::Reply reply)
{
    run_backup(entry, RunnerKind::Blocking, BackupDeath::WorkerStopped,
               [] { return transfers::desktop_backup_policy_blocking(); }, std::move(reply));
}

void backup_preview(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto file_path = CommandArgs(entry.name, args).text("filePath");
    if (!file_path)
        return fail(reply, file_path.error());
    auto password = take_password(entry, args);
    if (!password)
        return fail(reply, password.error());
    // The run is prepared before `run_backup`, so arguments it refuses are answered without
    // starting the work. The refusal is already a backup error and therefore goes through
    // `answer_backup`, not `fail`.
    auto run = transfers::backup_preview_args(*file_path, *password);
    if (!run)
        return answer_backup(reply, std::unexpected(run.error()));
    auto shared = std::make_shared<transfers::BackupCliRun>(std::move(*run));
    run_backup(entry, RunnerKind::Blocking, BackupDeath::CouldNotFinish,
               [shared] {
                   return transfers::run_backup_cli_blocking(*shared, transfers::kBackupPreviewLabel, transfers::kBackupPreviewLimit);
               },
               std::move(reply));
}

void backup_restore_new(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto file_path = read.text("filePath");
    if (!file_path)
        return fail(reply, file_path.error());
    auto orvik_id = read.optional_text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    auto display_name = read.optional_text("displayName");
    if (!display_name)
        return fail(reply, display_name.error());
    auto password = take_password(entry, args);
    if (!password)
        return fail(reply, password.error());
    // The admission decides before the arguments are tested.
    auto request = std::make_shared<std::tuple<std::string, common::Secret, std::optional<std::string>,
                                               std::optional<std::string>>>(
        std::move(*file_path), std::move(*password), std::move(*orvik_id), std::move(*display_name));
    // The run is prepared inside the work, so a refused admission is told first even when the
    // arguments are bad too. The preview can test earlier because it needs no admission.
    run_backup(entry, RunnerKind::Mutation, BackupDeath::CouldNotFinish,
               [request]() -> BackupResult {
                   // The names bind by position to the tuple built above: file, password, orvik
                   // id, display name. The last two have the same type, so swapping them would
                   // still compile.
                   auto const& [file, secret, orvik, name] = *request;
                   auto run = transfers::backup_restore_new_args(file, secret, orvik, name);
                   if (!run)
                       return std::unexpected(run.error());
                   return transfers::run_backup_cli_blocking(*run, transfers::kBackupRestoreNewLabel,
                                                    transfers::kBackupRestoreNewLimit);
               },
               std::move(reply));
}

// The size is written out, so it must change together with the rows.
constexpr std::array<BuiltBody, 8> kBackup = { {
    { "desktop_backup_export", backup_export },
    { "desktop_backup_policy", backup_policy },
    { "desktop_backup_preview", backup_preview },
    { "desktop_backup_restore", backup_restore },
    { "desktop_backup_restore_new", backup_restore_new },
    { "desktop_feedback_contact_add", feedback_contact_add },
    { "desktop_feedback_send", feedback_send },
    { "desktop_feedback_status", feedback_status },
} };

}

std::span<BuiltBody const> backup_bodies()
{
    // The span owns nothing; it stays valid because the table is a constant that lives as long as
    // the program.
    return kBackup;
}

}
