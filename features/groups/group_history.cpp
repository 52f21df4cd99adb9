#include "features/groups/group_history.h"
#include "common/json_text.h"
#include "features/conversations/read_exact_block.h"
#include "features/groups/attachment_card.h"
#include "features/groups/group_frame.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/tool_call.h"

#include <algorithm>

namespace quillmere::features::groups {

namespace {

constexpr std::uint64_t kHistoryPageMax = 200;

// The readers of group_frame.h of a row in either form (common::json_find):
// a tree, or a view of the daemon's bytes.
template<typename Source>
std::string_view plain_in(Source const& object, std::string_view key)
{
    auto found = common::json_find(object, key);
    return found ? common::json_text(*found).value_or(std::string_view()) : std::string_view();
}

template<typename Source>
std::string_view non_blank_in(Source const& object, std::string_view key)
{
    auto text = plain_in(object, key);
    return daemon_link::is_blank_unicode(text) ? std::string_view() : text;
}

template<typename Source>
void put_member_or_null(common::RowText& row, common::RowKey key, Source const& object, std::string_view name)
{
    if (auto found = common::json_find(object, name))
        row.value(key, *found);
    else
        row.value(key, Json(nullptr));
}

// The sender's public id, only when the daemon says that is what it is.
template<typename Source>
void put_sender_quillmere_id(common::RowText& row, Source const& entry)
{
    auto sender = common::json_find(entry, "sender");
    auto id = sender ? common::json_find(*sender, "id") : decltype(sender)();
    auto domain = sender ? common::json_find(*sender, "id_domain") : decltype(sender)();
    if (id && id->is_string() && domain && common::json_text(*domain) == "quillmere_id")
        row.value("sender_quillmere_id", *id);
    else
        row.value("sender_quillmere_id", Json(nullptr));
}

// One entry's row, written member by member as it is read.
template<typename Source>
void put_history_row(common::RowText& row, Source const& entry)
{
    auto content_type = plain_in(entry, "content_type");
    auto text = non_blank_in(entry, "body");
    if (text.empty())
        text = non_blank_in(entry, "preview");
    auto card = read_group_attachment_card(content_type, text);
    auto delivery = non_blank_in(entry, "delivery_state");
    if (delivery.empty())
        delivery = non_blank_in(entry, "status");

    row.string("message_id", plain_in(entry, "message_id"));
    put_member_or_null(row, "sender_contact_id", entry, "contact_id");
    put_sender_quillmere_id(row, entry);
    row.string("direction", plain_in(entry, "direction"));
    row.string("body", card ? std::string_view() : text);
    if (card)
        row.row("attachment", [&card](common::RowText& attachment) { card->put(attachment); });
    else
        row.value("attachment", Json(nullptr));
    row.string("delivery", delivery);
    row.string("content_type", content_type);
    put_member_or_null(row, "created_at", entry, "created_at");
    conversations::put_read_exact_block(row, entry);
}

// The payload's entries as the page's rows, one for one and in order,
// written as each entry is read; an entry of any shape gives a row.
void normalize_group_history_rows(common::JsonTextWriter& out, common::JsonRows& entries)
{
    common::write_rows_put(out, entries, [](common::RowText& row, auto const& entry) {
        put_history_row(row, entry);
        return true;
    });
}

}

std::expected<Json, std::string> group_history_args(std::string const& group_id, std::optional<std::uint64_t> limit,
                                                    std::optional<std::string> const& cursor)
{
    auto checked = group_id_arg(group_id);
    if (!checked)
        return std::unexpected(checked.error());
    Json arguments = Json::object();
    arguments["group_id"] = std::move(*checked);
    if (limit)
        arguments["limit"] = std::clamp<std::uint64_t>(*limit, 1, kHistoryPageMax);
    if (cursor) {
        auto trimmed = daemon_link::trim_unicode(*cursor);
        if (!trimmed.empty())
            arguments["cursor"] = std::string(trimmed);
    }
    return arguments;
}

std::expected<Json, std::string> group_history(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                               std::string const& group_id, std::optional<std::uint64_t> limit,
                                               std::optional<std::string> const& cursor)
{
    auto orvik = group_orvik_for(live, orvik_id);
    if (!orvik)
        return std::unexpected(orvik.error());
    auto arguments = group_history_args(group_id, limit, cursor);
    if (!arguments)
        return std::unexpected(arguments.error());
    // The page's answer written once as text: each entry is read from the
    // daemon's answer and normalised into its row as it is written, never
    // built into a tree of the whole history first.
    auto answer = daemon_link::daemon_read_tool_list(
        orvik->record, "group_history", *arguments, kRoomReadLimit, "entries",
        [&](Json const& payload, common::JsonRows& entries) -> Json {
            common::JsonTextWriter out;
            out.member('{', "orvik_id", Json(orvik->orvik_id));
            out.member(',', "group_id", (*arguments)["group_id"]);
            out.text(",");
            out.key("entries");
            normalize_group_history_rows(out, entries);
            out.text(",");
            out.key("next_cursor");
            out.value(copied(payload, "next_cursor"));
            out.text("}");
            return std::move(out).finish();
        });
    // A failed read answers the tool call's own text, the daemon's refusal
    // included; the page decides what of it the owner reads.
    if (!answer)
        return std::unexpected(std::move(answer.error().legacy_message));
    return std::move(*answer);
}

}
