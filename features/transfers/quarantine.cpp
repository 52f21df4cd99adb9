/*
 * Lists the files the daemon holds aside and carries out a keep or delete decision on one of them
 * through daemon tool calls. Keeping takes two turns, a release request and a confirm built from
 * its answer, while deleting takes one. After either, a fresh list is read, and the decision fails
 * if the item still shows as held even though the daemon reported success. The same row normaliser
 * feeds the page's list and that check, so both read the daemon's items alike.
 */
#include "features/transfers/quarantine.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/tool_call.h"

#include <initializer_list>
#include <string_view>

namespace quillmere::features::transfers {

namespace {

// Returns a pointer into `object`, which must outlive it. Only a missing key gives nullptr; a
// member stated as null gives a pointer to that null.
Json const* member(Json const& object, std::string_view key)
{
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The first key whose value passes `usable`, or nullptr.
template <typename Usable>
Json const* first_of(Json const& item, std::initializer_list<std::string_view> keys, Usable usable)
{
    // Key order is preference order, and an unusable value does not stop the search: with the name
    // test, original_name " " and name "a.pdf" give "a.pdf".
    for (auto key : keys)
        if (auto const* value = member(item, key); value && usable(*value))
            return value;
    return nullptr;
}

Json item_row(Json const& item)
{
    // All four keys are set before anything is read, so every row has them, and the id, name and
    // status are texts in each case. The callers index rows and take the id as a string on that
    // strength.
    Json row = Json::object();
    row["item_id"] = "";
    row["original_name"] = "";
    row["file_size"] = nullptr;
    row["status"] = "";
    if (!item.is_object())
        return row;
    auto is_text = [](Json const& value) { return value.is_string(); };
    auto is_named = [](Json const& value) {
        return value.is_string() && !daemon_link::is_blank_unicode(value.get_ref<std::string const&>());
    };
    // Any text is taken for the id, even an empty one, so an empty `item_id` hides a filled `id`,
    // and the row is then dropped by the normaliser. The name below must be non-blank instead.
    if (auto const* id = first_of(item, { "item_id", "itemId", "id" }, is_text))
        row["item_id"] = *id;
    if (auto const* name = first_of(item, { "original_name", "originalName", "name" }, is_named))
        row["original_name"] = *name;
    // Present at all, whatever it holds: a stated null is the daemon's word.
    if (auto const* size = first_of(item, { "file_size", "fileSize" }, [](Json const&) { return true; }))
        row["file_size"] = *size;
    if (auto const* status = member(item, "status"); status && status->is_string())
        row["status"] = *status;
    return row;
}

daemon_link::RegistryRecord address_of(daemon_link::ProjectionBot const& bot)
{
    // Each call takes the daemon's address anew.
    return daemon_link::registry_record_for_projection_bot(bot);
}

// A daemon answer through the template classifier: a refusal becomes the
// failure text.
std::expected<Json, std::string> call_template(daemon_link::ProjectionBot const& bot, char const* tool,
                                               Json const& arguments, std::chrono::milliseconds limit)
{
    // Failure has two layers: the call itself may fail, or it may succeed with an answer the
    // classifier turns into a refusal. Callers see one error text for both.
    auto answer = daemon_link::daemon_tool_call(address_of(bot), tool, arguments, limit);
    if (!answer)
        return std::unexpected(answer.error());
    return daemon_link::classify_template_response(*answer);
}

// The release request alone does not count as success: its answer must yield confirm arguments,
// and the confirm must then report "released".
std::expected<void, std::string> keep_item(daemon_link::ProjectionBot const& bot, std::string const& item_id)
{
    auto first = call_template(bot, "quarantine_release", Json { { "item_id", item_id } }, kQuarantineDecisionLimit);
    if (!first)
        return std::unexpected(first.error());
    auto arguments = quarantine_release_confirm_args(*first);
    // Nothing more is sent: the file stays held.
    if (!arguments)
        return std::unexpected(std::string(kQuarantineKeepFailed));
    auto confirmed = call_template(bot, "confirm", *arguments, kQuarantineConfirmLimit);
    if (!confirmed)
        return std::unexpected(confirmed.error());
    return quarantine_outcome(*confirmed, "released", kQuarantineKeepFailed);
}

// Deleting has no confirm turn; the first answer must already say "deleted".
std::expected<void, std::string> delete_item(daemon_link::ProjectionBot const& bot, std::string const& item_id)
{
    auto answer = call_template(bot, "quarantine_delete", Json { { "item_id", item_id } }, kQuarantineDecisionLimit);
    if (!answer)
        return std::unexpected(answer.error());
    return quarantine_outcome(*answer, "deleted", kQuarantineDeleteFailed);
}

// Whether a fresh list still shows the item held. A list that cannot be read
// says nothing about the item, so the daemon's own answer stands.
bool still_held(daemon_link::ProjectionBot const& bot, std::string const& item_id)
{
    auto listed = daemon_link::daemon_tool_call(address_of(bot), "quarantine_list", Json::object(), kQuarantineListLimit);
    if (!listed)
        return false;
    // Both the id and the status "quarantined" must match, so an item still listed under another
    // status counts as no longer held.
    for (auto const& row : normalize_quarantine_item_rows(*listed))
        if (row["item_id"] == item_id && row["status"] == "quarantined")
            return true;
    return false;
}

}

// A payload without an `items` array gives an empty list, not a failure.
Json normalize_quarantine_item_rows(Json const& payload)
{
    Json rows = Json::array();
    if (!payload.is_object())
        return rows;
    auto const* items = member(payload, "items");
    if (!items || !items->is_array())
        return rows;
    for (auto const& item : *items) {
        auto row = item_row(item);
        // A row without an id is left out, since a decision names its item by id.
        if (!row["item_id"].get_ref<std::string const&>().empty())
            rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<Json> quarantine_release_confirm_args(Json const& first_turn)
{
    // A missing state reads as null and is refused like any other state; only the exact word leads
    // to a confirm.
    if (!first_turn.is_object() || first_turn.value("state", Json()) != "awaiting_user_confirmation")
        return std::nullopt;
    auto const* pending = member(first_turn, "pending_confirmation_id");
    if (!pending || !pending->is_string())
        return std::nullopt;
    auto id = daemon_link::trim_unicode(pending->get_ref<std::string const&>());
    if (id.empty())
        return std::nullopt;
    // The item id is never sent again: a first turn that asks for any
    // argument is refused rather than answered.
    if (auto const* resupply = member(first_turn, "resupply_args_on_confirm"); resupply && resupply->is_array())
        for (auto const& name : *resupply)
            if (name.is_string())
                return std::nullopt;
    // Reached when the resupply list is missing, is no array, or holds no text: [] passes, while
    // ["item_id"] has been refused above.
    Json arguments = Json::object();
    arguments["pending_confirmation_id"] = std::string(id);
    arguments["user_response_text"] = "yes";
    return arguments;
}

std::expected<void, std::string> quarantine_outcome(Json const& answer, std::string const& expected,
                                                    std::string const& failure)
{
    // The comparison is exact, so "Released" fails where "released" is expected; a missing or
    // non-text status fails with the same caller-given sentence.
    if (answer.is_object())
        if (auto const* status = member(answer, "status"); status && status->is_string() && *status == expected)
            return {};
    return std::unexpected(failure);
}

std::expected<Json, std::string> quarantine_items_blocking(daemon_link::ProjectionLive& live,
                                                           std::string const& orvik_id)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    auto listed = daemon_link::daemon_tool_call(address_of(*bot), "quarantine_list", Json::object(), kQuarantineListLimit);
    if (!listed)
        return std::unexpected(listed.error());
    Json answer = Json::object();
    // Taken from the orvik that was found, not echoed from the argument.
    answer["orvik_id"] = bot->orvik_id;
    answer["items"] = normalize_quarantine_item_rows(*listed);
    return answer;
}

std::expected<Json, std::string> quarantine_decide_blocking(daemon_link::ProjectionLive& live,
                                                            std::string const& orvik_id, std::string const& item_id,
                                                            std::string const& decision)
{
    // The trimmed id is the one sent to the daemon, looked for in the fresh list and returned in
    // the answer.
    auto item = std::string(daemon_link::trim_unicode(item_id));
    if (item.empty())
        return std::unexpected(std::string("Choose a file that was kept aside first."));
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    bool keep = decision == "keep";
    // Any word but "keep" or "delete" is refused here, before a tool is called, so the choice
    // below has just two cases.
    if (!keep && decision != "delete")
        return std::unexpected(std::string("Choose whether to keep or delete that file."));
    auto done = keep ? keep_item(*bot, item) : delete_item(*bot, item);
    if (!done)
        return std::unexpected(done.error());
    // Runs only after the daemon reported success. An item still held turns that into the failure
    // sentence of the chosen decision; an unreadable list does not.
    if (still_held(*bot, item))
        return std::unexpected(std::string(keep ? kQuarantineKeepFailed : kQuarantineDeleteFailed));
    Json answer = Json::object();
    // Echoes the decision, "keep" or "delete", not the daemon's "released" or "deleted".
    answer["status"] = decision;
    answer["orvik_id"] = bot->orvik_id;
    answer["item_id"] = item;
    return answer;
}

}
