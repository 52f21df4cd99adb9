/*
 * Builds the picture of reception invite links from two sources: the saved state, holding a
 * current link and a history, and the daemon's live `pairing_check` answer. Saved records are
 * first normalized to one key style, then merged with the daemon row that has the same link id.
 * Links that come out revoked or closed are marked in the state, which is written back when upkeep
 * is allowed. The automatic read runs that same view first, mints and records a replacement when
 * the current link has expired, and then reads everything again from the file.
 */
#include "features/sessions/reception_view.h"
#include "features/sessions/reception_lifecycle.h"
#include "features/sessions/reception_state.h"
#include "common/text.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"

#include <chrono>

namespace quillmere::features::sessions {

namespace {

using namespace std::chrono_literals;

// A QR image is kept only when it starts with this exact text; any other string is replaced by an
// empty one during normalization.
constexpr char kSvgPrefix[] = "data:image/svg+xml;base64,";

// Accepts zero and up. Negative integers, fractions such as 3.0 and digits in a string all fail,
// so callers treat them as absent.
bool whole_number(Json const& value)
{
    return value.is_number_integer() && (value.is_number_unsigned() || value.get<std::int64_t>() >= 0);
}

Json const* member(Json const& object, char const* key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The snake_case key, else the camelCase one, when it passes `fits`.
template<typename Fits>
Json const* either(Json const& source, char const* snake, char const* camel, Fits fits)
{
    // A snake_case value that fails the test does not block the camelCase one: `{"max_uses": "5",
    // "maxUses": 5}` yields 5 when whole numbers are wanted.
    if (auto const* value = member(source, snake); value && fits(*value))
        return value;
    if (auto const* value = camel ? member(source, camel) : nullptr; value && fits(*value))
        return value;
    return nullptr;
}

bool is_text(Json const& value) { return value.is_string(); }

std::string text_of(Json const& record, char const* key)
{
    auto const* value = member(record, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::string link_of(Json const& record)
{
    if (auto const* value = either(record, "link_id", "linkId", is_text))
        return value->get<std::string>();
    return {};
}

// The division drops the milliseconds, so 1999 ms counts as second 1.
std::int64_t now_seconds(common::Clock const& clock) { return clock.unix_ms() / 1000; }

}

// Null and `{}` stay an empty object, which is how "no invite" travels through the view. Any other
// value gets the full set of keys, with "" for missing text and null for missing numbers, so later
// code can rely on the snake_case names alone.
Json normalize_reception_invite(Json const& value)
{
    if (value.is_null() || (value.is_object() && value.empty()))
        return Json::object();
    Json const& source = value;
    Json record = Json::object();
    auto text = [&](char const* key, char const* snake, char const* camel) {
        auto const* found = either(source, snake, camel, is_text);
        record[key] = found ? *found : Json("");
    };
    auto number = [&](char const* key, char const* snake, char const* camel) {
        auto const* found = either(source, snake, camel, whole_number);
        record[key] = found ? *found : Json(nullptr);
    };
    text("invite_url", "invite_url", "inviteUrl");
    text("qr_page_url", "qr_page_url", "qrPageUrl");
    auto const* svg = either(source, "qr_svg", "qrSvg", [](Json const& v) {
        return v.is_string() && v.get_ref<std::string const&>().starts_with(kSvgPrefix);
    });
    record["qr_svg"] = svg ? *svg : Json("");
    text("link_id", "link_id", "linkId");
    number("max_uses", "max_uses", "maxUses");
    number("use_count", "use_count", "useCount");
    number("expires_in_hours", "expires_in_hours", "expiresInHours");
    number("expires_at", "expires_at", "expiresAt");
    number("expires_in_seconds", "expires_in_seconds", "expiresInSeconds");
    number("created_at_ms", "created_at_ms", "createdAtMs");
    text("source_tool", "source_tool", "sourceTool");
    auto const* status = member(source, "status");
    record["status"] = status && status->is_string() && !status->get_ref<std::string const&>().empty() ? *status
                                                                                                        : Json("active");
    // Must survive normalization, because the merge uses it to decide whether a link that is no
    // longer active can still be revoked.
    auto const* partial = member(source, "revoke_partial");
    record["revoke_partial"] = partial && partial->is_boolean() ? *partial : Json(false);
    auto const* can = either(source, "can_revoke", "canRevoke", [](Json const& v) { return v.is_boolean(); });
    // Without an explicit flag, only an active link counts as revocable, so a record lacking both
    // status and flag ends up "active" and true.
    record["can_revoke"] = can ? *can : Json(record["status"] == "active");
    return record;
}

// Stamps a fresh mint answer, overwriting whatever the daemon put under these keys. A null answer
// is not stamped and comes out as an empty object, which `minted_invite_is_usable` then rejects.
Json finalize_reception_invite(Json answer, common::Clock const& clock)
{
    if (answer.is_object()) {
        // Clamped at zero because normalization would turn a negative time into null.
        answer["created_at_ms"] = std::max<std::int64_t>(clock.unix_ms(), 0);
        answer["source_tool"] = "pairing_invite_qr";
        answer["status"] = "active";
    }
    return normalize_reception_invite(answer);
}

// Compares whole seconds and includes the boundary: with `expires_at` 1000, a clock at 999999 ms
// gives 999 and the link is live, while 1000000 ms gives 1000 and it has expired. A missing or
// zero expiry, or a clock at or before zero, counts as not expired.
bool invite_clock_expired(Json const& record, common::Clock const& clock)
{
    auto const* at = either(record, "expires_at", "expiresAt", whole_number);
    if (!at)
        return false;
    auto seconds = at->is_number_unsigned() ? static_cast<std::int64_t>(at->get<std::uint64_t>()) : at->get<std::int64_t>();
    if (seconds == 0 || clock.unix_ms() <= 0)
        return false;
    return seconds <= now_seconds(clock);
}

// The order of the lists matters to `merge_invite_pairing_status`, which searches from the end: a
// link present in several lists is judged by its revoked row first, then its expired one. Missing
// or malformed lists add nothing.
Json pairing_rows(Json const& pairing_check)
{
    Json rows = Json::array();
    for (char const* key : { "active_links", "expired_links", "revoked_links" })
        if (auto const* list = member(pairing_check, key); list && list->is_array())
            for (auto const& row : *list)
                rows.push_back(row);
    return rows;
}

// Returns the record updated from the daemon row with its link id. A record without an id comes
// back unchanged, since an empty id could otherwise match a row that has none either.
Json merge_invite_pairing_status(Json record, Json const& rows, bool check_succeeded, common::Clock const& clock)
{
    auto link = link_of(record);
    if (link.empty())
        return record;
    Json const* found = nullptr;
    for (auto it = rows.rbegin(); it != rows.rend() && !found; ++it)
        if (link_of(*it) == link)
            found = &*it;
    auto status = text_of(record, "status");
    if (!found) {
        // Absence proves something only when the check itself worked. A link thought active or
        // rotated, not yet past its own expiry, that the daemon no longer lists is taken as
        // closed. After a failed check, or once the clock has run out, the saved status stands.
        if (check_succeeded && (status == "active" || status == "rotated") && !invite_clock_expired(record, clock)) {
            record["status"] = "closed";
            record["can_revoke"] = true;
        }
        return record;
    }
    Json const& row = *found;
    auto state = member(row, "state");
    bool row_revoked = state && state->is_string() && state->get_ref<std::string const&>() == "revoked";
    // A locally revoked or closed link is not reopened by a stale row: saved "closed" with a row
    // saying "active" stays closed, and its counts stay too. Only a row saying "revoked" goes on
    // to update it.
    if ((status == "revoked" || status == "closed") && !row_revoked)
        return record;
    auto const* partial_value = member(record, "revoke_partial");
    bool partial = partial_value && partial_value->is_boolean() && partial_value->get<bool>();
    // Takes the first source key holding a whole number. When none does, the saved value remains
    // instead of being cleared.
    auto copy = [&](char const* key, std::initializer_list<char const*> sources) {
        for (auto const* source : sources)
            if (auto const* value = member(row, source); value && whole_number(*value)) {
                record[key] = *value;
                return;
            }
    };
    copy("use_count", { "use_count", "useCount" });
    copy("max_uses", { "max_uses", "maxUses" });
    // The `_unix` names come first, so a row carrying both forms fills `expires_at` from the
    // `_unix` one.
    copy("expires_at", { "expires_at_unix", "expiresAtUnix", "expires_at", "expiresAt" });
    copy("expires_in_seconds", { "expires_in_seconds", "expiresInSeconds" });
    // The flag outranks `state`: a row with state "active" and `expired` true ends as "expired".
    if (auto const* expired = member(row, "expired"); expired && *expired == Json(true)) {
        record["status"] = "expired";
        record["can_revoke"] = partial;
        return record;
    }
    if (state && state->is_string() && !state->get_ref<std::string const&>().empty()) {
        record["status"] = *state;
        // An active link can be revoked. Any other state allows it only while an earlier revoke
        // was partial, so it can be tried again.
        record["can_revoke"] = *state == "active" ? true : partial;
    }
    return record;
}

// `state` is both input and output: statuses found here are marked in the caller's copy even when
// upkeep is off and nothing is saved. The daemon is asked before `state` is checked, so an
// unreadable file still yields its `pairing_check`, though the file's error is the one reported.
ReceptionInviteView read_reception_invite_view(daemon_link::ProjectionBot const& orvik,
                                               std::expected<Json, std::string>& state, ViewUpkeep upkeep)
{
    ReceptionInviteView view;
    std::string pairing_error;
    auto record = daemon_link::registry_record_for_projection_bot(orvik);
    auto check = daemon_link::daemon_tool_call(record, "pairing_check", Json::object(), 8s);
    bool succeeded = check.has_value();
    if (check)
        view.pairing_check = std::move(*check);
    else
        pairing_error = check.error();
    if (!state) {
        view.pairing_status_error = state.error();
        return view;
    }
    auto rows = pairing_rows(view.pairing_check);
    // Indexing a missing "current" gives null, which normalizes to an empty invite.
    view.invite = merge_invite_pairing_status(normalize_reception_invite((*state)["current"]), rows, succeeded);
    for (auto const& stored : (*state)["history"])
        view.records.push_back(merge_invite_pairing_status(normalize_reception_invite(stored), rows, succeeded));
    bool marked = false;
    // Carries a final status from the merged view back to the saved entries. The merged copies are
    // separate values, so changing them alone would leave the file behind.
    auto mark = [&](Json const& seen) {
        auto status = text_of(seen, "status");
        auto const* link = member(seen, "link_id");
        // An empty id would match the empty current record and spoil the file.
        if ((status != "revoked" && status != "closed") || !link || !link->is_string() || link->get_ref<std::string const&>().empty())
            return;
        auto const* partial = member(seen, "revoke_partial");
        auto request = status == "closed" ? "closed"
            : (partial && *partial == Json(true)) ? "revoked_partial"
                                                 : "revoked";
        auto const& id = link->get_ref<std::string const&>();
        // The call stands to the left of `||` on purpose: with `marked` first, an earlier match
        // would skip the remaining entries that share this id.
        marked = set_invite_status_if_link_matches((*state)["current"], id, request) || marked;
        for (auto& stored : (*state)["history"])
            marked = set_invite_status_if_link_matches(stored, id, request) || marked;
    };
    mark(view.invite);
    for (auto const& seen : view.records)
        mark(seen);
    if (marked && upkeep.upkeep) {
        if (!write_json_value_with_install_status(reception_invite_state_path(orvik.orvik_id), *state)) {
            // This replaces any daemon error, so a failed save is what the caller sees.
            view.pairing_status_error = "Could not save invite history.";
            return view;
        }
    }
    view.pairing_status_error = pairing_error;
    return view;
}

// Replaces the current link only when the saved record and the daemon agree that it is over. With
// upkeep off it returns the plain view, without cleanup, writing or minting.
ReceptionInviteView read_reception_invite_view_auto(daemon_link::ProjectionBot const& orvik, ViewUpkeep upkeep)
{
    if (upkeep.upkeep)
        retry_unsaved_invite_cleanup(orvik);
    auto path = reception_invite_state_path(orvik.orvik_id);
    auto state = read_json_value(path);
    auto view = read_reception_invite_view(orvik, state, upkeep);
    if (!upkeep.upkeep || !state)
        return view;
    auto link = text_of(view.invite, "link_id");
    auto status = text_of(view.invite, "status");
    // The clock is consulted only for links that are not revoked or closed, so a deliberately
    // ended link is not renewed once its time passes.
    bool expired = status == "expired" || (status != "revoked" && status != "closed" && invite_clock_expired(view.invite));
    bool listed = false;
    if (auto const* list = member(view.pairing_check, "expired_links"); list && list->is_array())
        for (auto const& row : *list)
            listed = listed || (!link.empty() && text_of(row, "link_id") == link);
    // An earlier error also stops the renewal, so no new link is minted on top of a failed check
    // or save.
    if (link.empty() || !view.pairing_status_error.empty() || common::trim(text_of(view.invite, "invite_url")).empty()
        || !expired || !listed)
        return view;
    // Saving before the mint means a file that cannot be written ends the renewal while no new
    // link exists yet.
    if (auto written = write_json_value_with_install_status(path, *state); !written) {
        view.pairing_status_error = written.error().message;
        return view;
    }
    auto& current = (*state)["current"];
    current["status"] = "expired";
    auto const* partial = member(current, "revoke_partial");
    // The old link stays revocable only if a revoke of it was left partial.
    current["can_revoke"] = partial && partial->is_boolean() ? *partial : Json(false);
    auto minted = create_reception_invite_passive(orvik);
    if (!minted) {
        view.pairing_status_error = minted.error();
        return view;
    }
    // A link the file does not know could not be managed later, so when recording fails the new
    // one is handed over for withdrawal, along with whether the write was installed.
    if (auto recorded = write_reception_invite_state(orvik.orvik_id, *minted, *state); !recorded) {
        withdraw_unrecorded_invite(orvik, *minted, recorded.error().installed);
        view.pairing_status_error = recorded.error().message;
        return view;
    }
    // Reading the file again shows what was really stored. The `auto_rotated` flag is added to the
    // returned view only and is not saved.
    auto again = read_json_value(path);
    auto fresh = read_reception_invite_view(orvik, again, upkeep);
    if (fresh.invite.is_object())
        fresh.invite["auto_rotated"] = true;
    return fresh;
}

// Values made only of blanks count as missing.
bool minted_invite_is_usable(Json const& record)
{
    return !common::trim(text_of(record, "link_id")).empty() && !common::trim(text_of(record, "invite_url")).empty();
}

std::expected<Json, std::string> create_reception_invite_passive(daemon_link::ProjectionBot const& orvik)
{
    Json arguments = Json::object();
    arguments["max_uses"] = 50;
    arguments["ttl_hours"] = 72;
    arguments["include_qr_svg"] = true;
    auto answer = daemon_link::daemon_tool_call(daemon_link::registry_record_for_projection_bot(orvik),
                                                "pairing_invite_qr", arguments, 10s);
    if (!answer)
        return std::unexpected(answer.error());
    auto record = finalize_reception_invite(std::move(*answer));
    if (!minted_invite_is_usable(record))
        return std::unexpected(std::string(kMintWithoutLink));
    return record;
}

}
