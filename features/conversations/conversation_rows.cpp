#include "features/conversations/conversation_rows.h"
#include "common/text.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/transport.h"
#include "features/groups/attachment_card.h"

#include <algorithm>
#include <set>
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

void canonical_into(Json const& value, std::string& out)
{
    if (value.is_object()) {
        std::vector<std::pair<std::string const*, Json const*>> members;
        members.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it)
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

// Neither the carrying orvik nor when a linked device was last heard says
// anything about the conversation itself.
Json stripped(Json const& record)
{
    Json copy = record;
    if (copy.is_object()) {
        copy.erase("identity");
        if (auto device = copy.find("owner_device"); device != copy.end() && device->is_object())
            device->erase("last_heard_at");
    }
    return copy;
}

Json array_or_empty(Json const& answer, char const* key)
{
    auto value = member(answer, key);
    return value && value->is_array() ? *value : Json::array();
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
    return Json {
        { "contact_id", string_or(d, "contact_id", "") },
        { "device_id", visible_text(d, "device_id") },
        { "device_label", visible_text(d, "device_label") },
        { "stable_suffix", visible_text(d, "stable_suffix") },
        { "relation", string_or(d, "relation", "conflict") },
        { "lifecycle", string_or(d, "lifecycle", "unknown") },
        { "last_heard_at", copied(d, "last_heard_at") },
        { "sendable", sendable && sendable->is_boolean() ? *sendable : Json(false) },
        { "phase", visible_text(d, "phase") },
        { "credential_origin", visible_text(d, "credential_origin") },
    };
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
            return Json {
                { "identity", string_or(record, "identity", "") },
                { "conversation_id", string_or(record, "conversation_id", "") },
                { "kind", string_or(record, "kind", "") },
                { "display_name", string_or(record, "display_name", "") },
                { "last_message_preview", conversation_summary_preview(record) },
                { "last_activity_at", copied(record, "last_activity_at") },
                { "owner_unread_count", count(record, "owner_unread_count") },
                { "teammate_unread_count", count(record, "teammate_unread_count") },
                { "owner_read_at", copied(record, "owner_read_at") },
                { "owner_device", normalize_conversation_owner_device(record) },
            };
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
            return Json {
                { "identity", string_or(record, "identity", "") },
                { "owner_unread", count(record, "owner_unread") },
                { "owner_read_at", copied(record, "owner_read_at") },
                { "last_activity_at", copied(record, "last_activity_at") },
                { "last_message_preview", copied(record, "last_message_preview") },
            };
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
    std::vector<Json> copies;
    if (conversations.is_array())
        for (auto const& record : conversations)
            copies.push_back(stripped(record));
    std::stable_sort(copies.begin(), copies.end(), [](Json const& a, Json const& b) {
        auto ka = text_or_empty(a, "kind"), kb = text_or_empty(b, "kind");
        if (ka != kb)
            return ka < kb;
        return text_or_empty(a, "conversation_id") < text_or_empty(b, "conversation_id");
    });
    Json input = Json::object();
    input["conversations"] = Json::array();
    for (auto& copy : copies)
        input["conversations"].push_back(std::move(copy));
    input["direct"] = direct && direct->is_object() ? stripped(*direct) : Json(nullptr);
    return common::sha256_hex(conversation_activity_canonical(input));
}

ListedDigests listed_activity_digests(Json const& answer)
{
    auto conversations = array_or_empty(answer, "conversations");
    auto direct = array_or_empty(answer, "direct");
    auto sources = array_or_empty(answer, "sources");
    std::set<std::string> ids;
    for (auto const& source : sources)
        ids.insert(text_or_empty(source, "orvik_id"));
    for (auto const& record : conversations)
        ids.insert(text_or_empty(record, "identity"));
    for (auto const& record : direct)
        ids.insert(text_or_empty(record, "identity"));
    ids.erase("");

    ListedDigests out;
    for (auto const& id : ids) {
        Json mine = Json::array();
        for (auto const& record : conversations)
            if (text_or_empty(record, "identity") == id)
                mine.push_back(record);
        Json const* line = nullptr;
        for (auto const& record : direct)
            if (text_or_empty(record, "identity") == id) {
                line = &record;
                break;
            }
        out.emplace(id, conversation_activity_digest(mine, line));
    }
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
