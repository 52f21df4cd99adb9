/*
 * Lists the files shared in a room and starts the download of one. Rows from the daemon are
 * rebuilt field by field, and an entry that breaks a rule is dropped and counted while the rest of
 * the list stands. A download reads that list again, finds the file in it, opens the daemon's
 * confirmation and answers yes only when the possible charge fits what the owner was shown. The
 * answers of both turns go through one check before they reach the caller.
 */
#include "features/groups/group_files.h"
#include "features/groups/group_frame.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/tool_call.h"
#include "daemon_link/transport.h"

#include <algorithm>
#include <array>

namespace quillmere::features::groups {

namespace {

// Rows with any other state are refused, while a download answer with another state only loses it.
// In these tables the array size must equal the number of words: a size too large would leave
// empty entries at the end, and the empty word would then match.
constexpr std::array<std::string_view, 12> kMemberStates = {
    "waiting_upload", "available", "waiting_sender", "queued_at_sender", "receiving", "busy",
    "complete", "waiting_allowance", "needs_choice", "sign_in_required", "unavailable", "ended",
};
// A row in the state "ended" must carry one of these.
constexpr std::array<std::string_view, 6> kEndedReasons = { "closed", "expired", "mismatch", "declined", "quarantined",
                                                            "file_changed" };
// These may stand on an "available" row, and then only with stored false.
constexpr std::array<std::string_view, 11> kAvailableReasons = {
    "guest", "allowance", "store_off", "too_large", "store_full", "file_changed", "upload_stalled",
    "seal_incomplete", "sharer_cancelled", "store_unavailable", "held_bytes_exceeded",
};
// Three of these words are also member states, but "started" is not; it is held to stricter rules
// in the download code.
constexpr std::array<std::string_view, 8> kDownloadStatuses = {
    "started", "complete", "ended", "not_found", "not_member", "unavailable", "needs_choice", "sign_in_required",
};

template<std::size_t N>
bool one_of(std::array<std::string_view, N> const& words, std::string_view word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Returns a pointer into the object, so it must not outlive it. A JSON null gives a real pointer,
// which is why optional members are tested with absent() and not by the pointer alone.
Json const* member(Json const& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(std::string(key));
    return found == object.end() ? nullptr : &*found;
}

// Absent covers a missing member and a JSON null.
bool absent(Json const* value) { return !value || value->is_null(); }

// One to 64 hex digits or hyphens, in any arrangement: "a1-F" passes, "g1" does not.
bool fanout_id_is_well_formed(std::string_view id)
{
    if (id.empty() || id.size() > 64)
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    });
}

// Both separators are refused on every platform, so "a/b.txt" and "a\b.txt" cost the row alike.
bool names_no_folder(std::string_view name)
{
    return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos;
}

// Whether a state and a reason (trimmed; empty is still a reason) may stand
// together on a row.
bool state_allows(std::string_view state, std::optional<std::string> const& reason, Json const* stored)
{
    if (state == "ended")
        return reason && one_of(kEndedReasons, *reason);
    if (state == "available") {
        // Without a reason, stored must be present as a boolean, but either value will do.
        if (!reason)
            return stored && stored->is_boolean();
        // With a reason, stored must be false: "too_large" beside stored true contradicts itself
        // and costs the row.
        return stored && stored->is_boolean() && !stored->get<bool>() && one_of(kAvailableReasons, *reason);
    }
    if (state == "needs_choice")
        return !reason || *reason == "would_charge";
    if (state == "waiting_sender")
        return !reason || *reason == "direct_failed" || *reason == "interrupted";
    // The other states take no reason at all. A blank one counts as given, so "busy" with a reason
    // of spaces is refused.
    return !reason;
}

std::string trimmed(std::string_view text) { return std::string(daemon_link::trim_unicode(text)); }

}

// Callers test with this before reading a value as uint64, since a negative number would wrap to a
// huge one. Zero passes; a float such as 5.0 does not.
bool is_unsigned_integer(Json const& value)
{
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// Expects UTF-8. The letter é is the bytes C3 A9; A9 masked with C0 gives 80 and is skipped, so
// the count is 1.
std::size_t scalar_count(std::string_view text)
{
    // Every byte that does not continue a sequence starts one scalar.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(),
                                                  [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Missing, not a text and blank all come back as nothing, so a caller that must tell them apart
// has to look at the member itself.
std::optional<std::string> group_file_text(Json const& object, std::string_view key)
{
    auto found = member(object, key);
    if (!found || !found->is_string())
        return std::nullopt;
    auto text = trimmed(found->get_ref<std::string const&>());
    if (text.empty())
        return std::nullopt;
    return text;
}

// A sentence over the limit is dropped whole, not cut, so a reader never sees half of one.
std::optional<std::string> group_file_sentence(Json const& object, std::string_view key)
{
    auto text = group_file_text(object, key);
    if (!text || scalar_count(*text) > kGroupFileSentenceMax)
        return std::nullopt;
    return text;
}

// Turns one entry into a row with a fixed set of keys, or refuses it. A bad value in a checked
// member costs the row; the sharer and the sentence are the exceptions and fall back to a default
// or null.
std::optional<Json> group_file_member_row(Json const& entry)
{
    if (!entry.is_object())
        return std::nullopt;
    auto fanout = member(entry, "fanout_id");
    if (!fanout || !fanout->is_string())
        return std::nullopt;
    auto fanout_id = trimmed(fanout->get_ref<std::string const&>());
    if (!fanout_id_is_well_formed(fanout_id))
        return std::nullopt;
    auto name = member(entry, "file_name");
    if (!name || !name->is_string())
        return std::nullopt;
    auto file_name = trimmed(name->get_ref<std::string const&>());
    if (file_name.empty() || !names_no_folder(file_name))
        return std::nullopt;
    // Size and expiry are required, yet 0 is accepted for both.
    auto size = member(entry, "file_size");
    auto expires = member(entry, "share_expires_at");
    if (!size || !is_unsigned_integer(*size) || !expires || !is_unsigned_integer(*expires))
        return std::nullopt;
    auto state = group_file_text(entry, "state");
    if (!state || !one_of(kMemberStates, *state))
        return std::nullopt;
    // Missing or null is fine for these, but a wrong type refuses the row instead of being read as
    // absent.
    for (auto key : { "stored", "stalled", "direct_possible" })
        if (auto value = member(entry, key); !absent(value) && !value->is_boolean())
            return std::nullopt;
    // The uint64 readings of received_bytes below and of counted_bytes in the download rely on
    // this check.
    for (auto key : { "received_bytes", "resets_at", "counted_bytes" })
        if (auto value = member(entry, key); !absent(value) && !is_unsigned_integer(*value))
            return std::nullopt;
    // Stays empty for a missing or null reason. A text of spaces becomes an empty reason, which
    // state_allows still treats as given.
    std::optional<std::string> reason;
    if (auto value = member(entry, "reason"); !absent(value)) {
        if (!value->is_string())
            return std::nullopt;
        reason = trimmed(value->get_ref<std::string const&>());
    }
    // Compared without trimming, unlike the state and the reason, so " direct" is refused.
    auto path = member(entry, "path");
    if (!absent(path) && !(path->is_string() && (*path == "direct" || *path == "stored")))
        return std::nullopt;
    auto stored = member(entry, "stored");
    if (!state_allows(*state, reason, absent(stored) ? nullptr : stored))
        return std::nullopt;
    // Having received the whole file is allowed: 100 of 100 passes, 101 of 100 does not.
    auto received = member(entry, "received_bytes");
    if (!absent(received) && received->get<std::uint64_t>() > size->get<std::uint64_t>())
        return std::nullopt;

    // Gives absent members an explicit null, so that each row has the same keys.
    auto or_null = [&](char const* key) {
        auto value = member(entry, key);
        return absent(value) ? Json(nullptr) : *value;
    };
    auto stalled = member(entry, "stalled");
    auto sentence = group_file_sentence(entry, "sentence");
    Json row = Json::object();
    row["fanout_id"] = std::move(fanout_id);
    row["file_name"] = std::move(file_name);
    row["file_size"] = *size;
    row["counted_bytes"] = or_null("counted_bytes");
    row["sentence"] = sentence ? Json(*sentence) : Json(nullptr);
    row["sharer"] = group_file_text(entry, "sharer").value_or("the sharer");
    row["share_expires_at"] = *expires;
    row["state"] = *state;
    row["stored"] = or_null("stored");
    // An absent stalled is flattened to false, whereas an absent stored stays null and can be told
    // from false.
    row["stalled"] = !absent(stalled) && stalled->get<bool>();
    row["reason"] = reason ? Json(*reason) : Json(nullptr);
    row["direct_possible"] = or_null("direct_possible");
    row["path"] = or_null("path");
    row["received_bytes"] = or_null("received_bytes");
    row["resets_at"] = or_null("resets_at");
    return row;
}

namespace {

// The payload must be this room's list; the rows are built in one pass.
std::expected<std::pair<bool, Json>, std::string> files_of(Json const& payload, std::string const& group_id)
{
    auto room = member(payload, "group_id");
    auto files = member(payload, "files");
    // The answer's id is trimmed before the comparison and the parameter is not, so callers must
    // pass an id that group_id_arg has checked. A list for another room is refused as a whole.
    if (!payload.is_object() || !room || !room->is_string() || trimmed(room->get_ref<std::string const&>()) != group_id
        || !files || !files->is_array())
        return std::unexpected(std::string(kGroupFilesUnreadable));
    Json rows = Json::array();
    for (auto const& entry : *files)
        if (auto row = group_file_member_row(entry))
            rows.push_back(std::move(*row));
    // The bare presence of a note, even a null one, marks the orvik as not a member.
    return std::pair { !payload.contains("note"), std::move(rows) };
}

std::expected<Json, std::string> read_files(daemon_link::RegistryRecord const& record, std::string const& group_id)
{
    Json arguments = Json::object();
    arguments["group_id"] = group_id;
    return daemon_link::daemon_tool_call(record, "group_files", arguments, kRoomReadLimit);
}

}

std::expected<Json, std::string> group_files_projection(Json const& payload, std::string const& orvik_id,
                                                        std::string const& group_id)
{
    auto read = files_of(payload, group_id);
    if (!read)
        return std::unexpected(read.error());
    auto& [is_member, rows] = *read;
    Json answer = Json::object();
    answer["orvik_id"] = orvik_id;
    answer["group_id"] = group_id;
    answer["member"] = is_member;
    // Must be counted before the rows are moved below. With 5 entries of which 2 broke a rule, 3
    // rows remain and refused is 2. The files member is known to exist, since files_of has
    // succeeded.
    answer["refused"] = payload["files"].size() - rows.size();
    answer["files"] = std::move(rows);
    return answer;
}

std::expected<Json, std::string> group_files_for_record(daemon_link::RegistryRecord const& record,
                                                        std::string const& orvik_id, std::string const& group_id)
{
    // The same checked id goes into the request and into the comparison with the answer.
    auto checked = group_id_arg(group_id);
    if (!checked)
        return std::unexpected(checked.error());
    auto payload = read_files(record, *checked);
    if (!payload)
        return std::unexpected(payload.error());
    return group_files_projection(*payload, orvik_id, *checked);
}

std::expected<Json, std::string> group_file_download_confirm_args(Json const& first, std::string const& fanout_id)
{
    auto refused = [] { return std::unexpected(std::string(kDownloadDidNotStart)); };
    auto state = member(first, "state");
    // Only this exact state opens the way to a yes; an answer without it cannot be confirmed.
    if (!state || *state != "awaiting_user_confirmation")
        return refused();
    auto pending = group_file_text(first, "pending_confirmation_id");
    if (!pending)
        return refused();
    // The daemon may name arguments it wants again. Only fanout_id is sent again, so any other
    // name means the confirmation would be incomplete, and it is refused. A list that is missing
    // or not an array adds no demand.
    if (auto resupply = member(first, "resupply_args_on_confirm"); resupply && resupply->is_array())
        for (auto const& name : *resupply)
            if (name != "fanout_id")
                return refused();
    Json arguments = Json::object();
    arguments["pending_confirmation_id"] = std::move(*pending);
    arguments["user_response_text"] = "yes";
    // Sent again whether the daemon asked for it or not: the confirmation
    // is bound to the file the owner clicked.
    arguments["fanout_id"] = fanout_id;
    return arguments;
}

std::expected<Json, std::string> group_file_download_answer(Json const& answer, std::string const& fanout_id,
                                                            bool allow_charge)
{
    auto refused = [] { return std::unexpected(std::string(kDownloadDidNotStart)); };
    if (auto cancelled = member(answer, "cancelled"); cancelled && *cancelled == true)
        return refused();
    auto status = member(answer, "status");
    if (!status || !status->is_string() || !one_of(kDownloadStatuses, status->get_ref<std::string const&>()))
        return refused();
    // An answer naming another file is refused. One without an id, or with an empty one, is let
    // through, and the caller's own id is reported below.
    if (auto id = member(answer, "fanout_id"); id && id->is_string() && !id->get_ref<std::string const&>().empty()
        && *id != fanout_id)
        return refused();
    // The daemon must repeat the owner's choice about charges. It may leave it out unless the
    // download has started: "complete" without it passes, "started" without it is refused.
    auto charge = member(answer, "allow_charge");
    if (absent(charge)) {
        if (*status == "started")
            return refused();
    } else if (!charge->is_boolean() || charge->get<bool>() != allow_charge)
        return refused();
    auto state = member(answer, "state");
    auto sentence = group_file_sentence(answer, "sentence");
    Json out = Json::object();
    out["status"] = *status;
    // An unknown state becomes null, as the status has already proved the outcome.
    out["state"] = state && state->is_string() && one_of(kMemberStates, state->get_ref<std::string const&>())
        ? *state : Json(nullptr);
    out["fanout_id"] = fanout_id;
    out["allow_charge"] = allow_charge;
    out["sentence"] = sentence ? Json(*sentence) : Json(nullptr);
    return out;
}

// Makes up to three daemon calls in order: the list, the first turn and the confirmation. Each
// step can end the download, and the yes goes out last.
std::expected<Json, std::string> group_file_download_with(std::string const& group_id, std::string const& fanout_id,
                                                          bool allow_charge, std::optional<std::uint64_t> shown_charge_bytes,
                                                          daemon_link::RegistryRecord const& record)
{
    auto checked = group_id_arg(group_id);
    if (!checked)
        return std::unexpected(checked.error());
    auto fanout = trimmed(fanout_id);
    if (fanout.empty())
        return std::unexpected(std::string(kChooseFileToDownload));
    // Read afresh, so the file and its counted bytes are checked as they stand now, not as the
    // page last showed them.
    auto payload = read_files(record, *checked);
    if (!payload)
        return std::unexpected(payload.error());
    auto rows = files_of(*payload, *checked);
    if (!rows)
        return std::unexpected(rows.error());
    auto const& files = rows->second;
    // Searches the rebuilt rows, so an entry the list refused cannot be downloaded either. With
    // duplicate ids the first row counts.
    auto row = std::find_if(files.begin(), files.end(), [&](Json const& one) { return one["fanout_id"] == fanout; });
    if (row == files.end())
        return std::unexpected(std::string(kFileNotSharedNow));
    // If the owner was shown 500 bytes, a count of 400 or none at all stops here, while 500 or 600
    // goes on. Without a shown figure this step is skipped, but the charge check further down then
    // withholds the yes.
    if (allow_charge && shown_charge_bytes) {
        auto const& counted = (*row)["counted_bytes"];
        if (counted.is_null() || counted.get<std::uint64_t>() < *shown_charge_bytes)
            return std::unexpected(std::string(kAllowanceChanged));
    }

    Json first_arguments = Json::object();
    first_arguments["group_id"] = *checked;
    first_arguments["fanout_id"] = fanout;
    first_arguments["allow_charge"] = allow_charge;
    auto first = daemon_link::daemon_tool_call(record, "group_file_download", first_arguments, kDownloadFirstTurnLimit);
    if (!first)
        return std::unexpected(first.error());
    auto status = daemon_link::string_field(*first, { "status" });
    // The first turn may already settle the matter, for instance with "not_found"; such an answer
    // is returned without a confirmation. A bare "started" is not accepted here and fails in the
    // next step, because no confirmation is waiting.
    if (auto state = member(*first, "state"); !(state && *state == "awaiting_user_confirmation") && status != "started"
        && one_of(kDownloadStatuses, status))
        return group_file_download_answer(*first, fanout, allow_charge);

    auto confirm = group_file_download_confirm_args(*first, fanout);
    if (!confirm)
        return std::unexpected(confirm.error());
    // Decides whether a yes is covered by what the owner agreed to. With charging refused, a
    // missing figure or 0 goes on. With charging allowed, a figure is needed on both sides: shown
    // 500 lets 500 through and stops 501.
    auto may_charge = member(*first, "may_charge_bytes");
    bool goes_on = false;
    if (absent(may_charge))
        goes_on = !allow_charge;
    else if (is_unsigned_integer(*may_charge)) {
        auto bytes = may_charge->get<std::uint64_t>();
        goes_on = allow_charge ? shown_charge_bytes && bytes <= *shown_charge_bytes : bytes == 0;
    } else
        return std::unexpected(std::string(kDownloadDidNotStart));
    // Leaves without answering, so the opened confirmation gets no yes from this code.
    if (!goes_on)
        return std::unexpected(std::string(kAllowanceChanged));
    auto confirmed = daemon_link::daemon_tool_call(record, "confirm", *confirm, kDownloadConfirmLimit);
    if (!confirmed)
        return std::unexpected(confirmed.error());
    return group_file_download_answer(*confirmed, fanout, allow_charge);
}

std::expected<Json, std::string> group_files(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                             std::string const& group_id)
{
    auto orvik = group_orvik_for(live, orvik_id);
    if (!orvik)
        return std::unexpected(orvik.error());
    return group_files_for_record(orvik->record, orvik->orvik_id, group_id);
}

std::expected<Json, std::string> group_file_download(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                     std::string const& group_id, std::string const& fanout_id,
                                                     bool allow_charge, std::optional<std::uint64_t> shown_charge_bytes)
{
    // The id reported in the end is the one of the resolved orvik, not the caller's text;
    // group_file_download_with knows just the record, so the id is added after it returns.
    auto orvik = group_orvik_for(live, orvik_id);
    if (!orvik)
        return std::unexpected(orvik.error());
    auto answer = group_file_download_with(group_id, fanout_id, allow_charge, shown_charge_bytes, orvik->record);
    if (!answer)
        return answer;
    (*answer)["orvik_id"] = orvik->orvik_id;
    return answer;
}

}
