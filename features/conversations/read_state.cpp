/*
 * Fetches a daemon's exact-read state and posts exact reads to it. Each call looks up the registry
 * record, sends one request and hands status and body to a function that does no I/O and gives a
 * fixed result. A read-exact request is checked and rebuilt before the lookup, so an invalid one
 * never reaches the daemon. A refusal is an ordinary value with a status and a reason, while the
 * error side carries lookup, transport, HTTP and unreadable-answer failures. The snapshot code
 * shares the answer reader and the token check.
 */
#include "features/conversations/read_state.h"
#include "features/conversations/conversation_summaries.h"
#include "features/conversations/mark_read.h"
#include "features/conversations/read_exact_block.h"
#include "common/text.h"
#include "daemon_link/registry.h"
#include "daemon_link/transport.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace quillmere::features::conversations {

namespace {

// A reason outside this list is reported as a failure, not as a refusal. Keep the array size equal
// to the number of entries: a larger size would leave empty entries, and an empty reason would
// then count as known.
constexpr std::array<std::string_view, 16> kRefusalReasons = {
    "revoked",          "unsupported",          "stale_store",         "stale_epoch",
    "unauthorized",     "invalid_items",        "storage_error",       "too_many_items",
    "stale_activity",   "invalid_request",      "upgrade_required",    "snapshot_too_large",
    "operation_conflict", "unknown_conversation", "snapshot_unavailable", "read_state_incomplete",
};

// The names a request may carry, not the ones it must: snapshot_id is allowed in one mode only,
// and any name not listed refuses the whole request.
constexpr std::array<std::string_view, 9> kRequestMembers = {
    "version", "operation_id", "conversation_kind", "conversation_id", "store_incarnation",
    "request_epoch", "mode", "snapshot_id", "items",
};

// A request with 200 items passes; one with 201 is refused, not cut short.
constexpr std::size_t kMaxItems = 200;

std::string http_failure(std::uint16_t status) { return "daemon returned HTTP " + std::to_string(status); }

// 1 to 19 digits, no leading zero unless the whole text is "0".
bool is_revision_text(std::string_view text)
{
    // Checks the shape and not the signed range: "0" and "120" pass, "007", "-1" and "" do not.
    // Nineteen nines also pass, which exceeds a signed 64-bit integer but fits an unsigned one.
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text.front() == '0'))
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_blank(std::string_view text) { return common::trim(text).empty(); }

// Absent, null and wrongly typed members all come back as an empty text, so callers need a single
// test for them.
std::string text_or_empty(Json const& object, char const* key)
{
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool item_kind_allowed(std::string_view conversation, std::string_view item)
{
    if (conversation == "contact")
        return item == "message" || item == "transfer";
    if (conversation == "group")
        return item == "message";
    // Reached for "direct", the only other kind read_exact_request_body lets through. A new
    // conversation kind would silently get this rule until it has its own branch.
    return item == "note";
}

std::optional<Json> checked_item(Json const& item, std::string_view conversation_kind)
{
    if (!item.is_object() || item.size() != 3)
        return std::nullopt;
    auto kind = item.find("item_kind");
    auto stable = item.find("stable_id");
    if (kind == item.end() || !kind->is_string() || !item_kind_allowed(conversation_kind, kind->get<std::string>()))
        return std::nullopt;
    if (stable == item.end() || !stable->is_string())
        return std::nullopt;
    auto const& id = stable->get_ref<std::string const&>();
    // An id with outer spaces is refused rather than trimmed: turning " m1" into "m1" could name a
    // different item.
    if (id.empty() || common::trim(id) != id || !hex32_member(item, "activity_version"))
        return std::nullopt;
    Json rebuilt = Json::object();
    rebuilt["item_kind"] = kind->get<std::string>();
    rebuilt["stable_id"] = id;
    rebuilt["activity_version"] = item["activity_version"].get<std::string>();
    return rebuilt;
}

// A null reason stands for an absent one. Only a known reason becomes a refusal value; otherwise
// the caller's failure text is returned as the error.
std::expected<Json, std::string> refusal_from_reason(Json const* reason, std::string failure)
{
    if (reason && reason->is_string() && is_read_refusal_reason(reason->get_ref<std::string const&>()))
        return read_exact_refusal(reason->get_ref<std::string const&>());
    return std::unexpected(std::move(failure));
}

}

// A true result also means the key exists, which the later operator[] reads on const objects
// depend on.
bool hex32_member(Json const& object, char const* key)
{
    auto found = object.find(key);
    return found != object.end() && found->is_string() && is_hex32(found->get_ref<std::string const&>());
}

bool is_read_refusal_reason(std::string_view reason)
{
    return std::find(kRefusalReasons.begin(), kRefusalReasons.end(), reason) != kRefusalReasons.end();
}

Json read_exact_refusal(std::string_view reason)
{
    Json refusal = Json::object();
    refusal["status"] = "refused";
    refusal["reason"] = std::string(reason);
    return refusal;
}

std::expected<Json, std::string> read_state_view(std::uint16_t status, Json const& answer)
{
    // Tested before the general status check, which would turn it into an error. A 404 is instead
    // a normal view whose mode says exact reads are unavailable.
    if (status == 404)
        return Json { { "version", 1 }, { "capability", nullptr }, { "mode", "unavailable" } };
    if (status < 200 || status > 299)
        return std::unexpected(http_failure(status));
    if (!answer.is_object() || !answer.contains("data"))
        return std::unexpected("read status was not readable");
    Json const& data = answer["data"];
    Json view = Json::object();
    // A data member that is null or not an object still gives a view, with null version and
    // capability and an empty mode, whereas a body without data is an error.
    if (!data.is_object()) {
        view["version"] = nullptr;
        view["capability"] = nullptr;
        view["mode"] = "";
        return view;
    }
    view["version"] = data.contains("version") ? data["version"] : Json();
    auto capability = data.find("capability");
    view["capability"] = capability != data.end() && capability->is_string() ? *capability : Json();
    view["mode"] = text_or_empty(data, "mode");
    // A malformed token is left out rather than set to null, so a caller that finds the member can
    // rely on its form. The revision below follows the same rule.
    for (char const* key : { "store_incarnation", "request_epoch" })
        if (hex32_member(data, key))
            view[key] = data[key];
    auto revision = data.find("read_revision");
    if (revision != data.end() && revision->is_string() && is_revision_text(revision->get_ref<std::string const&>()))
        view["read_revision"] = *revision;
    return view;
}

// Stops at the first broken rule and returns nothing, without saying which rule it was. The body
// is assembled only after every check has passed, from checked values rather than by copying the
// request.
std::optional<Json> read_exact_request_body(Json const& request)
{
    if (!request.is_object())
        return std::nullopt;
    for (auto const& [name, ignored] : request.items())
        if (std::find(kRequestMembers.begin(), kRequestMembers.end(), name) == kRequestMembers.end())
            return std::nullopt;
    auto kind = request.find("conversation_kind");
    if (kind == request.end() || !kind->is_string())
        return std::nullopt;
    std::string conversation_kind = kind->get<std::string>();
    if (conversation_kind != "group" && conversation_kind != "direct" && conversation_kind != "contact")
        return std::nullopt;
    std::string conversation_id = text_or_empty(request, "conversation_id");
    std::string mode = text_or_empty(request, "mode");
    auto snapshot = request.find("snapshot_id");
    // In visible mode snapshot_id must be absent, and even a null one refuses the request. In
    // explicit_snapshot mode it must be a non-blank text.
    bool mode_ok = (mode == "visible" && snapshot == request.end())
        || (mode == "explicit_snapshot" && snapshot != request.end() && snapshot->is_string()
            && !is_blank(snapshot->get_ref<std::string const&>()));
    if (!mode_ok)
        return std::nullopt;
    auto version = request.find("version");
    // Integers only: 1.0 is refused however a reader typed it.
    if (version == request.end() || !version->is_number_integer() || version->get<std::int64_t>() != 1)
        return std::nullopt;
    auto operation = request.find("operation_id");
    if (operation == request.end() || !operation->is_string() || is_blank(operation->get_ref<std::string const&>())
        || is_blank(conversation_id))
        return std::nullopt;
    if (conversation_kind == "direct" && conversation_id != "owner-line")
        return std::nullopt;
    if (!hex32_member(request, "store_incarnation") || !hex32_member(request, "request_epoch"))
        return std::nullopt;
    auto items = request.find("items");
    // An empty list is refused too, so a request always names at least one item.
    if (items == request.end() || !items->is_array() || items->empty() || items->size() > kMaxItems)
        return std::nullopt;
    Json rebuilt_items = Json::array();
    for (auto const& item : *items) {
        auto rebuilt = checked_item(item, conversation_kind);
        if (!rebuilt)
            return std::nullopt;
        rebuilt_items.push_back(std::move(*rebuilt));
    }
    Json body = Json::object();
    body["version"] = 1u;
    body["operation_id"] = operation->get<std::string>();
    body["conversation_kind"] = conversation_kind;
    body["conversation_id"] = conversation_id;
    body["store_incarnation"] = request["store_incarnation"].get<std::string>();
    body["request_epoch"] = request["request_epoch"].get<std::string>();
    body["mode"] = mode;
    body["items"] = std::move(rebuilt_items);
    // The iterator is valid here because mode_ok required the member for this mode.
    if (mode == "explicit_snapshot")
        body["snapshot_id"] = snapshot->get<std::string>();
    return body;
}

// Maps each HTTP status to a verdict, a refusal or an error text. Success statuses are judged by
// data.status, and an unknown verdict there counts as unreadable.
std::expected<Json, std::string> read_exact_typed_answer(std::uint16_t status, Json const& answer)
{
    if (status >= 200 && status <= 299) {
        auto data = answer.is_object() ? answer.find("data") : answer.end();
        if (!answer.is_object() || data == answer.end() || !data->is_object())
            return std::unexpected("read answer was not readable");
        auto verdict = text_or_empty(*data, "status");
        // The data object is passed on whole, extra members included, because the snapshot code
        // still reads its own members from it.
        if (verdict == "applied" || verdict == "replayed")
            return *data;
        if (verdict == "refused") {
            auto reason = data->find("reason");
            return refusal_from_reason(reason == data->end() ? nullptr : &*reason, "read refusal was not readable");
        }
        return std::unexpected("read answer was not readable");
    }
    // These statuses can carry a typed reason. A 409 with "stale_epoch" becomes a refusal with
    // that reason, while one with an unlisted reason becomes "daemon returned HTTP 409".
    if (status == 400 || status == 409 || status == 500)
        return refusal_from_reason(error_member(answer, "reason"), http_failure(status));
    // A missing route is reported as the refusal "unsupported", so callers handle it like any
    // other refusal.
    if (status == 404)
        return read_exact_refusal("unsupported");
    return std::unexpected(http_failure(status));
}

std::expected<Json, std::string> desktop_conversation_read_state_blocking(std::string const& orvik_id)
{
    auto record = daemon_link::record_for_orvik(orvik_id);
    if (!record)
        return std::unexpected(record.error());
    auto answer = daemon_link::request_json_with_status(*record, "GET", "/api/v1/conversation/read-state",
                                                        std::nullopt, std::chrono::seconds(6));
    if (!answer)
        return std::unexpected(answer.error());
    return read_state_view(answer->first, answer->second);
}

std::expected<Json, std::string> desktop_conversation_read_exact_blocking(std::string const& orvik_id,
                                                                          Json const& request)
{
    auto envelope = [](std::string id, Json result) {
        Json answer = Json::object();
        answer["orvik_id"] = std::move(id);
        answer["result"] = std::move(result);
        return answer;
    };
    auto body = read_exact_request_body(request);
    // An invalid request is answered as a refusal, not an error. No record has been looked up yet,
    // so the envelope carries the id the caller gave.
    if (!body)
        return envelope(orvik_id, read_exact_refusal("invalid_request"));
    auto record = daemon_link::record_for_orvik(orvik_id);
    if (!record)
        return std::unexpected(record.error());
    auto answer = daemon_link::request_json_with_status(*record, "POST", "/api/v1/conversation/read-exact",
                                                        common::dump_json(*body), std::chrono::seconds(6));
    if (!answer)
        return std::unexpected(answer.error());
    auto result = read_exact_typed_answer(answer->first, answer->second);
    if (!result)
        return std::unexpected(result.error());
    auto verdict = text_or_empty(*result, "status");
    if (verdict == "applied" || verdict == "replayed")
        CONVERSATION_SUMMARIES_CACHE().empty();
    // Refusals from the daemon leave here as well. The record's own id is preferred, with the
    // caller's id used when the record has none.
    return envelope(record->orvik_id.value_or(orvik_id), std::move(*result));
}

}
