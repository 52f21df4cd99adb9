/*
 * Saves edited role card sections through three daemon calls that depend on one another.
 * desktop_apply_card_patch_blocking resolves the orvik, cleans the patch, asks for a preview,
 * sends the preview's binding fields to the apply step and then confirms the pending id that step
 * returns. template_call runs all three, so transport errors and errors inside a payload come back
 * the same way. A failure at any step ends the sequence, and success is reported only when the
 * last reply says "applied".
 */
#include "features/roster/card_patch.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"

#include <array>
#include <string_view>

namespace quillmere::features::roster {

namespace {

// Keys are matched exactly, so "Role" is refused as an unknown section. A new editable section has
// to be added here.
constexpr std::array<std::string_view, 3> kSections { "role", "ways", "boundaries" };

// What the apply step must carry back, unchanged, so the daemon applies
// exactly the change it previewed.
constexpr std::array<char const*, 7> kBindFields { "preview_id",    "destination",   "payload_digest",
                                                   "base_revision", "base_digest",   "result_digest",
                                                   "destination_name_revision" };

using Limit = std::chrono::milliseconds;

// One tool call whose answer passes the template tools' error reading.
std::expected<Json, std::string> template_call(daemon_link::RegistryRecord const& record, char const* tool,
                                               Json const& arguments, Limit limit)
{
    auto payload = daemon_link::daemon_tool_call(record, tool, arguments, limit);
    if (!payload)
        return std::unexpected(payload.error());
    return daemon_link::classify_template_response(*payload);
}

}

// The first bad member ends the whole patch; nothing is partly accepted. {"role":" Guide "}
// becomes {"role":"Guide"}, while adding "ways":"  " to it refuses both.
std::expected<Json, std::string> clean_card_patch(Json const& patch)
{
    if (!patch.is_object() || patch.empty())
        return std::unexpected(kCardPatchEmpty);
    Json cleaned = Json::object();
    for (auto const& [key, value] : patch.items()) {
        if (std::ranges::find(kSections, std::string_view(key)) == kSections.end())
            return std::unexpected(kCardPatchUnknownSection);
        // A value that is not text, such as null or a number, gets the same sentence as blank
        // text. The check also has to precede get_ref, which would throw.
        if (!value.is_string())
            return std::unexpected(kCardPatchBlankText);
        auto text = daemon_link::trim_unicode(value.get_ref<std::string const&>());
        if (text.empty())
            return std::unexpected(kCardPatchBlankText);
        cleaned[key] = std::string(text);
    }
    return cleaned;
}

std::expected<Json, std::string> desktop_apply_card_patch_blocking(daemon_link::ProjectionLive& live,
                                                                   std::string const& orvik_id, Json const& patch)
{
    auto row = daemon_link::projection_bot_for(live, orvik_id);
    if (!row)
        return std::unexpected(row.error());
    auto cleaned = clean_card_patch(patch);
    if (!cleaned)
        return std::unexpected(cleaned.error());
    auto record = daemon_link::registry_record_for_projection_bot(*row);

    Json preview_args = Json::object();
    preview_args["card_patch"] = std::move(*cleaned);
    auto preview = template_call(record, "orvik_template_apply_preview", preview_args, kCardPreviewLimit);
    if (!preview)
        return std::unexpected(preview.error());

    Json bind = Json::object();
    for (auto field : kBindFields) {
        // Each binding field must be a non-empty string: a base_revision sent as the number 4
        // stops the save, as does an absent digest. This happens before the apply call, so an
        // incomplete preview is not applied.
        auto found = preview->is_object() ? preview->find(field) : preview->end();
        if (!preview->is_object() || found == preview->end() || !found->is_string()
            || found->get_ref<std::string const&>().empty())
            return std::unexpected(kCardPatchNotSaved);
        bind[field] = *found;
    }
    auto applied = template_call(record, "orvik_template_apply_confirm", bind, kCardApplyLimit);
    if (!applied)
        return std::unexpected(applied.error());
    // A successful apply call does not finish the save. It has to leave a pending confirmation,
    // whose id the next call answers; any other outcome counts as not saved.
    auto turn = daemon_link::first_turn_pending_id("orvik_template_apply_confirm", *applied);
    if (turn.kind != daemon_link::FirstTurnOutcome::Kind::Pending)
        return std::unexpected(kCardPatchNotSaved);

    Json confirm_args = Json::object();
    confirm_args["pending_confirmation_id"] = turn.pending_id;
    confirm_args["user_response_text"] = "yes";
    auto confirmed = template_call(record, "confirm", confirm_args, kCardConfirmLimit);
    if (!confirmed)
        return std::unexpected(confirmed.error());
    // The key is tested before it is read, and a reply with any status but "applied" is reported
    // as not saved even though the call itself succeeded.
    if (!confirmed->is_object() || !confirmed->contains("status") || (*confirmed)["status"] != "applied")
        return std::unexpected(kCardPatchNotSaved);

    Json answer = Json::object();
    answer["status"] = "saved";
    answer["orvik_id"] = row->orvik_id;
    answer["result"] = std::move(*confirmed);
    return answer;
}

}
