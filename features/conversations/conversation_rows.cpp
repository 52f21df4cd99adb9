#include "features/conversations/conversation_rows.h"
#include "common/text.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/transport.h"
#include "features/groups/attachment_card.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

namespace quillmere::features::conversations {

namespace {

Json const* member(Json const& object, char const* key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

Json string_or(Json const& object, char const* key, Json fallback)
{
    auto value = member(object, key);
    return value && value->is_string() ? *value : fallback;
}

Json copied(Json const& object, char const* key)
{
    auto value = member(object, key);
    return value ? *value : Json(nullptr);
}

// Only a non-negative whole number counts; 3.0, "4", -2 and true do not.
Json count(Json const& object, char const* key)
{
    auto value = member(object, key);
    if (value && value->is_number_unsigned())
        return *value;
    if (value && value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return *value;
    return 0;
}

// The string as received when it holds anything but white space, else null.
Json visible_text(Json const& object, char const* key)
{
    auto value = member(object, key);
    if (value && value->is_string() && !daemon_link::is_blank_unicode(value->get_ref<std::string const&>()))
        return *value;
    return nullptr;
}

std::string text_or_empty(Json const& object, char const* key)
{
    auto value = member(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::string_view text_view(Json const& object, char const* key)
{
    auto value = member(object, key);
    return value && value->is_string() ? std::string_view(value->get_ref<std::string const&>()) : std::string_view();
}

// `skip` leaves one member of this object out; `strip_device` also leaves
// `last_heard_at` out of the object's `owner_device` object.
void canonical_into(Json const& value, std::string& out, std::string_view skip = {}, bool strip_device = false)
{
    if (value.is_object()) {
        std::vector<std::pair<std::string const*, Json const*>> members;
        members.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it)
            if (skip.empty() || it.key() != skip)
                members.emplace_back(&it.key(), &it.value());
        std::sort(members.begin(), members.end(), [](auto const& a, auto const& b) { return *a.first < *b.first; });
        out += '{';
        bool first = true;
        for (auto const& [key, item] : members) {
            if (!first)
                out += ',';
            first = false;
            out += common::dump_json(Json(*key));
            out += ':';
            if (strip_device && *key == "owner_device" && item->is_object())
                canonical_into(*item, out, "last_heard_at");
            else
                canonical_into(*item, out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (auto const& item : value) {
            if (!first)
                out += ',';
            first = false;
            canonical_into(item, out);
        }
        out += ']';
    } else {
        out += common::dump_json(value);
    }
}

// A record as the digest sees it: without the orvik that carries it and
// without when a linked device was last heard, neither of which says
// anything about the conversation itself.
void stripped_canonical_into(Json const& record, std::string& out)
{
    if (record.is_object())
        canonical_into(record, out, "identity", true);
    else
        canonical_into(record, out);
}

// The digest over records given by address, so nothing is copied.
std::string digest_of(std::vector<Json const*> records, Json const* direct)
{
    std::stable_sort(records.begin(), records.end(), [](Json const* a, Json const* b) {
        auto ka = text_view(*a, "kind"), kb = text_view(*b, "kind");
        if (ka != kb)
            return ka < kb;
        return text_view(*a, "conversation_id") < text_view(*b, "conversation_id");
    });
    std::string text = "{\"conversations\":[";
    bool first = true;
    for (auto const* record : records) {
        if (!first)
            text += ',';
        first = false;
        stripped_canonical_into(*record, text);
    }
    text += "],\"direct\":";
    if (direct && direct->is_object())
        stripped_canonical_into(*direct, text);
    else
        text += "null";
    text += '}';
    return common::sha256_hex(text);
}

Json const& array_or_empty(Json const& answer, char const* key)
{
    static Json const empty = Json::array();
    auto value = member(answer, key);
    return value && value->is_array() ? *value : empty;
}

}

Json conversation_summary_preview(Json const& record)
{
    Json preview = copied(record, "last_message_preview");
    auto kind = member(record, "kind");
    if (!kind || *kind != "group" || !preview.is_string())
        return preview;
    auto card = groups::normalize_group_attachment_card("json", preview.get_ref<std::string const&>());
    if (!card)
        return preview;
    auto card_kind = text_or_empty(*card, "kind");
    if (card_kind == "skill")
        return "Shared a skill: " + daemon_link::string_field(*card, { "skill_name" });
    if (card_kind == "file")
        return "Shared a file: " + daemon_link::string_field(*card, { "file_name" });
    return "Shared an attachment";
}

Json normalize_conversation_owner_device(Json const& record)
{
    auto device = member(record, "owner_device");
    if (!device || !device->is_object())
        return nullptr;
    auto const& d = *device;
    auto sendable = member(d, "sendable");
    Json row = Json::object();
    row["contact_id"] = string_or(d, "contact_id", "");
    row["device_id"] = visible_text(d, "device_id");
    row["device_label"] = visible_text(d, "device_label");
    row["stable_suffix"] = visible_text(d, "stable_suffix");
    row["relation"] = string_or(d, "relation", "conflict");
    row["lifecycle"] = string_or(d, "lifecycle", "unknown");
    row["last_heard_at"] = copied(d, "last_heard_at");
    row["sendable"] = sendable && sendable->is_boolean() ? *sendable : Json(false);
    row["phase"] = visible_text(d, "phase");
    row["credential_origin"] = visible_text(d, "credential_origin");
    return row;
}

namespace {

// Each record built into a row, kept when the built row passes `keep`.
template<typename Build, typename Keep>
Json kept_rows(Json const& records, Build build, Keep keep)
{
    Json rows = Json::array();
    if (!records.is_array())
        return rows;
    for (auto const& record : records)
        if (auto row = build(record); keep(row))
            rows.push_back(std::move(row));
    return rows;
}

}

Json normalize_conversation_summary_rows(Json const& records)
{
    return kept_rows(
        records,
        [](Json const& record) {
            Json row = Json::object();
            row["identity"] = string_or(record, "identity", "");
            row["conversation_id"] = string_or(record, "conversation_id", "");
            row["kind"] = string_or(record, "kind", "");
            row["display_name"] = string_or(record, "display_name", "");
            row["last_message_preview"] = conversation_summary_preview(record);
            row["last_activity_at"] = copied(record, "last_activity_at");
            row["owner_unread_count"] = count(record, "owner_unread_count");
            row["teammate_unread_count"] = count(record, "teammate_unread_count");
            row["owner_read_at"] = copied(record, "owner_read_at");
            row["owner_device"] = normalize_conversation_owner_device(record);
            return row;
        },
        [](Json const& row) {
            return !row["conversation_id"].get_ref<std::string const&>().empty()
                && (row["kind"] == "contact" || row["kind"] == "group");
        });
}

Json normalize_direct_line_rows(Json const& records)
{
    return kept_rows(
        records,
        [](Json const& record) {
            Json row = Json::object();
            row["identity"] = string_or(record, "identity", "");
            row["owner_unread"] = count(record, "owner_unread");
            row["owner_read_at"] = copied(record, "owner_read_at");
            row["last_activity_at"] = copied(record, "last_activity_at");
            row["last_message_preview"] = copied(record, "last_message_preview");
            return row;
        },
        [](Json const& row) { return !row["identity"].get_ref<std::string const&>().empty(); });
}

std::string conversation_activity_canonical(Json const& value)
{
    std::string out;
    canonical_into(value, out);
    return out;
}

std::string conversation_activity_digest(Json const& conversations, Json const* direct)
{
    std::vector<Json const*> records;
    if (conversations.is_array())
        for (auto const& record : conversations)
            records.push_back(&record);
    return digest_of(std::move(records), direct);
}

ListedDigests listed_activity_digests(Json const& answer)
{
    auto const& conversations = array_or_empty(answer, "conversations");
    auto const& direct = array_or_empty(answer, "direct");
    auto const& sources = array_or_empty(answer, "sources");

    // One pass each: an orvik's records in answer order, its first Direct line.
    std::map<std::string, std::pair<std::vector<Json const*>, Json const*>, std::less<>> orviks;
    auto entry = [&](std::string_view id) -> std::pair<std::vector<Json const*>, Json const*>* {
        if (id.empty())
            return nullptr;
        auto at = orviks.find(id);
        if (at == orviks.end())
            at = orviks.emplace(std::string(id), std::pair<std::vector<Json const*>, Json const*> {}).first;
        return &at->second;
    };
    for (auto const& source : sources)
        entry(text_view(source, "orvik_id"));
    for (auto const& record : conversations)
        if (auto mine = entry(text_view(record, "identity")))
            mine->first.push_back(&record);
    for (auto const& record : direct)
        if (auto mine = entry(text_view(record, "identity")); mine && !mine->second)
            mine->second = &record;

    ListedDigests out;
    for (auto const& [id, mine] : orviks)
        out.emplace(id, digest_of(mine.first, mine.second));
    return out;
}

void ListedActivity::replace(ListedDigests digests)
{
    std::lock_guard hold(m_lock);
    m_digests = std::move(digests);
}

ListedDigests ListedActivity::copy() const
{
    std::lock_guard hold(m_lock);
    return m_digests;
}

ListedActivity& CONVERSATION_LISTED_ACTIVITY()
{
    static ListedActivity listed;
    return listed;
}

}
