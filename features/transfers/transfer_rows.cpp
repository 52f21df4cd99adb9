#include "features/transfers/transfer_rows.h"
#include "daemon_link/projection_records.h"
#include "features/conversations/read_exact_block.h"
#include "features/transfers/send_quota.h"

#include <initializer_list>
#include <string_view>

namespace quillmere::features::transfers {

namespace {

constexpr std::size_t kSentenceMaxBytes = 600;

Json const* member(Json const& record, std::string_view key)
{
    if (!record.is_object())
        return nullptr;
    auto found = record.find(key);
    return found == record.end() ? nullptr : &*found;
}

Json const kNull = nullptr;

Json const& member_or_null(Json const& record, std::string_view key)
{
    auto const* value = member(record, key);
    return value ? *value : kNull;
}

// The first of `keys` holding a text; `blank_counts` false skips texts of
// white space only. The value is taken as stored, never trimmed.
std::string_view first_text(Json const& record, std::initializer_list<std::string_view> keys, bool blank_counts)
{
    for (auto key : keys) {
        auto const* value = member(record, key);
        if (!value || !value->is_string())
            continue;
        auto const& text = value->get_ref<std::string const&>();
        if (blank_counts || !daemon_link::is_blank_unicode(text))
            return text;
    }
    return {};
}

// The value of the first of `keys` present at all, whatever it holds.
Json const& first_present(Json const& record, std::initializer_list<std::string_view> keys)
{
    for (auto key : keys)
        if (auto const* value = member(record, key))
            return *value;
    return kNull;
}

// The text itself when the record holds one there, else "".
Json const& text_or_empty(Json const& record, std::string_view key)
{
    static Json const empty = "";
    auto const* value = member(record, key);
    return value && value->is_string() ? *value : empty;
}

bool holds_control(std::string_view text)
{
    for (std::size_t at = 0; at < text.size(); ++at) {
        auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x20 || byte == 0x7f)
            return true;
        // U+0080 to U+009F are written C2 80 to C2 9F.
        if (byte == 0xc2 && at + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[at + 1]);
            if (next >= 0x80 && next <= 0x9f)
                return true;
        }
    }
    return false;
}

// The trimmed sentence daemon_plain_sentence answers of a text, pointing
// into it; empty when there is none.
std::string_view plain_sentence(std::string_view text)
{
    auto trimmed = daemon_link::trim_unicode(text);
    if (trimmed.size() > kSentenceMaxBytes || holds_control(trimmed))
        return {};
    return trimmed;
}

std::string_view plain_sentence(Json const* value)
{
    if (!value || !value->is_string())
        return {};
    return plain_sentence(std::string_view(value->get_ref<std::string const&>()));
}

// The readers above of a record in either form (common::json_find): a
// tree, or a view of the daemon's bytes. The first of `keys` holding a
// text, as first_text.
template<typename Source>
std::string_view first_text_in(Source const& record, std::initializer_list<std::string_view> keys, bool blank_counts)
{
    for (auto key : keys) {
        auto found = common::json_find(record, key);
        auto text = found ? common::json_text(*found) : std::nullopt;
        if (text && (blank_counts || !daemon_link::is_blank_unicode(*text)))
            return *text;
    }
    return {};
}

template<typename Source>
std::string_view text_in(Source const& record, std::string_view key)
{
    auto found = common::json_find(record, key);
    return found ? common::json_text(*found).value_or(std::string_view()) : std::string_view();
}

// The member as it stands, null when absent; the first of `keys` present.
template<typename Row, typename Source>
void put_first_present(Row& row, common::RowKey key, Source const& record, std::initializer_list<std::string_view> keys)
{
    for (auto name : keys)
        if (auto found = common::json_find(record, name)) {
            row.value(key, *found);
            return;
        }
    row.value(key, Json(nullptr));
}

// One record's row, put member by member; false, putting nothing, for a
// record without a non-empty `transfer_id` (white space counts).
template<typename Row, typename Source>
bool put_transfer_row(Row& row, Source const& record)
{
    auto id = first_text_in(record, { "transfer_id", "transferId", "id" }, true);
    if (id.empty())
        return false;
    row.string("transfer_id", id);
    auto direction = text_in(record, "direction");
    row.string("direction", direction);
    row.string("file_name", first_text_in(record, { "file_name", "fileName", "name" }, false));
    put_first_present(row, "file_size", record, { "file_size", "size_bytes" });
    row.string("status", text_in(record, "status"));
    put_first_present(row, "progress", record, { "progress" });
    put_first_present(row, "created_at", record, { "created_at" });
    auto trying = common::json_find(record, "still_trying");
    row.value("still_trying", Json(trying && common::json_boolean(*trying).value_or(false)));
    put_first_present(row, "still_trying_message", record, { "still_trying_message" });
    // Only the sender's own row speaks of its allowance and of what to do next.
    bool outgoing = direction == "outgoing";
    auto quota = outgoing ? common::json_find(record, "send_quota") : decltype(trying)();
    put_send_quota(row, quota ? &*quota : nullptr);
    auto step = outgoing ? common::json_find(record, "next_step") : decltype(trying)();
    auto sentence = step ? common::json_text(*step) : std::nullopt;
    if (auto trimmed = sentence ? plain_sentence(*sentence) : std::string_view(); !trimmed.empty())
        row.string("next_step", trimmed);
    else
        row.value("next_step", Json(nullptr));
    conversations::put_read_exact_block(row, record);
    return true;
}

Json offer_row(Json const& record)
{
    Json row = Json::object();
    row["offer_id"] = first_text(record, { "offer_id", "offerId", "id" }, true);
    row["file_name"] = first_text(record, { "file_name", "fileName", "name" }, false);
    row["size_bytes"] = first_present(record, { "file_size", "size_bytes", "size" });
    row["from"] = first_text(record, { "from", "sender", "peer", "name", "alias" }, false);
    row["contact_id"] = first_text(record, { "contact_id", "contactId", "sender_contact_id" }, true);
    return row;
}

// The row when its `id_key` is a non-empty text; white space counts.
std::optional<Json> with_id(Json row, char const* id_key)
{
    if (row[id_key].get_ref<std::string const&>().empty())
        return std::nullopt;
    return row;
}

std::optional<Json> listed_transfer(Json const& record)
{
    common::RowTree row;
    if (!put_transfer_row(row, record))
        return std::nullopt;
    return std::move(row).take();
}

std::optional<Json> listed_offer(Json const& record) { return with_id(offer_row(record), "offer_id"); }

template<typename Build>
Json rows_with_id(Json list, Build build)
{
    Json rows = Json::array();
    if (!list.is_array())
        return rows;
    for (auto& record : list)
        if (auto row = build(record))
            rows.push_back(std::move(*row));
    return rows;
}

}

Json daemon_plain_sentence(Json const* value)
{
    auto sentence = plain_sentence(value);
    return sentence.empty() ? Json(nullptr) : Json(std::string(sentence));
}

Json normalize_transfer_rows(Json list) { return rows_with_id(std::move(list), listed_transfer); }

void write_transfer_rows(common::JsonTextWriter& out, common::JsonRows& list)
{
    common::write_rows_put(out, list, [](common::RowText& row, auto const& record) { return put_transfer_row(row, record); });
}

Json normalize_transfer_offer_rows(Json list) { return rows_with_id(std::move(list), listed_offer); }

}
