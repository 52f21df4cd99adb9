/*
 * Carries the team template commands of the desktop to an orvik's daemon: listing the inbox,
 * previewing, importing and rejecting. Each command finds the orvik through the registry. Inbox
 * and reject are one forwarded tool call whose answer goes back untouched. Preview adds a second
 * request for the owner's diff, and import runs a two-turn exchange in which the first reply must
 * hand over a pending id for the second.
 */
#include "features/roster/team_templates.h"

#include "daemon_link/registry.h"
#include "daemon_link/tool_call.h"
#include "daemon_link/transport.h"

namespace quillmere::features::roster {

using common::Json;

namespace {

using Answer = std::expected<Json, std::string>;

// One tool call on the registered orvik, its answer as it came.
Answer forward(std::string const& orvik_id, char const* tool, Json const& arguments, std::chrono::seconds limit)
{
    auto record = daemon_link::record_for_orvik(orvik_id);
    if (!record)
        return std::unexpected(record.error());
    return daemon_link::daemon_tool_call(*record, tool, arguments, limit);
}

}

Answer classified_tool_call(daemon_link::RegistryRecord const& record, std::string_view tool, Json const& arguments,
                            std::chrono::seconds limit)
{
    // Two layers of failure: the call itself may fail, or it may succeed with a payload that the
    // classifier turns into an error. Callers see both as the same kind of error.
    auto payload = daemon_link::daemon_tool_call(record, tool, arguments, limit);
    if (!payload)
        return std::unexpected(payload.error());
    return daemon_link::classify_template_response(*payload);
}

Json template_inbox_arguments(TemplateInboxQuery const& query)
{
    // An unset field leaves its key out, and a set one goes as it stands, without trimming or
    // range checks.
    Json arguments = Json::object();
    if (query.state)
        arguments["state"] = *query.state;
    if (query.cursor)
        arguments["cursor"] = *query.cursor;
    if (query.limit)
        arguments["limit"] = *query.limit;
    return arguments;
}

Json template_preview_arguments(TemplatePreviewQuery const& query)
{
    Json arguments = Json::object();
    arguments["import_id"] = query.import_id;
    if (query.action)
        arguments["action"] = *query.action;
    if (query.update_template_id)
        arguments["update_template_id"] = *query.update_template_id;
    return arguments;
}

// Needs an object as `preview`, which the caller has checked; a diff already there is replaced.
Json with_owner_diff(Json preview, Json diff)
{
    // Assigning an existing key of an ordered object keeps its place.
    preview["owner_diff"] = std::move(diff);
    return preview;
}

Answer desktop_team_template_inbox(std::string const& orvik_id, TemplateInboxQuery const& query)
{
    return forward(orvik_id, "orvik_template_inbox", template_inbox_arguments(query), kTemplateInboxLimit);
}

Answer desktop_team_template_preview(std::string const& orvik_id, TemplatePreviewQuery const& query)
{
    // Looked up once and used for both requests, so the preview id goes back to the same address
    // that issued it.
    auto record = daemon_link::record_for_orvik(orvik_id);
    if (!record)
        return std::unexpected(record.error());
    auto preview = daemon_link::daemon_tool_call(*record, "orvik_template_preview", template_preview_arguments(query),
                                                 kTemplatePreviewLimit);
    if (!preview)
        return std::unexpected(preview.error());
    // Without a text preview_id there is nothing to ask a diff for, so the answer is returned as a
    // success without `owner_diff`. The object test comes first in the condition, which keeps
    // `found` from being read for other shapes.
    auto found = preview->is_object() ? preview->find("preview_id") : preview->end();
    if (!preview->is_object() || found == preview->end() || !found->is_string())
        return preview;
    Json request = Json::object();
    request["preview_id"] = *found;
    // The tool already prepared the preview, but without the owner's view of
    // the difference the review cannot be shown: the route's failure is the
    // command's.
    auto diff = daemon_link::request_json(*record, "POST", "/api/v1/owner/template-preview-diff",
                                          common::dump_json(request), kTemplateDiffLimit);
    if (!diff)
        return std::unexpected(diff.error());
    return with_owner_diff(std::move(*preview), std::move(*diff));
}

Answer desktop_team_template_import_confirm(std::string const& orvik_id, Json const& bind)
{
    auto record = daemon_link::record_for_orvik(orvik_id);
    if (!record)
        return std::unexpected(record.error());
    // The first turn only opens the import. Even a successful reply is reported as not imported
    // unless it yields a pending id.
    auto first = classified_tool_call(*record, "orvik_template_import_confirm", bind, kTemplateImportLimit);
    if (!first)
        return first;
    auto turn = daemon_link::first_turn_pending_id("orvik_template_import_confirm", *first);
    if (turn.kind != daemon_link::FirstTurnOutcome::Kind::Pending)
        return std::unexpected(kTemplateNotImported);
    // The "yes" is sent without asking anyone in between, so calling this command is itself the
    // owner's consent. Callers must have obtained it beforehand.
    Json confirm = Json::object();
    confirm["pending_confirmation_id"] = turn.pending_id;
    confirm["user_response_text"] = "yes";
    auto settled = classified_tool_call(*record, "confirm", confirm, kTemplateConfirmLimit);
    if (!settled)
        return settled;
    // A call that went through is not enough: only the exact status "accepted" counts as imported.
    // A missing status, another text or another type gives the same sentence as a first turn
    // without a pending id.
    auto status = settled->is_object() ? settled->find("status") : settled->end();
    if (!settled->is_object() || status == settled->end() || *status != "accepted")
        return std::unexpected(kTemplateNotImported);
    return settled;
}

Answer desktop_team_template_reject(std::string const& orvik_id, std::string const& import_id)
{
    // The id is passed on unchecked, and unlike the import this takes a single turn.
    Json arguments = Json::object();
    arguments["import_id"] = import_id;
    return forward(orvik_id, "orvik_template_reject", arguments, kTemplateRejectLimit);
}

}
