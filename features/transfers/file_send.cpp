/*
 * Prices a file send, then starts, checks, resumes or cancels it through an orvik's daemon. Quote
 * and defer turn the page's choice into a request body; the later steps send just the operation id
 * and target kind. file_cost_request gives back a parsed body, a refusal object holding an error
 * code, or a failure text, and its callers must test for "error" before shaping the body, because
 * a refusal travels as a success value. Accepted answers are rebuilt from checked members, so
 * unlisted ones are dropped.
 */
#include "features/transfers/file_send.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/transport.h"
#include "features/devices/operation_quota.h"
#include "features/transfers/local_resource.h"
#include "features/transfers/send_quota.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <variant>

namespace quillmere::features::transfers {

namespace {

constexpr char kChooseOneFile[] = "Choose one exact file.";
constexpr char kChooseOneTarget[] = "Choose one contact or group.";
constexpr char kEstimateUnreadable[] = "The file estimate was not readable.";
constexpr char kStatusUnreadable[] = "The file status was not readable.";
constexpr char kOtherOperation[] = "The file result did not match this operation. Check its status.";
constexpr char kNoOperation[] = "Choose a saved file operation.";
constexpr char kNoSuchAction[] = "This file action is unavailable.";
constexpr char kTransferFileGone[] = "This file is unavailable. Choose it again.";
constexpr std::size_t kRefusalCodeMaxBytes = 80;
// This is 9007199254740991. Past it a double can no longer tell neighbours apart: 2^53 and 2^53 +
// 1 become the same number.
constexpr std::uint64_t kMaxSafeWhole = (std::uint64_t { 1 } << 53) - 1;

struct ActionRoute {
    std::string_view action;
    char const* route;
};
// The table is also the list of allowed actions: a word that is not in it is turned down before
// any request is made.
constexpr std::array<ActionRoute, 4> kActionRoutes = { {
    { "defer", "/api/v1/local-resource/file-defer" },
    { "status", "/api/v1/local-resource/file-defer/status" },
    { "resume", "/api/v1/local-resource/file-defer/resume" },
    { "cancel", "/api/v1/local-resource/file-defer/cancel" },
} };

// The internal-resource waits the page has words for; any other reason is
// the daemon's business and reaches the page as null.
constexpr std::array<std::string_view, 4> kReasonCodes = {
    "quota_exhausted", "file_class_rate_limited", "file_class_capacity", "multiple_resource_limits",
};

using Failure = std::unexpected<std::string>;

// Blank text counts as absent, so an empty field from the page does not count as a choice.
bool present(std::optional<std::string> const& text) { return text && !daemon_link::is_blank_unicode(*text); }

// The pointer leads into the object, so it is good only while that object lives unchanged. A
// missing key gives nullptr, but a key holding JSON null gives a pointer to a null value; several
// checks below depend on that difference.
Json const* member(Json const& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(std::string(key));
    return found == object.end() ? nullptr : &*found;
}

// A JSON integer from 0 to 2^53 - 1, as the page's numbers hold it exactly;
// a number written with a point or an exponent never is one.
bool safe_whole(Json const* value)
{
    if (!value)
        return false;
    // is_number_integer is true for unsigned values too, so the unsigned test comes first and a
    // figure above the signed range is compared without conversion. -1 fails in the second test,
    // and 5.0 is a float and reaches the final false.
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>() <= kMaxSafeWhole;
    if (value->is_number_integer())
        return value->get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(value->get<std::int64_t>()) <= kMaxSafeWhole;
    return false;
}

bool exact_word(Json const* value, std::string_view word) { return value && value->is_string() && value->get_ref<std::string const&>() == word; }

// Restricting the alphabet keeps free text from reaching the page as a code: "quota_exhausted"
// passes, while "Error 409" fails on its capital, space and digits.
bool refusal_code(std::string_view code)
{
    return code.size() <= kRefusalCodeMaxBytes
        && std::ranges::all_of(code, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// The shape matches the "error" member that callers look for, so a refusal can be passed along
// untouched.
Json refusal(std::string code) { return Json { { "error", Json { { "code", std::move(code) } } } }; }

// An id the daemon hands back: present, and null or a non-empty text with
// nothing to trim at either end.
bool readable_id(Json const* value)
{
    if (!value)
        return false;
    if (value->is_null())
        return true;
    if (!value->is_string())
        return false;
    auto const& text = value->get_ref<std::string const&>();
    // Trimming can only remove bytes, so an equal size proves there was nothing to trim.
    return !text.empty() && daemon_link::trim_unicode(text).size() == text.size();
}

std::expected<daemon_link::RegistryRecord, std::string> record_for(daemon_link::ProjectionLive& live,
                                                                   std::string const& orvik_id)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    return daemon_link::registry_record_for_projection_bot(*bot);
}

// The answer's `data`, reduced to the file intent answer of `operation_id`.
std::expected<Json, std::string> safe_file_intent(Json const& answer, std::string const& operation_id)
{
    auto const* data = member(answer, "data");
    if (!data || !data->is_object())
        return Failure(kFileResponseUnreadable);
    // Checked before any other field is read, so the status of another operation is not shown as
    // this one's.
    if (!exact_word(member(*data, "operation_id"), operation_id))
        return Failure(kOtherOperation);
    auto const* status = member(*data, "status");
    auto const* explicit_retry = member(*data, "requires_explicit_retry");
    // Any non-empty status word is accepted and passed on, but the retry flag must be a real
    // boolean; 1 or "true" makes the whole answer unreadable.
    if (!status || !status->is_string() || status->get_ref<std::string const&>().empty() || !explicit_retry
        || !explicit_retry->is_boolean())
        return Failure(kStatusUnreadable);
    // An unlisted reason becomes null instead of failing, so a new reason from the daemon does not
    // hide a valid status.
    Json reason = nullptr;
    if (auto const* code = member(*data, "reason_code"); code && code->is_string()
        && std::ranges::find(kReasonCodes, code->get_ref<std::string const&>()) != kReasonCodes.end())
        reason = *code;
    auto const* retry_after = member(*data, "retry_after_ms");
    auto const* transfer_id = member(*data, "transfer_id");
    auto const* fanout_id = member(*data, "fanout_id");
    // Both keys must be there even when their value is null. The pointers are dereferenced below,
    // so this check has to come first.
    if (!readable_id(transfer_id) || !readable_id(fanout_id))
        return Failure(kStatusUnreadable);
    auto const* message = member(*data, "message");

    Json intent = Json::object();
    intent["operation_id"] = operation_id;
    intent["status"] = *status;
    intent["transfer_id"] = *transfer_id;
    intent["fanout_id"] = *fanout_id;
    intent["requires_explicit_retry"] = *explicit_retry;
    intent["reason_code"] = std::move(reason);
    // The retry time and the message are optional extras: a missing or malformed one, such as -1
    // or 1.5 for the time, turns into null or an empty text and the rest of the answer stands.
    intent["retry_after_ms"] = safe_whole(retry_after) ? *retry_after : Json(nullptr);
    intent["message"] = message && message->is_string() ? *message : Json("");
    return intent;
}

}

std::expected<Json, std::string> file_cost_selection_for_record(daemon_link::RegistryRecord const& record,
                                                                FileSendChoice const& choice)
{
    bool by_path = present(choice.file_path);
    bool by_reference = present(choice.resource_ref);
    bool by_transfer = present(choice.transfer_id);
    // The flags add up as integers, so none chosen gives 0 and a path together with a transfer id
    // gives 2; both are turned down.
    if (by_path + by_reference + by_transfer != 1)
        return Failure(kChooseOneFile);
    Json selection = Json::object();
    if (by_path) {
        // The path goes out exactly as given, without trimming, since spaces at its ends can
        // belong to the file name.
        selection["file_path"] = *choice.file_path;
    } else if (by_reference) {
        auto reference = local_resource_ref_arg(*choice.resource_ref);
        if (!reference)
            return std::unexpected(reference.error());
        selection["resource_ref"] = std::move(*reference);
    } else {
        // The transfer id itself is not put in the selection; it is exchanged for the resource
        // reference behind it. The lookup can succeed without yielding a reference, and only the
        // string alternative of its result can be sent.
        auto found = transfer_local_resource_for_record(record, *choice.transfer_id);
        if (!found)
            return std::unexpected(found.error());
        auto const* reference = std::get_if<std::string>(&*found);
        if (!reference)
            return Failure(kTransferFileGone);
        selection["resource_ref"] = *reference;
    }
    bool to_contact = present(choice.contact_id);
    bool to_group = present(choice.group_id);
    // Equal flags mean either no target or two targets, so one comparison covers both mistakes.
    if (to_contact == to_group)
        return Failure(kChooseOneTarget);
    if (to_contact)
        selection["contact_id"] = *choice.contact_id;
    else
        selection["group_id"] = *choice.group_id;
    return selection;
}

std::expected<Json, std::string> file_cost_request(daemon_link::RegistryRecord const& record, std::string_view path,
                                                   Json const& body)
{
    auto exchanged = daemon_link::request_text_with_status(record, "POST", path, common::dump_json(body),
                                                           kFileSendRequestLimit);
    // A failed exchange does not show whether the daemon acted on the request, so it is reported
    // as unconfirmed, not as refused.
    if (!exchanged)
        return Failure(kFileSendUnconfirmed);
    // The body is parsed before the status is looked at, so an empty or non-JSON body is
    // unconfirmed even with status 200.
    auto parsed = common::parse_json(daemon_link::trim_unicode(exchanged->second));
    if (!parsed)
        return Failure(kFileSendUnconfirmed);
    auto status = exchanged->first;
    // Only these two statuses can count as a definite refusal, and only with a well-formed code. A
    // 409 with {"error":{"code":"quota_exhausted"}} becomes a refusal; a 500 with the same body
    // stays unconfirmed.
    if (status == 400 || status == 409) {
        auto const* error = member(*parsed, "error");
        auto const* code = error ? member(*error, "code") : nullptr;
        if (code && code->is_string() && refusal_code(code->get_ref<std::string const&>()))
            return refusal(code->get<std::string>());
        return Failure(kFileSendUnconfirmed);
    }
    // A success status with an "error" key, even a null one, is not accepted. Callers can
    // therefore rely on any top-level "error" they see having come from refusal.
    if (status >= 200 && status <= 299 && !member(*parsed, "error"))
        return std::move(*parsed);
    return Failure(kFileSendUnconfirmed);
}

// Checks the estimate member by member and returns a complete quote or a failure; a half-filled
// quote never leaves this function.
std::expected<Json, std::string> safe_file_quote(Json const& answer)
{
    auto const* data = member(answer, "data");
    if (!data || !data->is_object())
        return Failure(kFileResponseUnreadable);
    auto const* relay = member(*data, "relay_fallback");
    auto const* balance = member(*data, "central_balance");
    // The balance key must be present, but its value may be null; the two cases are told apart
    // below.
    if (!relay || !relay->is_object() || !balance)
        return Failure(kEstimateUnreadable);

    Json central = nullptr;
    // A null balance is passed on as null. An object must hold all three figures as safe whole
    // numbers, and one bad figure fails the entire quote.
    if (balance->is_object()) {
        central = Json::object();
        for (auto key : { "remaining_points", "as_of_unix_secs", "resets_at_unix_secs" }) {
            auto const* figure = member(*balance, key);
            if (!safe_whole(figure))
                return Failure(kEstimateUnreadable);
            central[key] = *figure;
        }
    } else if (!balance->is_null()) {
        return Failure(kEstimateUnreadable);
    }

    // The quote may show a bare name only: "report.pdf" passes, while "docs/report.pdf" and
    // "docs\report.pdf" fail, whichever separator the platform uses.
    auto const* name = member(*data, "file_name");
    if (!name || !name->is_string() || name->get_ref<std::string const&>().empty()
        || name->get_ref<std::string const&>().find_first_of("/\\") != std::string::npos)
        return Failure(kEstimateUnreadable);
    // These members have a single accepted word each, so the constants written into the quote
    // below match what the daemon said. Any other word fails the quote, because the page would
    // otherwise be shown an assessment the daemon did not make.
    if (!exact_word(member(*data, "route_assessment"), "undetermined") || !exact_word(member(*data, "turn_estimate"), "unknown")
        || !exact_word(member(*data, "affordability"), "unknown"))
        return Failure(kEstimateUnreadable);
    // Absent and null mean the same here and both become null in the quote. The relay's points
    // bound is stricter: its key must be present, though null is allowed.
    auto const* may_charge = member(*data, "may_charge_bytes");
    if (may_charge && !may_charge->is_null() && !safe_whole(may_charge))
        return Failure(kEstimateUnreadable);

    Json quote = Json::object();
    // Checks and copies a figure in one step under the same key. On false nothing has been written
    // for that key, and each caller gives up on the quote at once.
    auto whole = [&](char const* key) {
        auto const* figure = member(*data, key);
        if (!safe_whole(figure))
            return false;
        quote[key] = *figure;
        return true;
    };
    auto flag = [](Json const* value) { return value && value->is_boolean(); };
    quote["file_name"] = *name;
    if (!whole("file_size"))
        return Failure(kEstimateUnreadable);
    quote["may_charge_bytes"] = may_charge && !may_charge->is_null() ? *may_charge : Json(nullptr);
    if (!whole("recipient_count") || !whole("direct_max_bytes"))
        return Failure(kEstimateUnreadable);
    auto const* direct_eligible = member(*data, "direct_size_eligible");
    if (!flag(direct_eligible))
        return Failure(kEstimateUnreadable);
    quote["direct_size_eligible"] = *direct_eligible;
    if (!whole("relay_fallback_max_bytes"))
        return Failure(kEstimateUnreadable);
    quote["route_assessment"] = "undetermined";
    if (!whole("direct_payload_points"))
        return Failure(kEstimateUnreadable);
    auto const* relay_eligible = member(*relay, "size_eligible");
    auto const* upper_bound = member(*relay, "single_attempt_points_upper_bound");
    if (!flag(relay_eligible) || !upper_bound || (!upper_bound->is_null() && !safe_whole(upper_bound)))
        return Failure(kEstimateUnreadable);
    quote["relay_fallback"] = Json { { "size_eligible", *relay_eligible }, { "single_attempt_points_upper_bound", *upper_bound } };
    quote["turn_estimate"] = "unknown";
    quote["affordability"] = "unknown";
    quote["central_balance"] = std::move(central);
    return quote;
}

std::expected<Json, std::string> desktop_file_send_quote(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                         FileSendChoice const& choice)
{
    auto record = record_for(live, orvik_id);
    if (!record)
        return std::unexpected(record.error());
    // The record is resolved first because a choice made by transfer id has to be looked up
    // against it.
    auto selection = file_cost_selection_for_record(*record, choice);
    if (!selection)
        return std::unexpected(selection.error());
    auto answer = file_cost_request(*record, kFileQuoteRoute, *selection);
    if (!answer)
        return answer;
    // A refusal has no "data", so shaping it would replace its code with the unreadable-response
    // failure.
    if (member(*answer, "error"))
        return answer;
    return safe_file_quote(*answer);
}

std::expected<Json, std::string> file_intent_call_for_record(daemon_link::RegistryRecord const& record,
                                                             std::string_view action, Json const& body)
{
    auto route = std::ranges::find(kActionRoutes, action, &ActionRoute::action);
    if (route == kActionRoutes.end())
        return Failure(kNoSuchAction);
    // The id is needed before sending: the answer is matched against it, and without one no result
    // could be tied to this request.
    auto const* operation = member(body, "operation_id");
    if (!operation || !operation->is_string() || operation->get_ref<std::string const&>().empty())
        return Failure(kNoOperation);
    auto operation_id = operation->get<std::string>();
    auto answer = file_cost_request(record, route->route, body);
    if (!answer)
        return answer;
    if (member(*answer, "error"))
        return answer;
    auto intent = safe_file_intent(*answer, operation_id);
    if (!intent)
        return intent;
    // The quota is read only for a validated intent, so refusals and failures cost no second read.
    // Its result is handed on untested, leaving with_send_quota to deal with a failed read.
    auto quota = devices::read_operation_quota_at(record, devices::operation_quota_path_by("operation_id", operation_id));
    return with_send_quota(std::move(*intent), quota);
}

std::expected<Json, std::string> desktop_file_send_defer(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                         std::string const& operation_id, FileSendChoice const& choice)
{
    auto record = record_for(live, orvik_id);
    if (!record)
        return std::unexpected(record.error());
    // The selection carries the file and target; the caller's operation id is added to it, and
    // later steps use that id to name the same send. An empty id is caught in the shared call
    // below, before the defer request goes out.
    auto body = file_cost_selection_for_record(*record, choice);
    if (!body)
        return body;
    (*body)["operation_id"] = operation_id;
    return file_intent_call_for_record(*record, "defer", *body);
}

namespace {

// Shared path of the three follow-up steps. Unlike defer, it does not repeat the file or the exact
// target, so the daemon has to find the send by its operation id. The target kind is passed on
// unchanged.
std::expected<Json, std::string> file_send_step(daemon_link::ProjectionLive& live, std::string_view action,
                                                std::string const& orvik_id, std::string const& operation_id,
                                                std::string const& target_kind)
{
    auto record = record_for(live, orvik_id);
    if (!record)
        return std::unexpected(record.error());
    return file_intent_call_for_record(*record, action,
                                       Json { { "operation_id", operation_id }, { "target_kind", target_kind } });
}

}

std::expected<Json, std::string> desktop_file_send_status(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                          std::string const& operation_id, std::string const& target_kind)
{
    return file_send_step(live, "status", orvik_id, operation_id, target_kind);
}

std::expected<Json, std::string> desktop_file_send_resume(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                          std::string const& operation_id, std::string const& target_kind)
{
    return file_send_step(live, "resume", orvik_id, operation_id, target_kind);
}

// A refused cancel still comes back as a success value, holding "error" with a code, so the caller
// must look for that member before treating the value as a file intent.
std::expected<Json, std::string> desktop_file_send_cancel(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                          std::string const& operation_id, std::string const& target_kind)
{
    return file_send_step(live, "cancel", orvik_id, operation_id, target_kind);
}

}
