/*
 * Carries a skill from the owner's pick into an orvik's catalog in separate phases linked by a
 * path and then a preview id. The pick grants the chosen source, and the preview works only on a
 * granted one and has the daemon read it. A lone manifest is first copied to a staging folder,
 * which outlives a successful preview and is recorded under its id. The confirm sends that id back
 * in two turns, while the discard drops the staged copy without calling the daemon.
 */
#include "features/skills/skill_import.h"
#include "features/skills/skill_catalog.h"
#include "features/skills/skill_staging.h"

#include "common/text.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"
#include "platform/dialogs.h"

#include <chrono>
#include <system_error>

namespace quillmere::features::skills {

namespace fs = std::filesystem;
using common::Json;

namespace {

// The preview is accepted only as "preview_ready" with a preview id.
std::expected<Json, std::string> classify_skill_import_preview(Json const& answer)
{
    // A missing `status` compares unequal, so it is refused like a wrong one.
    bool ready = answer.is_object() && common::string_at(answer, "status") == "preview_ready";
    if (ready)
        if (auto preview = answer.find("preview"); preview != answer.end() && preview->is_object())
            if (auto id = common::string_at(*preview, "preview_id"); id && !daemon_link::is_blank_unicode(*id))
                return answer;
    return std::unexpected(skill_failure_message(answer, kImportFailed));
}

// "included" is the only status that counts as success; for any other the daemon's own sentence is
// used if it has one.
std::expected<Json, std::string> classify_skill_import_committed(Json const& answer)
{
    if (answer.is_object() && common::string_at(answer, "status") == "included")
        return answer;
    return std::unexpected(skill_failure_message(answer, kImportFailed));
}

// Deletes the folder on scope exit while `folder` is set; resetting it hands the folder over. The
// removal takes an error_code so that a failed delete does not throw from the destructor.
struct RemoveOnFailure {
    std::optional<fs::path> folder;
    ~RemoveOnFailure()
    {
        if (folder) {
            std::error_code ignored;
            fs::remove_all(*folder, ignored);
        }
    }
};

}

Json skill_pick_dialog_options()
{
    Json filter = Json::object();
    filter["name"] = kManifestName;
    filter["extensions"] = Json::array({ "md" });
    Json options = Json::object();
    options["multiple"] = false;
    options["directory"] = false;
    options["title"] = kPickTitle;
    options["filters"] = Json::array({ filter });
    return options;
}

// Takes the channel by value because a future can be read only once.
std::expected<Json, std::string> skill_pick_wait(SkillPickChannel channel)
{
    std::optional<std::string> chosen;
    // get() throws future_error when the promise is dropped without an answer. That is reported as
    // unavailable, whereas an empty answer means the owner cancelled.
    try {
        chosen = channel.get();
    } catch (std::future_error const&) {
        return std::unexpected(kPickUnavailable);
    }
    Json cancelled = Json::object();
    cancelled["phase"] = "pick";
    cancelled["cancelled"] = true;
    if (!chosen)
        return cancelled;
    std::string path = *chosen;
    // The dialog's answer may be a file URI; one that has no local path is treated as a cancelled
    // pick.
    if (path.starts_with("file:")) {
        auto local = platform::path_from_file_uri(path);
        if (!local)
            return cancelled;
        path = *local;
    }
    // Cleaned before the grant, so the granted path and the path in the answer are the same text.
    // The page sends that text back for the preview.
    path = common::replace_invalid_utf8(path);
    grant_chosen_skill_source(path, false);
    Json answer = Json::object();
    answer["phase"] = "pick";
    answer["path"] = path;
    answer["is_directory"] = false;
    return answer;
}

// The path, the grant and the bot are all checked before anything is staged, so a refusal up to
// that point leaves no copy on disk.
std::expected<Json, std::string> skill_import_preview(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                      std::string const& path, SkillPickUnit unit,
                                                      std::optional<std::string> const& host)
{
    auto normalized = normalize_skill_import_path(path, unit);
    if (!normalized)
        return std::unexpected(normalized.error());
    auto folder = skill_source_folder(path, unit == SkillPickUnit::Folder);
    if (!folder)
        return std::unexpected(folder.error());
    auto source = open_granted_skill_source(fs::path(*folder));
    if (!source)
        return std::unexpected(source.error());
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());

    // Declared ahead of the staging so that every later early return, such as a failed daemon call
    // or a refused preview, removes the copy.
    RemoveOnFailure staged_copy;
    std::string daemon_path = *normalized;
    // For a lone manifest the daemon is given the staged skill folder in place of the path the
    // owner picked.
    if (unit == SkillPickUnit::ManifestOnly) {
        auto staged = stage_skill_manifest(skill_import_staging_root(), path);
        if (!staged)
            return std::unexpected(staged.error());
        staged_copy.folder = staged->preview_folder;
        daemon_path = common::replace_invalid_utf8(staged->skill_folder.string());
    }
    Json arguments = Json::object();
    arguments["path"] = daemon_path;
    // A blank host is left out of the call, just like an absent one.
    if (host) {
        auto trimmed = daemon_link::trim_unicode(*host);
        if (!trimmed.empty())
            arguments["host"] = std::string(trimmed);
    }
    auto record = daemon_link::registry_record_for_projection_bot(*bot);
    auto answer = daemon_link::daemon_tool_call(record, "skill_catalog_import_preview", arguments,
                                                std::chrono::seconds(12));
    if (!answer)
        return std::unexpected(answer.error());
    auto accepted = classify_skill_import_preview(*answer);
    if (!accepted)
        return std::unexpected(accepted.error());
    Json preview = accepted->contains("preview") ? (*accepted)["preview"] : Json(nullptr);
    // A missing `canonical_path` is refused like a different one. Staged copies skip this check
    // because the daemon read the staging folder, which is not the granted path.
    if (unit != SkillPickUnit::ManifestOnly) {
        // The daemon must have read exactly the folder the owner granted.
        auto read = common::string_at(preview, "canonical_path");
        if (!read || !same_path(fs::path(*read), source->canonical_path))
            return std::unexpected(kChooseAgain);
    }
    // The granted folder's descriptor stays open through the daemon call and the comparison above,
    // and is let go only now.
    source->dir_fd.reset();
    if (unit == SkillPickUnit::ManifestOnly) {
        // The id is known to be non-blank text, since classify_skill_import_preview checked it.
        // The folder is recorded before the guard is disarmed, so an exception while recording
        // still removes it.
        remember_staged_preview(preview["preview_id"].get<std::string>(), *staged_copy.folder);
        staged_copy.folder.reset();
    }
    Json out = Json::object();
    out["phase"] = "preview";
    out["orvik_id"] = bot->orvik_id;
    out["preview"] = preview;
    out["message"] = accepted->contains("message") ? (*accepted)["message"] : Json(nullptr);
    return out;
}

// The first call only obtains a pending confirmation id; the second answers it with "yes" and
// makes the import happen. An error in either turn ends the confirm at once.
std::expected<Json, std::string> skill_import_confirm(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                      std::string const& preview_id)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    auto record = daemon_link::registry_record_for_projection_bot(*bot);
    Json first_arguments = Json::object();
    first_arguments["preview_id"] = preview_id;
    auto first = daemon_link::daemon_tool_call(record, "skill_catalog_import_confirm", first_arguments,
                                               std::chrono::seconds(12));
    if (!first)
        return std::unexpected(first.error());
    auto first_checked = daemon_link::classify_template_response(*first);
    if (!first_checked)
        return std::unexpected(first_checked.error());
    auto pending = daemon_link::first_turn_pending_id("skill_catalog_import_confirm", *first_checked);
    // Without a pending id there is nothing to answer, so any other kind of reply ends here with
    // the daemon's message or the fallback.
    if (pending.kind != daemon_link::FirstTurnOutcome::Kind::Pending)
        return std::unexpected(skill_failure_message(*first_checked, kImportFailed));
    Json second_arguments = Json::object();
    second_arguments["pending_confirmation_id"] = pending.pending_id;
    second_arguments["user_response_text"] = "yes";
    auto second = daemon_link::daemon_tool_call(record, "confirm", second_arguments, std::chrono::seconds(15));
    if (!second)
        return std::unexpected(second.error());
    auto second_checked = daemon_link::classify_template_response(*second);
    if (!second_checked)
        return std::unexpected(second_checked.error());
    // A reply that passes the general check can still lack the "included" status, so the result is
    // checked once more before it is reported as confirmed.
    auto committed = classify_skill_import_committed(*second_checked);
    if (!committed)
        return std::unexpected(committed.error());
    Json out = Json::object();
    out["phase"] = "confirmed";
    out["orvik_id"] = bot->orvik_id;
    out["result"] = *committed;
    return out;
}

// `discarded` repeats what the staging code reports, and this phase has no error result of its
// own.
Json skill_import_discard(std::string const& preview_id)
{
    Json out = Json::object();
    out["phase"] = "discard";
    out["discarded"] = discard_staged_skill(skill_import_staging_root(), preview_id);
    return out;
}

}
