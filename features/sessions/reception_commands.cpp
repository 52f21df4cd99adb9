/*
 * Builds the JSON answers for the reception page and carries out its commands. The blocking
 * functions first resolve the orvik id to a projection bot, then read a view of the invite state
 * through under_reception_lock, or hand over to the lifecycle functions, which take the same
 * per-orvik lock. The full snapshot has two forms with the same keys: a plain tree that copies
 * from the view, and a written text that consumes it. A review decision goes to the daemon first
 * and is answered together with a fresh snapshot.
 */
#include "features/sessions/reception_commands.h"
#include "features/sessions/reception_lifecycle.h"
#include "features/sessions/reception_state.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/registry.h"
#include "daemon_link/tool_call.h"
#include "gateway/admission.h"
#include "common/json_text.h"
#include "runtime/acquisition.h"
#include "runtime/runtime_start.h"

#include <cctype>
#include <type_traits>
#include <chrono>

namespace quillmere::features::sessions {

namespace {

using namespace std::chrono_literals;

// A list of the daemon's `pairing_check` answer: copied out of an answer
// that is kept, moved out of one that may lose it.
template<typename Check>
Json pairing_list(Check& pairing_check, char const* key, bool arrays_only)
{
    // An answer that isn't an object, such as the null left by a failed check, takes the end()
    // branch and gives an empty array, so callers needn't test for it.
    auto it = pairing_check.is_object() ? pairing_check.find(key) : pairing_check.end();
    if (it == pairing_check.end() || (arrays_only && !it->is_array()))
        return Json::array();
    // Check is deduced with its constness: a const view, as in reception_snapshot, is copied from,
    // while the view owned by written_snapshot gives its list away.
    if constexpr (std::is_const_v<Check>)
        return *it;
    else
        return std::move(*it);
}

template<typename Check>
Json incoming_requests(Check& pairing_check) { return pairing_list(pairing_check, "incoming_requests", true); }

// Passes on whatever value stands under the key, even one that isn't an array; only a missing key
// gives []. incoming_requests is stricter because its rows are walked one by one.
template<typename Check>
Json active_links(Check& pairing_check) { return pairing_list(pairing_check, "active_links", false); }

// Clamped so that a clock set before 1970 gives 0 and not a negative time.
std::int64_t now_ms() { return std::max<std::int64_t>(common::system_clock().unix_ms(), 0); }

// A read renews an expired link, withdraws queued links and writes status
// marks only while device changes are admitted: under a removal's lease it
// answers the view as read and touches neither the daemon's links nor the
// orvik root. The admission is taken before the reception lock, as every
// admitted command does.
template<typename Build>
Json under_reception_lock(daemon_link::ProjectionBot const& orvik, Build build)
{
    // A refused admission doesn't end the read; it only turns the upkeep off. Locals are released
    // in reverse order, so the lock is given up before the admission.
    auto admission = gateway::acquire_native_mutation_admission();
    auto lock = reception_invite_lock(orvik.orvik_id);
    std::lock_guard held(*lock);
    // The callback runs with the lock still held and gets the view as a temporary. It may move
    // from it, but must not keep a reference to it after returning.
    return build(read_reception_invite_view_auto(orvik, ViewUpkeep { admission.has_value() }));
}

}

Json reception_orvik_head(daemon_link::ProjectionBot const& orvik)
{
    Json head = Json::object();
    head["orvik_id"] = orvik.orvik_id;
    head["display_name"] = orvik.display_name;
    head["role"] = orvik.role;
    head["status"] = orvik.status;
    return head;
}

std::string unsaved_link_notice(daemon_link::ProjectionBot const& orvik)
{
    return unsaved_invites_queued(orvik.orvik_id) ? kUnsavedLinkNotice : "";
}

namespace {

// Takes both lists by value so that the caller chooses between copying and moving. Both snapshot
// forms get their keys here, so a key added here reaches both.
Json snapshot_with(daemon_link::ProjectionBot const& orvik, ReceptionInviteView const& view, Json pending, Json links)
{
    Json snapshot = Json::object();
    snapshot["generated_at_ms"] = now_ms();
    snapshot["orvik"] = reception_orvik_head(orvik);
    snapshot["invite"] = view.invite;
    snapshot["records"] = view.records;
    snapshot["unsaved_link_notice"] = unsaved_link_notice(orvik);
    snapshot["pending_requests"] = std::move(pending);
    snapshot["active_links"] = std::move(links);
    snapshot["pairing_status_source"] = "pairing_check";
    snapshot["pairing_status_error"] = view.pairing_status_error;
    return snapshot;
}

// The snapshot written once as the page's text: a long list of pending
// requests is moved out of the daemon's answer and written row by row as
// it goes, never copied into a second tree.
Json written_snapshot(daemon_link::ProjectionBot const& orvik, ReceptionInviteView view)
{
    // Both lists must be taken out before pairing_check is reset two lines below. The reset then
    // frees the rest of the daemon's answer before the text is built, and snapshot_with doesn't
    // read that member.
    auto pending = incoming_requests(view.pairing_check);
    auto links = active_links(view.pairing_check);
    view.pairing_check = Json();
    // The empty arrays are placeholders: they hold the position of the two keys, and the loop
    // below writes the real lists when it reaches them.
    auto snapshot = snapshot_with(orvik, view, Json::array(), Json::array());
    common::JsonTextWriter out;
    out.text("{");
    bool first = true;
    for (auto& [key, value] : snapshot.items()) {
        if (!first)
            out.text(",");
        first = false;
        out.key(key);
        if (key == "pending_requests")
            common::write_rows_consumed(out, pending, [](Json& row) { return std::optional<Json>(std::move(row)); });
        else if (key == "active_links")
            out.value(links);
        else
            out.value(value);
    }
    out.text("}");
    return std::move(out).finish();
}

}

Json reception_snapshot(daemon_link::ProjectionBot const& orvik, ReceptionInviteView const& view)
{
    return snapshot_with(orvik, view, incoming_requests(view.pairing_check), active_links(view.pairing_check));
}

Json build_reception_snapshot(daemon_link::ProjectionBot const& orvik)
{
    return under_reception_lock(orvik, [&](ReceptionInviteView const& view) { return reception_snapshot(orvik, view); });
}

// The lighter read: it does the same locked view and upkeep as the full snapshot but leaves out
// the pending requests and active links.
Json build_reception_invite_records(daemon_link::ProjectionBot const& orvik)
{
    return under_reception_lock(orvik, [&](ReceptionInviteView const& view) {
        Json answer = Json::object();
        answer["generated_at_ms"] = now_ms();
        answer["orvik"] = reception_orvik_head(orvik);
        answer["invite"] = view.invite;
        answer["records"] = view.records;
        answer["unsaved_link_notice"] = unsaved_link_notice(orvik);
        answer["pairing_status_error"] = view.pairing_status_error;
        return answer;
    });
}

// Checks the request id before the decision, so when both are bad the message is about the
// request. For example, " Approve " is trimmed and lowered to "approve" and selects
// pairing_request_approve.
std::expected<std::pair<std::string, Json>, std::string> reception_review_args(std::string_view request_id,
                                                                              std::string_view decision)
{
    auto id = std::string(daemon_link::trim_unicode(request_id));
    if (id.empty())
        return std::unexpected(std::string("Choose a request first."));
    std::string word(daemon_link::trim_unicode(decision));
    // Only A to Z are lowered, so the result doesn't depend on the locale.
    for (auto& c : word)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    std::string tool;
    if (word == "approve")
        tool = "pairing_request_approve";
    else if (word == "decline")
        tool = "pairing_request_decline";
    else
        return std::unexpected(std::string("Choose approve or decline."));
    Json arguments = Json::object();
    arguments["request_id"] = id;
    return std::pair { tool, arguments };
}

std::expected<Json, std::string> reception_snapshot_blocking(daemon_link::ProjectionLive& live, std::string const& orvik_id)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    // The rvalue parameter lets the view move into written_snapshot, which empties its lists while
    // writing.
    return under_reception_lock(*bot, [&](ReceptionInviteView&& view) { return written_snapshot(*bot, std::move(view)); });
}

std::expected<Json, std::string> reception_invite_records_blocking(daemon_link::ProjectionLive& live,
                                                                   std::string const& orvik_id)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    return build_reception_invite_records(*bot);
}

// Reports a failed lookup as a runtime surface error, the type that rotation itself returns, where
// its sibling commands answer with plain text.
std::expected<Json, gateway::RuntimeSurfaceError> reception_rotate_blocking(daemon_link::ProjectionLive& live,
                                                                           std::string const& orvik_id)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(runtime::runtime_record_error(bot.error()));
    return rotate_reception_invite(*bot);
}

std::expected<Json, std::string> reception_revoke_blocking(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                           std::string const& link_id)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    return revoke_reception_invite(*bot, link_id);
}

std::expected<Json, std::string> reception_review_blocking(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                           std::string const& request_id, std::string const& decision)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    // The decision is checked before any call, so a bad word or an empty request id never reaches
    // the daemon.
    auto call = reception_review_args(request_id, decision);
    if (!call)
        return std::unexpected(call.error());
    // This call runs outside the reception lock, so a decision that takes up to the 20 second
    // limit doesn't hold up other reads of the same orvik.
    auto result = daemon_link::daemon_tool_call(daemon_link::registry_record_for_projection_bot(*bot), call->first,
                                                call->second, 20s);
    if (!result)
        return std::unexpected(result.error());
    Json answer = Json::object();
    answer["result"] = *result;
    // Built after the decision went through, so the page gets the state that follows it. A failed
    // decision returns earlier, without a snapshot.
    answer["reception"] = build_reception_snapshot(*bot);
    return answer;
}

std::expected<Json, gateway::RuntimeSurfaceError> pairing_code_create(std::string const& orvik_id)
{
    auto record = daemon_link::record_for_orvik(orvik_id);
    if (!record)
        return std::unexpected(runtime::runtime_record_error(record.error()));
    // The body is an explicit empty object, and the final true allows a resting orvik to be
    // started for the new code.
    return runtime::request_with_runtime_acquisition(*record, "POST", "/api/v1/pairing/code-create", std::string("{}"),
                                                     6s, true);
}

}
