/*
 * Removes a contact in two daemon calls: the first obtains a pending confirmation id and a text of
 * the consequences, the second sends that id back with the answer "yes". Both entry points resolve
 * the contact and the orvik's row the same way, and both classify the daemon's payload before
 * reading fields from it. Nothing is remembered here between the two calls, so the caller has to
 * carry the pending id from the first answer into the second. An answer lacking the expected
 * fields becomes a ServerRejected error.
 */
#include "features/conversations/contact_removal.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"
#include "runtime/runtime_start.h"
#include "runtime/tool_call_acquisition.h"

namespace quillmere::features::conversations {

namespace {

using common::Json;
using daemon_link::trim_unicode;
using gateway::RuntimeFailureCategory;
using gateway::RuntimeSurfaceError;
using namespace std::chrono_literals;

constexpr char kNotRemoved[] = "That contact wasn't removed. Try again.";
constexpr char kNotConfirmed[] =
    "That removal wasn't confirmed, so nothing was removed. Open the menu and choose Remove contact again.";

RuntimeSurfaceError error(RuntimeFailureCategory category, std::string message)
{
    return RuntimeSurfaceError::make(category, std::move(message));
}

RuntimeSurfaceError rejected(std::string message) { return error(RuntimeFailureCategory::ServerRejected, std::move(message)); }

// The trimmed text of a string member with content, else nothing.
std::optional<std::string> filled(Json const& payload, char const* key)
{
    auto text = common::string_at(payload, key);
    if (!text)
        return std::nullopt;
    auto trimmed = trim_unicode(*text);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

// Holds its own copies of the trimmed contact id and the row, so it doesn't depend on the caller's
// strings.
struct Target {
    std::string contact_id;
    daemon_link::ProjectionBot row;
};

// Checks the contact id before the projection lookup, so a blank id gives InvalidInput even when
// the orvik is unknown.
std::expected<Target, RuntimeSurfaceError> target(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                  std::string const& contact_id)
{
    auto contact = std::string(trim_unicode(contact_id));
    if (contact.empty())
        return std::unexpected(error(RuntimeFailureCategory::InvalidInput, "Choose a contact first."));
    auto row = daemon_link::projection_bot_for(live, orvik_id);
    if (!row)
        return std::unexpected(runtime::runtime_record_error(row.error()));
    return Target { std::move(contact), std::move(*row) };
}

}

std::expected<Json, RuntimeSurfaceError> desktop_contact_delete_blocking(daemon_link::ProjectionLive& live,
                                                                         std::string const& orvik_id,
                                                                         std::string const& contact_id)
{
    auto found = target(live, orvik_id, contact_id);
    if (!found)
        return std::unexpected(found.error());
    auto payload = runtime::daemon_tool_call_by_endpoint_with_runtime_acquisition(
        found->row, "contact_delete", Json { { "contact_id", found->contact_id } }, 8s);
    if (!payload)
        return std::unexpected(payload.error());
    auto classified = daemon_link::classify_template_response(*payload);
    if (!classified)
        return std::unexpected(rejected(classified.error()));
    // Both texts are required: without the id the second call has nothing to answer, and without
    // the preview the owner would be asked to consent to unnamed consequences. A right state with
    // a preview of only spaces is therefore still refused.
    auto pending = filled(*classified, "pending_confirmation_id");
    auto preview = filled(*classified, "action_preview_en");
    if (common::string_at(*classified, "state") != "awaiting_user_confirmation" || !pending || !preview)
        return std::unexpected(rejected(kNotRemoved));
    Json out = Json::object();
    out["status"] = "confirm_required";
    out["orvik_id"] = found->row.orvik_id;
    out["contact_id"] = found->contact_id;
    out["pending_confirmation_id"] = *pending;
    out["consequences"] = *preview;
    return out;
}

std::expected<Json, RuntimeSurfaceError> desktop_contact_delete_confirm_blocking(
    daemon_link::ProjectionLive& live, std::string const& orvik_id, std::string const& contact_id,
    std::string const& pending_confirmation_id)
{
    auto found = target(live, orvik_id, contact_id);
    if (!found)
        return std::unexpected(found.error());
    // A blank id is refused here, before any daemon call is made.
    auto pending = std::string(trim_unicode(pending_confirmation_id));
    if (pending.empty())
        return std::unexpected(error(RuntimeFailureCategory::InvalidInput, kNotConfirmed));
    // The arguments name the pending confirmation and not the contact, so the `deleted` check
    // further down is what ties the answer to this contact.
    Json arguments = Json::object();
    arguments["pending_confirmation_id"] = pending;
    arguments["user_response_text"] = "yes";
    auto payload = runtime::daemon_tool_call_by_endpoint_without_runtime_acquisition(found->row, "confirm", arguments, 12s);
    if (!payload)
        return std::unexpected(payload.error());
    auto classified = daemon_link::classify_template_response(*payload);
    if (!classified)
        return std::unexpected(rejected(classified.error()));
    // Only an explicit true counts as cancelled; an absent or false member goes on to the checks
    // below.
    if (common::bool_at(*classified, "cancelled") == true)
        return std::unexpected(rejected(kNotConfirmed));
    // A removal reported for another contact is no removal of this one,
    // whatever the status says.
    auto deleted = common::string_at(*classified, "deleted");
    if (deleted && *deleted != found->contact_id)
        return std::unexpected(rejected(kNotRemoved));
    auto status = common::string_at(*classified, "status");
    // A `deleted` that got this far equals the contact id and is enough by itself. Without it the
    // status must be "deleted" or "ok"; a missing status then counts as a refusal.
    if (status != "deleted" && status != "ok" && !deleted)
        return std::unexpected(rejected(kNotRemoved));
    Json out = Json::object();
    out["status"] = "deleted";
    out["orvik_id"] = found->row.orvik_id;
    out["contact_id"] = found->contact_id;
    return out;
}

}
