/*
 * Turns requests about shared files and skills into daemon calls and reshapes the answers into
 * JSON for the page. The builders at the top check and trim the input and give a tool name with
 * arguments; the *_for_record functions make the call and hold the answer against the ids that
 * were asked for. The public commands at the bottom first find the orvik and then hand its record
 * to that inner layer. Failures travel as text in std::expected, from the first step that refuses
 * up to the caller. Nothing is kept between calls, so a status is as fresh as its own read.
 */
#include "features/groups/group_attachments.h"
#include "features/groups/group_files.h"
#include "features/groups/group_frame.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/tool_call.h"
#include "daemon_link/transport.h"

#include <algorithm>
#include <array>

namespace quillmere::features::groups {

namespace {

// Words that may explain a direct_only state, where an empty reason passes too. A word missing
// from this list makes the whole status unreadable, so a new daemon reason has to be added here
// before it can be shown. The array size must match the count of words: a size that is too large
// leaves empty entries at the end.
constexpr std::array<std::string_view, 10> kDirectOnlyReasons = {
    "guest", "allowance", "store_off", "too_large", "store_full", "file_changed", "upload_stalled",
    "seal_incomplete", "store_unavailable", "held_bytes_exceeded",
};
// An ended share must give one of these, and an empty reason is refused. A spare empty entry here
// would let an empty reason through one_of, so keep the 4 in step with the words.
constexpr std::array<std::string_view, 4> kShareEndedReasons = { "closed", "expired", "mismatch", "file_changed" };
// Counts bytes, not characters: 64 two-byte UTF-8 characters just fit, 65 do not.
constexpr std::size_t kCardTextMaxBytes = 128;
// The resource question goes to this route as a POST, not through daemon_tool_call as the other
// requests here do.
constexpr char const* kResourceRoute = "/api/v1/local-resource/attachment";

// Exact match, case included. N is deduced from the argument, so one helper serves both reason
// lists in spite of their different lengths.
template<std::size_t N>
bool one_of(std::array<std::string_view, N> const& words, std::string_view word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The pointer leads into `object` and holds only while that object lives unchanged. A missing key
// and a non-object both give nullptr, but a key whose value is JSON null gives a real pointer;
// absent() folds the two together.
Json const* member(Json const& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(std::string(key));
    return found == object.end() ? nullptr : &*found;
}

// Once this is false the pointer may be dereferenced, which the checks below rely on through
// short-circuit evaluation.
bool absent(Json const* value) { return !value || value->is_null(); }

std::string trimmed(std::string_view text) { return std::string(daemon_link::trim_unicode(text)); }
std::string trimmed_text(Json const& object, std::string_view key) { return trimmed(plain_text(object, key)); }
// No value, an empty text and pure white space all come out as the empty string, so callers need a
// single empty() test.
std::string trimmed_or_empty(std::optional<std::string> const& text) { return text ? trimmed(*text) : std::string(); }
Json text_or_null(std::optional<std::string> text) { return text ? Json(std::move(*text)) : Json(nullptr); }

// Absent or null, else an unsigned integer; nothing else passes.
bool unsigned_or_absent(Json const* value) { return absent(value) || is_unsigned_integer(*value); }

}

// ---------------------------------------------------------------------------
// Sharing

std::expected<ToolCall, std::string> group_share_file_args(std::string const& group_id, std::string const& file_path)
{
    // The group id is checked first, so when both inputs are bad the caller hears about the group
    // and not the file.
    auto checked = group_id_arg(group_id);
    if (!checked)
        return std::unexpected(checked.error());
    // The blank test only decides whether to refuse. " a.txt" passes and keeps its leading space,
    // while "   " is turned away.
    if (daemon_link::is_blank_unicode(file_path))
        return std::unexpected(std::string(kChooseFileToShare));
    Json arguments = Json::object();
    arguments["group_id"] = std::move(*checked);
    // The path as the page has it: white space at either end is part of a
    // file name as far as the daemon knows.
    arguments["file_path"] = file_path;
    return ToolCall { "group_share_file", std::move(arguments) };
}

std::expected<ToolCall, std::string> group_share_skill_args(std::string const& group_id,
                                                            std::optional<std::string> const& catalog_id,
                                                            std::optional<std::string> const& skill_name)
{
    auto checked = group_id_arg(group_id);
    if (!checked)
        return std::unexpected(checked.error());
    // Here trimming changes what is sent, unlike the file path above.
    auto catalog = trimmed_or_empty(catalog_id);
    auto name = trimmed_or_empty(skill_name);
    // One of the two is enough, and when both are given both are sent.
    if (catalog.empty() && name.empty())
        return std::unexpected(std::string(kChooseSkillToShare));
    Json arguments = Json::object();
    arguments["group_id"] = std::move(*checked);
    // A blank value is left out of the arguments altogether, so the daemon never receives an empty
    // catalog_id or skill_name from here.
    if (!catalog.empty())
        arguments["catalog_id"] = std::move(catalog);
    if (!name.empty())
        arguments["skill_name"] = std::move(name);
    return ToolCall { "group_share_skill", std::move(arguments) };
}

// Accepts a share only when the answer says "accepted", names a fan-out and repeats the requested
// kind. Status and kind are compared without trimming; the ids are trimmed first. Every mismatch
// gives the same refusal text, chosen by kind.
std::expected<Json, std::string> normalize_group_attachment_accept(Json const& answer, std::string const& orvik_id,
                                                                   std::string const& group_id, std::string const& kind)
{
    auto refusal = std::string(kind == "skill" ? kSkillNotShared : kFileNotShared);
    auto requested_room = trimmed(group_id);
    auto fanout = trimmed_text(answer, "fanout_id");
    // The answer may leave the room out, but it may not name another one. Asked for " r1 ", an
    // answer with "r1" passes, one with "r2" is refused, and one with no group_id is filled in
    // below as "r1".
    auto room = trimmed_text(answer, "group_id");
    if (plain_text(answer, "status") != "accepted" || fanout.empty() || plain_text(answer, "kind") != kind
        || (!room.empty() && room != requested_room))
        return std::unexpected(refusal);
    Json accepted = Json::object();
    accepted["status"] = "accepted";
    accepted["orvik_id"] = orvik_id;
    accepted["group_id"] = room.empty() ? requested_room : room;
    accepted["fanout_id"] = std::move(fanout);
    accepted["kind"] = kind;
    // These fields are carried over by key and play no part in deciding whether the share was
    // accepted.
    for (auto key : { "file_name", "file_size", "skill_name", "recipients", "delivery_window_secs", "card_message_id",
                      "note" })
        accepted[key] = copied(answer, key);
    return accepted;
}

// ---------------------------------------------------------------------------
// Delivery status

std::expected<ToolCall, std::string> group_attachment_status_args(std::optional<std::string> const& fanout_id,
                                                                  std::optional<std::string> const& group_id,
                                                                  bool include_members)
{
    // The fan-out id wins over the group id: with both given, only fanout_id is sent. The room is
    // used when the fan-out id is blank, and two blank ids are refused before any call is made.
    Json arguments = Json::object();
    arguments["include_members"] = include_members;
    if (auto id = trimmed_or_empty(fanout_id); !id.empty())
        arguments["fanout_id"] = std::move(id);
    else if (auto room = trimmed_or_empty(group_id); !room.empty())
        arguments["group_id"] = std::move(room);
    else
        return std::unexpected(std::string(kChooseShareToCheck));
    return ToolCall { "group_attachment_status", std::move(arguments) };
}

// Tests that the key is there, not what it holds. A null share_expires_at therefore still counts
// as a file share status and is then refused by the projection, instead of slipping through as
// some other kind of answer.
bool is_group_file_share_status(Json const& payload)
{
    return plain_text(payload, "kind") == "file" && payload.is_object() && payload.contains("share_expires_at");
}

// Builds a fresh object from checked fields, so a key the daemon adds does not reach the page
// until it is listed here. Most bad fields fail the whole status with one text. A few are softened
// instead: a file name with a separator, a `stored` that is no boolean and a `direct` that is no
// object.
std::expected<Json, std::string> group_file_share_status_projection(Json const& payload, std::string const& orvik_id)
{
    auto unreadable = [] { return std::unexpected(std::string(kFileShareUnreadable)); };
    auto state = trimmed_text(payload, "state");
    // The raw member must be a string as well, since `state` is already reduced to trimmed text.
    // The four words are a closed set; "kept" is not among them and has its own function below.
    if (!member(payload, "state") || !member(payload, "state")->is_string()
        || !(state == "uploading" || state == "available" || state == "direct_only" || state == "ended"))
        return unreadable();
    // Required, and null is not enough. Zero passes, as only the type is tested.
    auto expires = member(payload, "share_expires_at");
    if (!expires || !is_unsigned_integer(*expires))
        return unreadable();
    auto reason = trimmed_text(payload, "reason");
    // The reason has to suit the state: an ended share needs one, a direct_only share may have
    // one, and the other two states must have none. So direct_only with "guest" passes, while
    // available with "guest" makes the status unreadable.
    bool reason_fits = state == "ended"         ? one_of(kShareEndedReasons, reason)
                       : state == "direct_only" ? reason.empty() || one_of(kDirectOnlyReasons, reason)
                                                : reason.empty();
    if (!reason_fits)
        return unreadable();
    // Stays null when the daemon sends no upload, which keeps "no upload" apart from an upload at
    // 0 percent.
    Json upload = nullptr;
    if (auto given = member(payload, "upload"); !absent(given)) {
        if (!given->is_object())
            return unreadable();
        auto percent = member(*given, "percent");
        auto paused = member(*given, "paused");
        // The type test stands before get<std::uint64_t>() so that a text or a negative number is
        // refused and never converted. 100 passes and 101 does not.
        if (!percent || !is_unsigned_integer(*percent) || percent->get<std::uint64_t>() > 100
            || (!absent(paused) && !paused->is_boolean()))
            return unreadable();
        upload = Json::object();
        upload["percent"] = *percent;
        // A missing or null `paused` means false; any other non-boolean has already been refused.
        upload["paused"] = !absent(paused) && paused->get<bool>();
    }
    // Both ids must be readable here, though the caller has compared them already: this function
    // is public and may be given a payload directly.
    auto fanout = group_file_text(payload, "fanout_id");
    auto room = group_file_text(payload, "group_id");
    if (!fanout || !room)
        return unreadable();
    if (!unsigned_or_absent(member(payload, "file_size")) || !unsigned_or_absent(member(payload, "resets_at")))
        return unreadable();
    // Both counts start at zero and are replaced one by one. {"serving": 2} gives serving 2 and
    // waiting 0, but {"serving": "2"} fails the status.
    Json direct = Json::object();
    direct["serving"] = 0;
    direct["waiting"] = 0;
    if (auto given = member(payload, "direct"); given && given->is_object())
        for (auto key : { "serving", "waiting" }) {
            auto count = member(*given, key);
            if (!unsigned_or_absent(count))
                return unreadable();
            if (!absent(count))
                direct[key] = *count;
        }
    // Absent is fine; otherwise the value must be a string within the byte limit. is_string() has
    // to come first, because get_ref throws on another type.
    for (auto key : { "card_state", "card_message_id" })
        if (auto given = member(payload, key); !absent(given)
            && !(given->is_string() && given->get_ref<std::string const&>().size() <= kCardTextMaxBytes))
            return unreadable();
    if (auto visible = member(payload, "history_visible"); !absent(visible) && !visible->is_boolean())
        return unreadable();

    // A name holding either kind of slash is emptied and the rest of the status is kept, so
    // "a/b.txt" shows as no name. Both separators count on every platform.
    auto name = group_file_text(payload, "file_name").value_or("");
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        name.clear();
    // Missing, null or of another type all read as false below, so the page is told a copy is
    // stored only on an explicit true.
    auto stored = member(payload, "stored");
    Json status = Json::object();
    status["orvik_id"] = orvik_id;
    status["fanout_id"] = std::move(*fanout);
    status["group_id"] = std::move(*room);
    status["kind"] = "file";
    // Marks this full shape; the reduced one from kept_file_status carries `kept` instead.
    status["file_share"] = true;
    status["file_name"] = std::move(name);
    status["file_size"] = copied(payload, "file_size");
    status["resets_at"] = copied(payload, "resets_at");
    status["sentence"] = text_or_null(group_file_sentence(payload, "sentence"));
    status["direct_sentence"] = text_or_null(group_file_sentence(payload, "direct_sentence"));
    status["state"] = state;
    status["stored"] = stored && stored->is_boolean() && stored->get<bool>();
    status["share_expires_at"] = *expires;
    // An empty reason becomes null, so the page need not tell an empty text from none.
    status["reason"] = reason.empty() ? Json(nullptr) : Json(reason);
    status["direct"] = std::move(direct);
    status["upload"] = std::move(upload);
    status["card_state"] = copied(payload, "card_state");
    status["card_message_id"] = copied(payload, "card_message_id");
    status["history_visible"] = copied(payload, "history_visible");
    return status;
}

namespace {

// The reduced status for a kept file. It has no expiry and its state is outside the four known
// words, so the full projection would refuse it. Only the two ids are required; state and stored
// are set here and not copied from the payload.
std::expected<Json, std::string> kept_file_status(Json const& payload, std::string const& orvik_id)
{
    auto fanout = trimmed_text(payload, "fanout_id");
    auto room = trimmed_text(payload, "group_id");
    if (fanout.empty() || room.empty())
        return std::unexpected(std::string(kFileShareUnreadable));
    Json status = Json::object();
    status["orvik_id"] = orvik_id;
    status["fanout_id"] = std::move(fanout);
    status["group_id"] = std::move(room);
    status["kind"] = "file";
    status["kept"] = true;
    status["state"] = "kept";
    status["stored"] = false;
    status["sentence"] = text_or_null(group_file_sentence(payload, "sentence"));
    return status;
}

}

// Reads a status and picks the shape to return: kept file, full file share, or the daemon's own
// object with orvik_id added. The ids are compared before the shape is chosen, so an answer about
// another share is never projected.
std::expected<Json, std::string> group_attachment_status_for_record(daemon_link::RegistryRecord const& record,
                                                                    std::string const& orvik_id,
                                                                    std::optional<std::string> const& fanout_id,
                                                                    std::optional<std::string> const& group_id,
                                                                    bool include_members)
{
    auto call = group_attachment_status_args(fanout_id, group_id, include_members);
    if (!call)
        return std::unexpected(call.error());
    auto payload = daemon_link::daemon_tool_call(record, call->first, call->second, kRoomReadLimit);
    if (!payload)
        return std::unexpected(payload.error());
    // Has to come before contains() and the keyed write at the end, which need an object.
    if (!payload->is_object())
        return std::unexpected(std::string(kStatusOtherRoom));
    // A not_found answer is let past the id and kind checks, since there may be no share for it to
    // name.
    if (plain_text(*payload, "status") != "not_found") {
        auto fanout = plain_text(*payload, "fanout_id");
        auto room = plain_text(*payload, "group_id");
        auto kind = plain_text(*payload, "kind");
        auto asked_fanout = trimmed_or_empty(fanout_id);
        auto asked_room = trimmed_or_empty(group_id);
        // An id is compared only if the caller gave it. With both given, only the fan-out id was
        // sent, yet the room is still compared here, which catches a fan-out that belongs to
        // another room. The daemon's ids are not trimmed, so "f1 " does not match "f1".
        if (fanout.empty() || room.empty() || (kind != "file" && kind != "skill")
            || (!asked_fanout.empty() && fanout != asked_fanout) || (!asked_room.empty() && room != asked_room))
            return std::unexpected(std::string(kStatusOtherRoom));
    }
    // Excludes the next branch through the expiry key. A payload that says "kept" and still has
    // share_expires_at goes to the full projection and is refused there for its state.
    if (plain_text(*payload, "kind") == "file" && plain_text(*payload, "state") == "kept"
        && !payload->contains("share_expires_at"))
        return kept_file_status(*payload, orvik_id);
    if (is_group_file_share_status(*payload))
        return group_file_share_status_projection(*payload, orvik_id);
    (*payload)["orvik_id"] = orvik_id;
    // Reached by skill shares, not_found answers and file answers without an expiry that are not
    // kept. Apart from orvik_id, which is added or overwritten, the object goes out as the daemon
    // sent it.
    return std::move(*payload);
}

// ---------------------------------------------------------------------------
// Stopping

std::expected<Json, std::string> group_attachment_cancel_for_record(daemon_link::RegistryRecord const& record,
                                                                    std::string const& orvik_id,
                                                                    std::string const& fanout_id)
{
    // Trimmed once and used for the arguments, the comparisons and the result, so they all speak
    // of the same id.
    auto fanout = trimmed(fanout_id);
    if (fanout.empty())
        return std::unexpected(std::string(kChooseShareToStop));
    auto not_stopped = [] { return std::unexpected(std::string(kShareNotStopped)); };
    Json arguments = Json::object();
    arguments["fanout_id"] = fanout;
    auto answer = daemon_link::daemon_tool_call(record, "group_attachment_cancel", arguments, kCancelLimit);
    if (!answer)
        return std::unexpected(answer.error());
    // Checked before the status word, so that a "cancelled" meant for another share is not
    // reported for this one.
    if (trimmed_text(*answer, "fanout_id") != fanout)
        return not_stopped();
    auto status = plain_text(*answer, "status");
    // This word is final by itself and brings delivery counts with it. The two words handled
    // further down need a second read.
    if (status == "cancelled") {
        Json outcome = Json::object();
        outcome["status"] = "cancelled";
        outcome["orvik_id"] = orvik_id;
        outcome["fanout_id"] = fanout;
        for (auto key : { "stopped", "already_sent", "in_flight", "failed", "note" })
            outcome[key] = copied(*answer, key);
        return outcome;
    }
    if (status != "stopped" && status != "already_ended")
        return not_stopped();
    // The cancel's word alone proves nothing: the share's own status must
    // show it ended.
    Json check = Json::object();
    // The fan-out id is known not to be blank here, so the arguments are put together directly.
    // The second read has its own limit, so a cancel may take up to kCancelLimit plus
    // kRoomReadLimit.
    check["include_members"] = false;
    check["fanout_id"] = fanout;
    auto read = daemon_link::daemon_tool_call(record, "group_attachment_status", check, kRoomReadLimit);
    if (!read)
        return std::unexpected(read.error());
    // The proof needs the file share shape, the same fan-out and the state "ended". A share still
    // reported as "available" gives not_stopped, whatever the cancel answered.
    if (!is_group_file_share_status(*read) || plain_text(*read, "fanout_id") != fanout
        || plain_text(*read, "state") != "ended")
        return not_stopped();
    // The cancel's own word is kept, so the page can tell "stopped" from "already_ended". The kind
    // can be fixed as "file" because the check above has just shown it.
    Json outcome = Json::object();
    outcome["status"] = status;
    outcome["orvik_id"] = orvik_id;
    outcome["fanout_id"] = fanout;
    outcome["kind"] = "file";
    return outcome;
}

// ---------------------------------------------------------------------------
// The local resource

std::expected<Json, std::string> group_attachment_resource_for_record(daemon_link::RegistryRecord const& record,
                                                                      std::string const& group_id,
                                                                      std::string const& fanout_id)
{
    // Unlike the status read, this one needs both ids, as the answer must match the card on each
    // of them.
    auto checked = group_id_arg(group_id);
    if (!checked)
        return std::unexpected(checked.error());
    auto fanout = trimmed(fanout_id);
    if (fanout.empty())
        return std::unexpected(std::string(kChooseFileToCheck));
    Json body = Json::object();
    // Copied and not moved: *checked is needed again to compare the answer.
    body["group_id"] = *checked;
    body["fanout_id"] = fanout;
    auto answer = daemon_link::request_json_with_daemon_message(record, "POST", kResourceRoute, common::dump_json(body),
                                                                kRoomReadLimit);
    if (!answer)
        return std::unexpected(answer.error());
    // The useful part sits under "data". The pointer leads into *answer, which must stay alive and
    // unchanged until the result is built.
    auto data = member(*answer, "data");
    if (!data || !data->is_object())
        return std::unexpected(std::string(kResourceNotReadable));
    // An empty list passes, since all_of is true for no elements; a single entry that is not a
    // string refuses the whole answer.
    auto actions = member(*data, "actions");
    if (!actions || !actions->is_array()
        || !std::all_of(actions->begin(), actions->end(), [](Json const& one) { return one.is_string(); }))
        return std::unexpected(std::string(kResourceActionsUnreadable));
    auto room = trimmed_text(*data, "group_id");
    auto id = trimmed_text(*data, "fanout_id");
    auto kind = trimmed_text(*data, "kind");
    auto role = trimmed_text(*data, "role");
    auto state = trimmed_text(*data, "state");
    auto message = trimmed_text(*data, "message");
    // Kind and role are closed sets, while state and message need only be non-empty, so a new
    // state word reaches the page without a change here. The ids are trimmed on both sides before
    // they are compared.
    if (room != *checked || id != fanout || (kind != "file" && kind != "skill") || (role != "receiver" && role != "sender")
        || state.empty() || message.empty())
        return std::unexpected(std::string(kResourceOtherCard));
    // Carries no orvik_id, unlike the status and cancel results, because this function is not
    // given one.
    Json resource = Json::object();
    resource["group_id"] = std::move(room);
    resource["fanout_id"] = std::move(id);
    resource["kind"] = std::move(kind);
    resource["role"] = std::move(role);
    resource["file_name"] = copied(*data, "file_name");
    resource["file_size"] = copied(*data, "file_size");
    resource["state"] = std::move(state);
    resource["message"] = std::move(message);
    resource["actions"] = *actions;
    resource["resource_ref"] = copied(*data, "resource_ref");
    return resource;
}

// ---------------------------------------------------------------------------
// The commands' works

namespace {

// The orvik first, then the arguments: an orvik that is not here is named
// before anything about the share.
template<typename Build>
std::expected<Json, std::string> share(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                       std::string const& group_id, std::string const& kind, Build build)
{
    // `build` runs only once the orvik is found, and the daemon is called only once `build` has
    // succeeded, so bad input costs no call.
    auto orvik = group_orvik_for(live, orvik_id);
    if (!orvik)
        return std::unexpected(orvik.error());
    auto call = build();
    if (!call)
        return std::unexpected(call.error());
    // Any kind other than "file" gets the skill limit.
    auto limit = kind == "file" ? kShareFileLimit : kShareSkillLimit;
    auto answer = daemon_link::daemon_tool_call(orvik->record, call->first, call->second, limit);
    if (!answer)
        return std::unexpected(answer.error());
    // Uses the orvik id that the lookup gave back, while the room is still the caller's raw text,
    // which the check trims itself.
    return normalize_group_attachment_accept(*answer, orvik->orvik_id, group_id, kind);
}

}

std::expected<Json, std::string> group_share_file(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                  std::string const& group_id, std::string const& file_path)
{
    // The lambda holds references to the parameters; that works because share() calls it before
    // returning and does not store it.
    return share(live, orvik_id, group_id, "file", [&] { return group_share_file_args(group_id, file_path); });
}

std::expected<Json, std::string> group_share_skill(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                   std::string const& group_id,
                                                   std::optional<std::string> const& catalog_id,
                                                   std::optional<std::string> const& skill_name)
{
    // The kind given here picks both the time limit and the refusal text, so it must agree with
    // the builder in the lambda.
    return share(live, orvik_id, group_id, "skill",
                 [&] { return group_share_skill_args(group_id, catalog_id, skill_name); });
}

std::expected<Json, std::string> group_attachment_status(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                         std::optional<std::string> const& fanout_id,
                                                         std::optional<std::string> const& group_id,
                                                         bool include_members)
{
    // As in the share commands, an unknown orvik is reported before blank ids are.
    auto orvik = group_orvik_for(live, orvik_id);
    if (!orvik)
        return std::unexpected(orvik.error());
    return group_attachment_status_for_record(orvik->record, orvik->orvik_id, fanout_id, group_id, include_members);
}

std::expected<Json, std::string> group_attachment_cancel(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                         std::string const& fanout_id)
{
    // Both daemon calls of a cancel then use this one record, so the check asks the same daemon
    // that was told to stop.
    auto orvik = group_orvik_for(live, orvik_id);
    if (!orvik)
        return std::unexpected(orvik.error());
    return group_attachment_cancel_for_record(orvik->record, orvik->orvik_id, fanout_id);
}

std::expected<Json, std::string> group_attachment_resource(daemon_link::ProjectionLive& live,
                                                           std::string const& orvik_id, std::string const& group_id,
                                                           std::string const& fanout_id)
{
    auto orvik = group_orvik_for(live, orvik_id);
    if (!orvik)
        return std::unexpected(orvik.error());
    // Passes the record alone, since the resource result does not name the orvik.
    return group_attachment_resource_for_record(orvik->record, group_id, fanout_id);
}

}
