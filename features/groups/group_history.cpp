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

// The sender's public id, only when the daemon says that is what it is.
Json sender_quillmere_id(Json const& entry)
{
    auto sender = copied(entry, "sender");
    if (!sender.is_object())
        return nullptr;
    auto id = copied(sender, "id");
    auto domain = copied(sender, "id_domain");
    if (id.is_string() && domain.is_string() && domain.get_ref<std::string const&>() == "quillmere_id")
        return id;
    return nullptr;
}

// One entry's row, written member by member as it is read.
void put_history_row(common::RowText& row, Json const& entry)
{
    auto content_type = plain_view(entry, "content_type");
    auto text = non_blank_view(entry, "body");
    if (text.empty())
        text = non_blank_view(entry, "preview");
    auto card = read_group_attachment_card(content_type, text);
    auto delivery = non_blank_view(entry, "delivery_state");
    if (delivery.empty())
        delivery = non_blank_view(entry, "status");

    row.string("message_id", plain_view(entry, "message_id"));
    row.value("sender_contact_id", member_or_null(entry, "contact_id"));
    row.value("sender_quillmere_id", sender_quillmere_id(entry));
    row.string("direction", plain_view(entry, "direction"));
    row.string("body", card ? std::string_view() : text);
    if (card)
        row.row("attachment", [&card](common::RowText& attachment) { card->put(attachment); });
    else
        row.value("attachment", Json(nullptr));
    row.string("delivery", delivery);
    row.string("content_type", content_type);
    row.value("created_at", member_or_null(entry, "created_at"));
    conversations::put_read_exact_block(row, entry);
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
            common::write_rows_put(out, entries, [](common::RowText& row, Json const& entry) {
                put_history_row(row, entry);
                return true;
            });
            out.text(",");
            out.key("next_cursor");
            out.value(copied(payload, "next_cursor"));
            out.text("}");
            return std::move(out).finish();
        });
    // The room shows the owner's sentence for a failed read, as the contact
    // and transfer histories do, never the reader's own account of the bytes.
    if (!answer)
        return std::unexpected(std::move(answer.error().typed_message));
    return std::move(*answer);
}

}
