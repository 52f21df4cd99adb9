/*
 * Reads and saves a skill's text through tool calls to the orvik's daemon. Both entry points first
 * look the orvik up in the live projection, so a failed lookup ends the request before its other
 * arguments are judged. A read is a single call. A save takes two in a fixed order: the write call
 * has to yield a pending id, the confirm call hands that id back, and only the confirm call's
 * answer decides the phase.
 */
#include "features/roster/skill_content.h"

#include "daemon_link/projection_records.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"
#include "features/roster/team_templates.h"
#include "features/skills/skill_catalog.h"

namespace quillmere::features::roster {

using common::Json;

namespace {

// Absent and blank both come out empty, so callers need one test for the two.
std::string trimmed(std::optional<std::string> const& text)
{
    return text ? std::string(daemon_link::trim_unicode(*text)) : std::string();
}

}

std::expected<Json, std::string> skill_content_read_args(std::optional<std::string> const& catalog_id,
                                                         std::optional<std::string> const& skill_name,
                                                         std::optional<std::string> const& message_id)
{
    Json arguments = Json::object();
    // Presence decides the branch, not content: a blank message id still counts as a shared skill
    // and is refused below. Without one, the catalog id wins over the name, so "c1" with "notes"
    // sends only `catalog_id`.
    if (!message_id) {
        if (auto catalog = trimmed(catalog_id); !catalog.empty())
            arguments["catalog_id"] = catalog;
        else if (auto name = trimmed(skill_name); !name.empty())
            arguments["skill_name"] = name;
        else
            return std::unexpected(kPickSkillToOpen);
        return arguments;
    }
    // A shared skill is named by its message alone.
    auto message = trimmed(message_id);
    // A catalog id or name that is given but blank is refused too, since presence alone is tested.
    if (catalog_id || skill_name || message.empty())
        return std::unexpected(kChooseOneSharedSkill);
    arguments["message_id"] = message;
    return arguments;
}

std::expected<std::string, std::string> classify_skill_content_write_committed(Json const& answer)
{
    // A status that is not a text equals neither word and ends in the failure message. The fork
    // question is returned as a value, not an error, so the caller can put it to the owner.
    if (answer.is_object() && answer.contains("status")) {
        if (answer["status"] == "saved")
            return "saved";
        if (answer["status"] == "fork_acknowledgment_required")
            return "fork_confirmation_needed";
    }
    return std::unexpected(features::skills::skill_failure_message(answer, kSkillNotSaved));
}

std::expected<Json, std::string> desktop_skill_content_read(daemon_link::ProjectionLive& live,
                                                            std::string const& orvik_id,
                                                            std::optional<std::string> const& catalog_id,
                                                            std::optional<std::string> const& skill_name,
                                                            std::optional<std::string> const& message_id)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    auto arguments = skill_content_read_args(catalog_id, skill_name, message_id);
    if (!arguments)
        return std::unexpected(arguments.error());
    auto answer = daemon_link::daemon_tool_call(daemon_link::registry_record_for_projection_bot(*bot),
                                                "skill_content_read", *arguments, kSkillContentReadLimit);
    if (!answer)
        return std::unexpected(answer.error());
    Json out = Json::object();
    out["orvik_id"] = bot->orvik_id;
    out["result"] = std::move(*answer);
    return out;
}

std::expected<Json, std::string> desktop_skill_content_write(daemon_link::ProjectionLive& live,
                                                             std::string const& orvik_id, std::string const& catalog_id,
                                                             std::string const& body, bool acknowledge_fork)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    std::string catalog(daemon_link::trim_unicode(catalog_id));
    if (catalog.empty())
        return std::unexpected(kPickSkillToSave);
    // Only the test is trimmed; the body is sent exactly as written, with its leading and trailing
    // blanks.
    if (daemon_link::trim_unicode(body).empty())
        return std::unexpected(kWriteBeforeSaving);
    // Taken once, so that both turns go to the same record.
    auto record = daemon_link::registry_record_for_projection_bot(*bot);
    Json arguments = Json::object();
    arguments["catalog_id"] = catalog;
    arguments["body"] = body;
    // The owner's consent to fork is never assumed.
    if (acknowledge_fork)
        arguments["acknowledge_fork"] = true;
    auto first = classified_tool_call(record, "skill_content_write", arguments, kSkillContentWriteLimit);
    if (!first)
        return std::unexpected(first.error());
    auto turn = daemon_link::first_turn_pending_id("skill_content_write", *first);
    // Without a pending id there is nothing to confirm, so any other outcome is a failure,
    // whatever status the first answer carries.
    if (turn.kind != daemon_link::FirstTurnOutcome::Kind::Pending)
        return std::unexpected(features::skills::skill_failure_message(*first, kSkillNotSaved));
    Json confirm = Json::object();
    confirm["pending_confirmation_id"] = turn.pending_id;
    // Answers the daemon's general confirmation. Consent to a fork is separate: it travels in the
    // first call's arguments, and when it is lacking the phase says so.
    confirm["user_response_text"] = "yes";
    auto settled = classified_tool_call(record, "confirm", confirm, kSkillContentWriteLimit);
    if (!settled)
        return std::unexpected(settled.error());
    // Has to run before the answer is moved into `result` below.
    auto phase = classify_skill_content_write_committed(*settled);
    if (!phase)
        return std::unexpected(phase.error());
    Json out = Json::object();
    out["orvik_id"] = bot->orvik_id;
    out["phase"] = *phase;
    out["result"] = std::move(*settled);
    return out;
}

}
