/*
 * Sends a file through the daemon and reduces the answer to a fixed outcome or a refusal text for
 * the user. The blocking entry point checks its input, finds the bot, makes the call and passes
 * the answer on to be classified. Only an accepted send about the right contact leads to a second
 * call, which looks for the new transfer in the conversation's list. Everything before that second
 * call can refuse the send, while the second call can only set `tracked`. Nothing is kept between
 * sends.
 */
#include "features/transfers/transfer_send.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"
#include "features/transfers/transfer_rows.h"

#include <array>
#include <utility>

namespace quillmere::features::transfers {

namespace {

using Refusal = std::unexpected<std::string>;

// An id as the daemon must write it: absent or null is no id; a non-empty
// text without surrounding white space is the id; anything else is
// malformed (false).
std::expected<std::optional<std::string>, bool> read_id(Json const& answer, char const* key)
{
    auto found = answer.find(key);
    if (found == answer.end() || found->is_null())
        return std::optional<std::string> {};
    if (found->is_string()) {
        auto const& text = found->get_ref<std::string const&>();
        // Trimming only shortens, so equal sizes mean there was nothing to trim: " t1" is 3 bytes
        // against 2 and is malformed.
        if (!text.empty() && daemon_link::trim_unicode(text).size() == text.size())
            return std::optional<std::string>(text);
    }
    // The value false carries no meaning of its own. Callers test the outer result for malformed
    // and the inner optional for absent.
    return std::unexpected(false);
}

// Strict on type: the text "true" and the number 1 are not true.
bool is_true(Json const& answer, char const* key)
{
    auto found = answer.find(key);
    return found != answer.end() && found->is_boolean() && found->get<bool>();
}

// Not the opposite of `is_true`: an absent or non-boolean member is neither.
bool is_false(Json const& answer, char const* key)
{
    auto found = answer.find(key);
    return found != answer.end() && found->is_boolean() && !found->get<bool>();
}

// The daemon's status words that commit to a send, and what each becomes.
struct Mapping {
    char const* daemon;
    char const* outcome;
};
// Words are matched whole and with their case. The array size must equal the number of pairs, as a
// spare slot would hold null pointers that the lookup compares with the status.
constexpr std::array<Mapping, 6> kMappings = { {
    { "queued", "queued" },
    { "offered", "awaiting_recipient" },
    { "initiated", "started" },
    { "resource_wait", "resource_wait" },
    { "owner_deferred", "owner_deferred" },
    { "local_reference", "on_this_device" },
} };

// The refusal of an answer whose status is not one of the mapped words:
// its own `message` when present (even when unusable, it then never falls
// back to `hint`), else its `hint`, when a non-blank text.
std::string unmapped_refusal(Json const& answer)
{
    auto found = answer.find("message");
    // The fallback depends on presence alone: {"message":5,"hint":"Try later"} ends in the general
    // text, not in the hint.
    if (found == answer.end())
        found = answer.find("hint");
    if (found != answer.end() && found->is_string()) {
        auto trimmed = daemon_link::trim_unicode(found->get_ref<std::string const&>());
        if (!trimmed.empty())
            return std::string(trimmed);
    }
    return kTransferNotSent;
}

// Keeps the key in the answer with null, so the reader need not tell absent from unknown.
Json optional_text(std::optional<std::string> const& value) { return value ? Json(*value) : Json(nullptr); }

}

// Contradictions and malformed ids are refused before the status is looked up, so even
// "local_reference" fails with a malformed id. File name and size are only informative, and
// unusable ones are left empty without refusing the send.
std::expected<TransferSendOutcome, std::string> classify_transfer_send_response(Json const& answer)
{
    if (!answer.is_object())
        return Refusal(kTransferNotSent);
    // The answer is const, so indexing it is valid only for a key that exists; hence `contains`
    // comes first.
    auto status = answer.contains("status") && answer["status"].is_string() ? answer["status"].get<std::string>() : std::string();
    auto transfer_id = read_id(answer, "transfer_id");
    auto operation_id = read_id(answer, "operation_id");
    if (!transfer_id || !operation_id)
        return Refusal(kTransferNotSent);
    // Cancellation outweighs any status word, "queued" included.
    if (is_true(answer, "cancelled"))
        return Refusal(kTransferNotSent);
    // Only an explicit false contradicts the status; an answer without the `queued` member goes
    // on.
    if (status == "queued" && is_false(answer, "queued"))
        return Refusal(kTransferNotSent);

    TransferSendOutcome outcome;
    if (auto found = answer.find("file_name"); found != answer.end() && found->is_string()) {
        auto trimmed = daemon_link::trim_unicode(found->get_ref<std::string const&>());
        if (!trimmed.empty())
            outcome.file_name = std::string(trimmed);
    }
    if (auto found = answer.find("file_size"); found != answer.end()) {
        // Unsigned is asked first because sizes above the signed 64-bit maximum would not survive
        // the signed read. A negative or fractional number leaves the size empty.
        if (found->is_number_unsigned())
            outcome.file_size = found->get<std::uint64_t>();
        else if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
            outcome.file_size = static_cast<std::uint64_t>(found->get<std::int64_t>());
    }

    Mapping const* mapping = nullptr;
    for (auto const& candidate : kMappings)
        if (status == candidate.daemon)
            mapping = &candidate;
    // The one refusal here that may use the daemon's own words.
    if (!mapping)
        return Refusal(unmapped_refusal(answer));
    outcome.status = mapping->outcome;
    // A file that stays on this computer is no transfer: whatever ids the
    // answer held are not passed on.
    if (outcome.status == "on_this_device")
        return outcome;
    // The five remaining outcomes all need a transfer id, while the operation id may stay absent.
    if (!*transfer_id)
        return Refusal(kTransferNotSent);
    // A queued send must name its contact. Only presence is tested here; the match with the
    // contact asked for is made by the read-back function.
    if (status == "queued") {
        auto contact = read_id(answer, "contact_id");
        if (!contact || !*contact)
            return Refusal(kTransferNotSent);
    }
    outcome.transfer_id = std::move(*transfer_id);
    outcome.operation_id = std::move(*operation_id);
    return outcome;
}

// The contact is compared byte for byte, so `contact_id` must arrive trimmed. An answer that names
// no contact passes, except a queued one, which was already refused.
std::expected<Json, std::string> classify_transfer_send_response_with_readback(Json const& answer,
                                                                              std::string const& orvik_id,
                                                                              std::string const& contact_id,
                                                                              daemon_link::ProjectionBot const& bot)
{
    auto outcome = classify_transfer_send_response(answer);
    if (!outcome)
        return std::unexpected(outcome.error());
    // An accepted send about another conversation is no answer to this one.
    if (auto found = answer.find("contact_id"); found != answer.end() && !found->is_null())
        if (!found->is_string() || found->get_ref<std::string const&>() != contact_id)
            return Refusal(kTransferNotSent);

    // Stays false for a file kept on this device, a failed read-back or a list of another shape,
    // so false does not mean the send failed.
    bool tracked = false;
    if (outcome->transfer_id) {
        // This waits for up to 8 seconds more, on top of the send's own limit of 30.
        auto listed = daemon_link::daemon_tool_call(daemon_link::registry_record_for_projection_bot(bot), "transfer_list",
                                                    Json { { "contact_id", contact_id } }, kTransferSendReadbackLimit);
        // The read-back only tells whether the file is visible yet; its
        // failure is no failure of the send.
        if (listed && listed->is_object())
            if (auto rows = listed->find("transfers"); rows != listed->end() && rows->is_array())
                for (auto const& row : normalize_transfer_rows(*rows))
                    tracked = tracked || row["transfer_id"] == *outcome->transfer_id;
    }

    Json out = Json::object();
    out["orvik_id"] = orvik_id;
    out["contact_id"] = contact_id;
    out["status"] = outcome->status;
    out["transfer_id"] = optional_text(outcome->transfer_id);
    out["operation_id"] = optional_text(outcome->operation_id);
    out["file_name"] = optional_text(outcome->file_name);
    // The optional is tested and not the number, so an empty file reports 0 and not null.
    out["file_size"] = outcome->file_size ? Json(*outcome->file_size) : Json(nullptr);
    out["tracked"] = tracked;
    return out;
}

std::expected<Json, std::string> transfer_send_blocking(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                        std::string const& contact_id, std::string const& file_path)
{
    // The trimmed id is used for the call, the comparison and the answer alike, so they cannot
    // disagree.
    auto contact = std::string(daemon_link::trim_unicode(contact_id));
    if (contact.empty())
        return Refusal("Choose who to send this to first.");
    // Only a wholly blank path is refused. Otherwise it is sent unchanged, since spaces at either
    // end can belong to a file name.
    if (daemon_link::is_blank_unicode(file_path))
        return Refusal("Choose a file to send first.");
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return Refusal(bot.error());
    Json arguments = Json::object();
    arguments["contact_id"] = contact;
    arguments["file_path"] = file_path;
    auto payload = daemon_link::daemon_tool_call(daemon_link::registry_record_for_projection_bot(*bot), "transfer_send",
                                                 arguments, kTransferSendLimit);
    if (!payload)
        return Refusal(payload.error());
    // An error found at this step is returned in its own words, before the status is looked at.
    auto classified = daemon_link::classify_template_response(*payload);
    if (!classified)
        return Refusal(classified.error());
    return classify_transfer_send_response_with_readback(*classified, bot->orvik_id, contact, *bot);
}

}
