/*
 * Turns the daemon's message, connection event and activity records into rows with fixed keys.
 * Field readers at the top map a missing or wrongly typed value to an empty string, null or no
 * result, so the builders below them need no type checks of their own. Message rows come from one
 * template that serves both parsed trees and byte views, and writes either a tree or text. Events
 * and activities are built as trees only, and list functions drop the elements their builders or
 * checks turn down. Nothing is kept between calls apart from one constant null.
 */
#include "features/conversations/history_rows.h"
#include "common/json_text.h"
#include "common/text.h"
#include "daemon_link/transport.h"
#include "features/conversations/read_exact_block.h"

#include <limits>
#include <string>
#include <string_view>

namespace quillmere::features::conversations {

namespace {

// Points into `value`, so it is valid only while that tree lives unchanged. A key that holds JSON
// null still gives a non-null pointer; only an absent key or a non-object gives nullptr.
Json const* member(Json const& value, std::string_view key)
{
    if (!value.is_object())
        return nullptr;
    auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

bool blank(std::string_view text) { return common::trim(text).empty(); }

// The daemon's string unchanged, or "" for anything else, of a row in
// either form (common::json_find): a tree, or a view of the daemon's bytes.
template<typename Source>
std::string_view as_is(Source const& value, std::string_view key)
{
    auto found = common::json_find(value, key);
    return found ? common::json_text(*found).value_or(std::string_view()) : std::string_view();
}

// The first of two keys whose string holds more than white space, as is.
template<typename Source>
std::string_view first_non_blank(Source const& value, std::string_view first, std::string_view second)
{
    // Blankness is judged on trimmed text but the untrimmed text is returned: " hi " stays " hi ",
    // while "  " falls through to the second key. The result is a view, so the source must outlive
    // it.
    if (auto text = as_is(value, first); !blank(text))
        return text;
    if (auto text = as_is(value, second); !blank(text))
        return text;
    return {};
}

// The truth value at `outer`.`inner` of nested objects, or null.
template<typename Source>
Json boolean_or_null(Source const& value, std::string_view outer, std::string_view inner)
{
    auto found = common::json_find(value, outer);
    // `decltype(found)()` is the empty value of the same lookup type, so a missing outer object
    // ends the chain here for trees and byte views alike. The result then is null, which keeps
    // "not told" apart from an explicit false.
    auto nested = found ? common::json_find(*found, inner) : decltype(found)();
    auto flag = nested ? common::json_boolean(*nested) : std::nullopt;
    return flag ? Json(*flag) : Json(nullptr);
}

// Missing, wrongly typed and blank values all come out as "", so callers can test a required field
// with a single empty().
std::string trimmed(Json const& value, std::string_view key)
{
    return std::string(common::trim(as_is(value, key)));
}


// The string when it holds more than white space, else null.
Json non_blank_or_null(Json const& value, std::string_view key)
{
    auto text = as_is(value, key);
    return blank(text) ? Json(nullptr) : Json(std::string(text));
}

Json const& copied(Json const& value, std::string_view key)
{
    // Static because the function returns a reference: the null for an absent key has to outlive
    // the call.
    static Json const none;
    auto const* found = member(value, key);
    return found ? *found : none;
}

// Keeps the order of the list and leaves out elements for which `build` returns nothing. Anything
// but an array gives an empty array, not an error.
Json each(Json const& list, std::optional<Json> (*build)(Json const&))
{
    Json out = Json::array();
    if (!list.is_array())
        return out;
    for (auto const& element : list)
        if (auto row = build(element))
            out.push_back(std::move(*row));
    return out;
}

}

std::string history_delivery(Json const& message)
{
    return std::string(first_non_blank(message, "delivery_state", "status"));
}

namespace {

// Writes the key even when the source lacks it, as null, so readers of the row always find it.
template<typename Row, typename Source>
void put_copied(Row& row, common::RowKey key, Source const& value)
{
    if (auto found = common::json_find(value, key.name()))
        row.value(key, *found);
    else
        row.value(key, Json(nullptr));
}

// The one definition of a message row. Every public form below goes through it, so a field added
// here reaches the tree and the text output together.
template<typename Row, typename Source>
void put_history_row(Row& row, Source const& message)
{
    auto direction = as_is(message, "direction");
    row.string("direction", direction);
    row.string("body", first_non_blank(message, "body", "preview"));
    row.string("delivery", first_non_blank(message, "delivery_state", "status"));
    // Written even when the message has no reconciliation; both members are then null.
    row.row("reconciliation", [&](Row& reconciliation) {
        reconciliation.value("peer_received", boolean_or_null(message, "reconciliation", "peer_received"));
        reconciliation.value("read", boolean_or_null(message, "reconciliation", "read"));
    });
    row.string("message_id", as_is(message, "message_id"));
    row.string("content_type", as_is(message, "content_type"));
    put_copied(row, "created_at", message);
    // Judged on the daemon's own direction: the owner's outgoing words are
    // never flagged, whatever their scan says.
    if (direction == "incoming") {
        auto scan = common::json_find(message, "scan_mark");
        auto level = scan ? common::json_find(*scan, "level") : decltype(scan)();
        auto text = level ? common::json_text(*level) : std::nullopt;
        // The key is present only when true. An incoming message with level "threshold" gets it;
        // the same level on another direction, or any other level, leaves the key out instead of
        // writing false.
        if (text && (*text == "threshold" || *text == "below_threshold"))
            row.value("content_warning", Json(true));
    }
    put_read_exact_block(row, message);
}

}

Json normalize_history_row(Json const& message)
{
    common::RowTree row;
    put_history_row(row, message);
    return std::move(row).take();
}

void write_history_row(common::RowText& row, Json const& message) { put_history_row(row, message); }

void write_history_row(common::RowText& row, common::JsonValueView const& message) { put_history_row(row, message); }

// Reads the same two keys in the same order as the row's `delivery` field, so the two agree for
// one message; change them together.
std::string history_delivery(common::JsonValueView const& message)
{
    return std::string(first_non_blank(message, "delivery_state", "status"));
}

std::int64_t history_created_at(common::JsonValueView const& row)
{
    auto created = row.find("created_at");
    if (!created)
        return 0;
    // Wrapped in a one-field object so that the tree overload decides, which keeps negative
    // integers and turns fractions into 0.
    if (created->form() == common::JsonValueView::Form::Number)
        return history_created_at(Json { { "created_at", created->tree() } });
    auto count = created->count();
    // Compared while still unsigned: 9223372036854775808 is one past the signed maximum and would
    // turn negative in the cast, so it counts as 0, like a missing time.
    return count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0
                                                                                       : static_cast<std::int64_t>(count);
}

Json normalize_connection_event(Json const& event)
{
    Json row = Json::object();
    row["type"] = as_is(event, "type");
    row["event_id"] = as_is(event, "event_id");
    row["contact_id"] = as_is(event, "contact_id");
    row["body"] = as_is(event, "body");
    row["created_at"] = copied(event, "created_at");
    return row;
}

Json normalize_connection_events(Json const& events)
{
    Json out = Json::array();
    if (!events.is_array())
        return out;
    for (auto const& event : events) {
        // An exact comparison, without the trimming that activity kinds get.
        if (as_is(event, "type") != "connection_event")
            continue;
        auto row = normalize_connection_event(event);
        // The builder always stores `event_id` as a string, "" when it was missing or no string,
        // so get_ref cannot throw on the type here.
        if (!row["event_id"].get_ref<std::string const&>().empty())
            out.push_back(std::move(row));
    }
    return out;
}

// Message id, skill name and direction are required and stored trimmed; without one of them there
// is no row. Among the optional fields, a missing `delivery_state` becomes "", while the review
// and install fields become null.
std::optional<Json> normalize_skill_activity(Json const& activity)
{
    if (trimmed(activity, "activity_kind") != "skill_share")
        return std::nullopt;
    auto message_id = trimmed(activity, "message_id");
    auto skill_name = trimmed(activity, "skill_name");
    auto direction = trimmed(activity, "direction");
    if (message_id.empty() || skill_name.empty() || direction.empty())
        return std::nullopt;
    Json row = Json::object();
    row["activity_kind"] = "skill_share";
    row["message_id"] = std::move(message_id);
    row["skill_name"] = std::move(skill_name);
    row["direction"] = std::move(direction);
    row["delivery_state"] = as_is(activity, "delivery_state");
    row["review_state"] = non_blank_or_null(activity, "review_state");
    row["review_message_id"] = non_blank_or_null(activity, "review_message_id");
    row["install_state"] = non_blank_or_null(activity, "install_state");
    row["installed_catalog_id"] = non_blank_or_null(activity, "installed_catalog_id");
    row["created_at"] = copied(activity, "created_at");
    return row;
}

std::optional<Json> normalize_file_offer_activity(Json const& activity)
{
    if (trimmed(activity, "activity_kind") != "file_offer_pending")
        return std::nullopt;
    // Only these three states make a row. The state is compared after trimming, so " pending "
    // passes and is stored as "pending".
    auto state = trimmed(activity, "activity_state");
    if (state != "pending" && state != "accepted" && state != "declined")
        return std::nullopt;
    auto identity = trimmed(activity, "identity");
    auto contact_id = trimmed(activity, "contact_id");
    auto offer_id = trimmed(activity, "offer_id");
    auto file_name = trimmed(activity, "file_name");
    if (identity.empty() || contact_id.empty() || offer_id.empty() || file_name.empty())
        return std::nullopt;
    Json row = Json::object();
    row["activity_kind"] = "file_offer_pending";
    row["activity_state"] = std::move(state);
    row["identity"] = std::move(identity);
    row["contact_id"] = std::move(contact_id);
    row["offer_id"] = std::move(offer_id);
    row["file_name"] = std::move(file_name);
    row["preview"] = activity.is_object() ? daemon_link::string_field(activity, { "preview" }) : std::string();
    row["created_at"] = copied(activity, "created_at");
    return row;
}

Json normalize_skill_activities(Json const& activities) { return each(activities, normalize_skill_activity); }

Json normalize_file_offer_activities(Json const& activities) { return each(activities, normalize_file_offer_activity); }

std::int64_t history_created_at(Json const& row)
{
    auto const* created = member(row, "created_at");
    if (!created)
        return 0;
    // The unsigned test has to come first: is_number_integer() is also true for unsigned values,
    // and reading one above the signed maximum as int64 would wrap to a negative time.
    if (created->is_number_unsigned()) {
        auto value = created->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
            ? 0 : static_cast<std::int64_t>(value);
    }
    if (created->is_number_integer())
        return created->get<std::int64_t>();
    // Fractions, strings and null end here and count as 0, the same as an absent time.
    return 0;
}

}
