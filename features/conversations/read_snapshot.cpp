/*
 * Builds the two read-snapshot requests, sends them and checks what comes back. Both entry points
 * build the body first, so bad input is refused before the registry or the daemon is asked, and
 * then share post. The snapshot_id of the first answer is what the page call needs, and
 * next_after_ordinal of one page serves as after_ordinal for the next. Refusals and HTTP failures
 * are sorted out by read_exact_typed_answer, and only an applied answer is rebuilt here.
 */
#include "features/conversations/read_snapshot.h"
#include "features/conversations/read_exact_block.h"
#include "features/conversations/read_state.h"
#include "common/text.h"
#include "daemon_link/registry.h"
#include "daemon_link/transport.h"

#include <chrono>

namespace quillmere::features::conversations {

namespace {

// The same wording read_exact_typed_answer uses, so a caller sees one text whichever check failed.
constexpr char kUnreadable[] = "read answer was not readable";

// Rebuilds the item from three members, so anything else the daemon adds is dropped rather than
// refused. That matters because checked_item in read_state.cpp accepts items of exactly three
// members. The conversation kind is not known here, so all three item kinds pass.
std::optional<Json> page_item(Json const& item)
{
    if (!item.is_object())
        return std::nullopt;
    auto kind = item.find("item_kind");
    auto stable = item.find("stable_id");
    if (kind == item.end() || !kind->is_string())
        return std::nullopt;
    auto const& kind_text = kind->get_ref<std::string const&>();
    if (kind_text != "note" && kind_text != "transfer" && kind_text != "message")
        return std::nullopt;
    if (stable == item.end() || !stable->is_string() || stable->get_ref<std::string const&>().empty()
        || !hex32_member(item, "activity_version"))
        return std::nullopt;
    Json rebuilt = Json::object();
    rebuilt["item_kind"] = kind_text;
    rebuilt["stable_id"] = *stable;
    rebuilt["activity_version"] = item["activity_version"];
    return rebuilt;
}

// The two tokens and a non-blank id are required, since later requests need them; the count and
// the expiry may be missing.
std::expected<Json, std::string> snapshot_view(Json const& data)
{
    auto id = data.find("snapshot_id");
    if (!hex32_member(data, "store_incarnation") || !hex32_member(data, "request_epoch") || id == data.end()
        || !id->is_string() || common::trim(id->get_ref<std::string const&>()).empty())
        return std::unexpected(kUnreadable);
    auto count = data.find("item_count");
    Json view = Json::object();
    view["status"] = "applied";
    view["snapshot_id"] = *id;
    // A count of -1, 12.0 or "12" gives 0 just as an absent one does, so 0 can also mean that no
    // usable count came.
    view["item_count"] = count != data.end() && count->is_number_unsigned() ? count->get<std::uint64_t>() : 0u;
    view["expires_at"] = data.contains("expires_at") ? data["expires_at"] : Json();
    view["store_incarnation"] = data["store_incarnation"];
    view["request_epoch"] = data["request_epoch"];
    return view;
}

std::expected<Json, std::string> page_view(Json const& data)
{
    auto items = data.find("items");
    if (items == data.end() || !items->is_array())
        return std::unexpected(kUnreadable);
    Json rebuilt = Json::array();
    // One bad item fails the whole page. Skipping it would leave an item unread without the caller
    // knowing.
    for (auto const& item : *items) {
        auto checked = page_item(item);
        if (!checked)
            return std::unexpected(kUnreadable);
        rebuilt.push_back(std::move(*checked));
    }
    auto next = data.find("next_after_ordinal");
    Json view = Json::object();
    view["status"] = "applied";
    view["items"] = std::move(rebuilt);
    // Integers beyond the signed 64-bit range arrive as unsigned; only the
    // ones that fit are a place to continue from.
    bool fits = next != data.end()
        && (next->is_number_integer()
            && (!next->is_number_unsigned()
                || next->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)));
    // For example, 200 stays 200, while 9223372036854775808, one above INT64_MAX, becomes null, as
    // do "200", 2.5 and a missing member.
    view["next_after_ordinal"] = fits ? Json(next->get<std::int64_t>()) : Json();
    return view;
}

// The page flag only selects how the answer is read, so it has to agree with the path.
std::expected<Json, std::string> post(std::string const& orvik_id, char const* path, Json const& body, bool page)
{
    auto record = daemon_link::record_for_orvik(orvik_id);
    if (!record)
        return std::unexpected(record.error());
    auto answer = daemon_link::request_json_with_status(*record, "POST", path, common::dump_json(body),
                                                        std::chrono::seconds(6));
    if (!answer)
        return std::unexpected(answer.error());
    return read_snapshot_answer(answer->first, answer->second, page);
}

}

std::expected<Json, std::string> read_snapshot_create_body(std::string_view kind, std::string_view id)
{
    auto trimmed_kind = common::trim(kind);
    auto trimmed_id = common::trim(id);
    // Compared after trimming, so " group " with "g1" is accepted. A direct conversation has one
    // possible id.
    bool accepted = ((trimmed_kind == "group" || trimmed_kind == "contact") && !trimmed_id.empty())
        || (trimmed_kind == "direct" && trimmed_id == "owner-line");
    if (!accepted)
        return std::unexpected("Choose a conversation to mark read.");
    Json body = Json::object();
    body["version"] = 1u;
    body["conversation_kind"] = std::string(trimmed_kind);
    body["conversation_id"] = std::string(trimmed_id);
    return body;
}

std::expected<Json, std::string> read_snapshot_page_body(std::string_view snapshot_id,
                                                         std::optional<std::int64_t> after_ordinal)
{
    auto trimmed = common::trim(snapshot_id);
    // Ordinal 0 is valid and differs from no ordinal, which is sent as null.
    if (trimmed.empty() || (after_ordinal && *after_ordinal < 0))
        return std::unexpected("This list changed. Choose Mark as read again.");
    Json body = Json::object();
    body["version"] = 1u;
    body["snapshot_id"] = std::string(trimmed);
    body["after_ordinal"] = after_ordinal ? Json(*after_ordinal) : Json();
    // Equal to kMaxItems in read_state.cpp, so a full page fits into one read-exact request.
    // Raising this alone would produce pages that request refuses.
    body["limit"] = 200u;
    return body;
}

std::expected<Json, std::string> read_snapshot_answer(std::uint16_t status, Json const& answer, bool page)
{
    auto result = read_exact_typed_answer(status, answer);
    if (!result)
        return result;
    // Replayed and refused results leave here as they are; their members were not checked as a
    // snapshot or page, so callers must look at status first.
    if (!result->contains("status") || (*result)["status"] != "applied")
        return result;
    return page ? page_view(*result) : snapshot_view(*result);
}

std::expected<Json, std::string> desktop_conversation_read_snapshot_blocking(std::string const& orvik_id,
                                                                             std::string const& kind,
                                                                             std::string const& id)
{
    auto body = read_snapshot_create_body(kind, id);
    if (!body)
        return std::unexpected(body.error());
    return post(orvik_id, "/api/v1/conversation/read-snapshot", *body, false);
}

std::expected<Json, std::string> desktop_conversation_read_snapshot_page_blocking(
    std::string const& orvik_id, std::string const& snapshot_id, std::optional<std::int64_t> after_ordinal)
{
    auto body = read_snapshot_page_body(snapshot_id, after_ordinal);
    if (!body)
        return std::unexpected(body.error());
    return post(orvik_id, "/api/v1/conversation/read-snapshot/page", *body, true);
}

}
