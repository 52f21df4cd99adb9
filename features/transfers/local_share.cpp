/*
 * Sends a file already on this computer to one contact or one group by posting its reference to
 * the daemon, and reads back what became of a share. A request names the file by reference or by
 * transfer id; a transfer id costs one more daemon question that exchanges it for a reference, and
 * both ways then meet in the same share call. Both routes are posted through one helper that
 * yields only the answer's `data` object, so later steps read members without testing its kind. An
 * unavailable file is a successful answer with that status, while bad arguments, failed requests
 * and unreadable answers come back as failure text.
 */
#include "features/transfers/local_share.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/transport.h"
#include "features/transfers/local_resource.h"
#include "features/transfers/transfer_send.h"

#include <array>
#include <string_view>
#include <utility>
#include <variant>

namespace quillmere::features::transfers {

namespace {

using Failure = std::unexpected<std::string>;

constexpr char kShareRoute[] = "/api/v1/local-resource/share";
constexpr char kShareStatusRoute[] = "/api/v1/local-resource/share/status";

constexpr char kUnreadableFile[] = "The file response was not readable. Check the card again.";

// Makes a blank argument equal to a missing one, so the exactly-one checks count only values with
// text: a contact of "  " beside a group of "g1" means the group alone was chosen.
std::optional<std::string> present(std::optional<std::string> const& value)
{
    if (!value)
        return std::nullopt;
    auto trimmed = daemon_link::trim_unicode(*value);
    return trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
}

// A member that is a text, trimmed; empty when it is missing or no text.
std::string trimmed_text(Json const& object, char const* key)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return {};
    return std::string(daemon_link::trim_unicode(found->get_ref<std::string const&>()));
}

// Copies the member whatever its JSON kind, and turns a missing one into null so that the key
// still appears in the answer.
Json value_or_null(Json const& object, char const* key)
{
    auto found = object.find(key);
    return found == object.end() ? Json(nullptr) : *found;
}

// One POST of `body` to a local resource route, answered by the `data`
// object of the daemon's answer.
std::expected<Json, std::string> post_for_data(daemon_link::RegistryRecord const& record, char const* route,
                                               Json const& body, std::chrono::milliseconds limit)
{
    auto answer = daemon_link::request_json_with_daemon_message(record, "POST", route, common::dump_json(body), limit);
    if (!answer)
        return Failure(answer.error());
    // An answer that is no object, lacks `data`, or holds another kind there ends in the same
    // unreadable sentence; callers may rely on getting an object.
    if (answer->is_object())
        if (auto found = answer->find("data"); found != answer->end() && found->is_object())
            return std::move(*found);
    return Failure(kUnreadableFile);
}

// Serves both the daemon refusing the share itself and a transfer id that yields no reference, so
// the two cases look alike to the caller.
Json unavailable_answer(LocalResourceUnavailable const& unavailable)
{
    Json out = Json::object();
    out["status"] = "unavailable";
    out["reason"] = unavailable.reason;
    out["message"] = unavailable.message;
    return out;
}

// Compared exactly with the trimmed status, so "Queued" does not match. A word outside this list
// is still answered, with `accepted` false, and is not a failure.
constexpr std::array<std::string_view, 5> kAcceptedWords = { "queued", "offered", "accepted", "initiated",
                                                            "local_reference" };

// The first of message, hint, note and local_reference.open_hint that is a
// text decides the sentence; a blank one gives the default, not a later key.
std::optional<std::string> share_sentence(Json const& data)
{
    // Points into `data`, and the `!first` guard keeps the earliest match. A value that is not
    // text is passed over: message 5 with hint "Ready" gives "Ready", while message " " with the
    // same hint gives nothing.
    Json const* first = nullptr;
    for (char const* key : { "message", "hint", "note" })
        if (auto found = data.find(key); !first && found != data.end() && found->is_string())
            first = &*found;
    // The nested hint is consulted only when none of the three keys held a text, blank ones
    // included.
    if (!first)
        if (auto local = data.find("local_reference"); local != data.end() && local->is_object())
            if (auto hint = local->find("open_hint"); hint != local->end() && hint->is_string())
                first = &*hint;
    if (!first)
        return std::nullopt;
    auto trimmed = daemon_link::trim_unicode(first->get_ref<std::string const&>());
    return trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
}

Json optional_text(std::optional<std::string> const& value) { return value ? Json(*value) : Json(nullptr); }

}

std::expected<Json, std::string> share_local_resource_for_record(daemon_link::RegistryRecord const& record,
                                                                 std::string const& resource_ref,
                                                                 std::optional<std::string> const& contact_id,
                                                                 std::optional<std::string> const& group_id,
                                                                 std::optional<std::string> const& operation_id)
{
    auto reference = local_resource_ref_arg(resource_ref);
    if (!reference)
        return Failure(reference.error());
    auto contact = present(contact_id);
    auto group = present(group_id);
    // Equal flags mean both places or neither were given, and one comparison refuses both cases.
    // After it, a missing contact guarantees that `group` holds a value, which the else branch
    // below relies on.
    if (contact.has_value() == group.has_value())
        return Failure("Choose exactly one place to share this with.");

    Json body = Json::object();
    body["resource_ref"] = *reference;
    if (contact) {
        body["contact_id"] = *contact;
        // The daemon tells a repeat by this id; only a contact share has one.
        if (auto operation = present(operation_id))
            body["operation_id"] = *operation;
    } else {
        body["group_id"] = *group;
    }
    // A failed request returns here with its own text, before any status is read.
    auto data = post_for_data(record, kShareRoute, body, kLocalShareLimit);
    if (!data)
        return Failure(data.error());
    // Has to come before the status is read: "unavailable" is itself a non-blank status and would
    // otherwise go out as an ordinary unaccepted share without its reason. An unavailable answer
    // lacking a reason or sentence is not recognised here and does take that ordinary path.
    if (auto unavailable = local_resource_unavailable(*data))
        return unavailable_answer(*unavailable);
    auto status = trimmed_text(*data, "status");
    if (status.empty())
        return Failure("The file send response was not readable.");
    bool accepted = false;
    for (auto word : kAcceptedWords)
        accepted = accepted || status == word;

    Json out = Json::object();
    out["status"] = status;
    out["accepted"] = accepted;
    // The daemon's sentence wins; the default follows `accepted`. With no text given, "queued"
    // yields "The file is on its way." and "declined" yields "That file was not sent."
    out["message"] = share_sentence(*data).value_or(accepted ? "The file is on its way." : "That file was not sent.");
    if (status == "queued") {
        // A queued share must read as a queued file send; one that names no
        // transfer or contact is refused with the send's own sentence.
        auto outcome = classify_transfer_send_response(*data);
        if (!outcome)
            return Failure(outcome.error());
        // Only a queued answer carries these four keys; the other accepted words return status,
        // accepted and message alone. The first two come from the classifier and the last two
        // straight from `data`, each null when absent.
        out["operation_id"] = optional_text(outcome->operation_id);
        out["transfer_id"] = optional_text(outcome->transfer_id);
        out["contact_id"] = value_or_null(*data, "contact_id");
        out["created_at"] = value_or_null(*data, "created_at");
    }
    return out;
}

std::expected<Json, std::string> file_share_status_for_record(daemon_link::RegistryRecord const& record,
                                                              std::string const& operation_id,
                                                              std::string const& contact_id,
                                                              std::optional<std::string> const& transfer_id)
{
    auto operation = std::string(daemon_link::trim_unicode(operation_id));
    auto contact = std::string(daemon_link::trim_unicode(contact_id));
    // Operation and contact are both required and are checked before anything is sent; the
    // transfer id is optional and is left out of the body when blank.
    if (operation.empty() || contact.empty())
        return Failure("Ask about one exact share.");
    Json body = Json::object();
    body["operation_id"] = operation;
    body["contact_id"] = contact;
    if (auto transfer = present(transfer_id))
        body["transfer_id"] = *transfer;
    auto data = post_for_data(record, kShareStatusRoute, body, kLocalShareStatusLimit);
    if (!data)
        return Failure(data.error());
    // The status word is passed on as the daemon gave it, trimmed. There is no separate
    // unavailable form here and no `accepted` flag.
    auto status = trimmed_text(*data, "status");
    if (status.empty())
        return Failure("The file send status was not readable.");
    Json out = Json::object();
    out["status"] = status;
    // Missing or non-text members become empty strings here, unlike the queued share answer, which
    // uses null. `created_at` alone keeps its JSON kind, or is null when missing.
    out["operation_id"] = trimmed_text(*data, "operation_id");
    out["transfer_id"] = trimmed_text(*data, "transfer_id");
    out["contact_id"] = trimmed_text(*data, "contact_id");
    out["created_at"] = value_or_null(*data, "created_at");
    out["message"] = trimmed_text(*data, "message");
    return out;
}

std::expected<Json, std::string> local_resource_share_blocking(daemon_link::ProjectionLive& live,
                                                               std::string const& orvik_id,
                                                               LocalShareRequest const& request)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return Failure(bot.error());
    // One record serves both the exchange of a transfer id and the share that follows, so both
    // questions go to the same orvik's daemon.
    auto record = daemon_link::registry_record_for_projection_bot(*bot);
    auto reference = present(request.resource_ref);
    auto transfer = present(request.transfer_id);
    // The same both-or-neither test as for the destination, here for the file. The destination
    // itself is checked later, in the share call, so a wrong destination given with a transfer id
    // is found only after the exchange.
    if (reference.has_value() == transfer.has_value())
        return Failure("Choose one exact file to share.");
    if (reference)
        return share_local_resource_for_record(record, *reference, request.contact_id, request.group_id,
                                               request.operation_id);
    // Two layers come back: the outer one fails when the question could not be answered, the inner
    // one holds either a reference or the daemon's unavailable verdict.
    auto resource = transfer_local_resource_for_record(record, *transfer);
    if (!resource)
        return Failure(resource.error());
    // The verdict ends the work before anything is posted to the share route.
    if (auto const* unavailable = std::get_if<LocalResourceUnavailable>(&*resource))
        return unavailable_answer(*unavailable);
    // The variant has just two alternatives and the unavailable one has returned above, so this
    // `get` finds the reference.
    return share_local_resource_for_record(record, std::get<std::string>(*resource), request.contact_id,
                                           request.group_id, request.operation_id);
}

// Finds the orvik first and leaves the argument checks to the record-level read, so an unknown
// orvik is reported ahead of a blank operation id.
std::expected<Json, std::string> local_resource_share_status_blocking(daemon_link::ProjectionLive& live,
                                                                      std::string const& orvik_id,
                                                                      std::string const& operation_id,
                                                                      std::string const& contact_id,
                                                                      std::optional<std::string> const& transfer_id)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return Failure(bot.error());
    return file_share_status_for_record(daemon_link::registry_record_for_projection_bot(*bot), operation_id,
                                        contact_id, transfer_id);
}

}
