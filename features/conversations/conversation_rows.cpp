/*
 * Turns daemon records into the rows the page shows, and reduces an orvik's conversations and
 * direct line to a digest that tells whether anything changed. Rows and digests take separate
 * paths: rows are normalized field by field, while digests hash a canonical text of the raw record
 * with sorted keys and a few members left out. Digests for the full listing and for a single live
 * answer both end in listed_digest, so they can be compared. The digests of the last listing are
 * kept in one process-wide object behind a lock.
 */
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

// An empty object with room for its members: growing an object's member
// vector copies the members already in it.
Json object_of(std::size_t members)
{
    Json object = Json::object();
    object.get_ref<Json::object_t&>().reserve(members);
    return object;
}

// Null when the key is absent or when object is not an object at all, so a record that is a bare
// string simply reads as one without fields. A key holding an explicit null gives a non-null
// pointer. The pointer refers into object and must not outlive it.
Json const* member(Json const& object, char const* key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// An empty string is a string and is kept; the fallback is for a missing key or another type.
Json string_or(Json const& object, char const* key, Json fallback)
{
    auto value = member(object, key);
    return value && value->is_string() ? *value : fallback;
}

// Keeps whatever type the record holds. In the row a missing key and an explicit null look the
// same.
Json copied(Json const& object, char const* key)
{
    auto value = member(object, key);
    return value ? *value : Json(nullptr);
}

// Only a non-negative whole number counts; 3.0, "4", -2 and true do not.
Json count(Json const& object, char const* key)
{
    auto value = member(object, key);
    // Parsed non-negative integers are stored as unsigned, so values above the signed range are
    // taken here. The next test is for values held as signed, where the sign has to be checked.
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

// A view into the record's own string, valid only while the record stays alive and unchanged.
std::string_view text_view(Json const& object, char const* key)
{
    auto value = member(object, key);
    return value && value->is_string() ? std::string_view(value->get_ref<std::string const&>()) : std::string_view();
}

// A text as the JSON writer writes it. Most texts need no escape and are
// written as they stand, without building a value to hand to the writer.
void text_into(std::string const& text, std::string& out)
{
    // Only printable ASCII without quote and backslash takes the short way. Both ways must yield
    // the same bytes for the same text, since the result is hashed; a text with "é", for instance,
    // goes to the writer.
    bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\';
    });
    if (!plain) {
        out += common::dump_json(Json(text));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

// `skip` leaves one member of this object out; `strip_device` also leaves
// `last_heard_at` out of the object's `owner_device` object.
void canonical_into(Json const& value, std::string& out, std::string_view skip = {}, bool strip_device = false)
{
    if (value.is_object()) {
        std::vector<std::pair<std::string const*, Json const*>> members;
        members.reserve(value.size());
        // An empty skip leaves nothing out, so a member whose key is the empty string is still
        // written.
        for (auto it = value.begin(); it != value.end(); ++it)
            if (skip.empty() || it.key() != skip)
                members.emplace_back(&it.key(), &it.value());
        // Sorting makes the text independent of the order in which members arrived:
        // {"b":1,"a":[2]} and {"a":[2],"b":1} both become the second form. Arrays keep their
        // order, which carries meaning.
        std::sort(members.begin(), members.end(), [](auto const& a, auto const& b) { return *a.first < *b.first; });
        out += '{';
        bool first = true;
        for (auto const& [key, item] : members) {
            if (!first)
                out += ',';
            first = false;
            text_into(*key, out);
            out += ':';
            // The recursion passes on neither skip nor strip_device, so a member called identity
            // deeper in the record still counts, as does last_heard_at outside owner_device.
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
    } else if (value.is_string()) {
        text_into(value.get_ref<std::string const&>(), out);
    } else if (value.is_number_integer()) {
        // Read by its stored kind, because an unsigned value above the signed range would come out
        // negative. A value such as 5 gives the same text either way.
        out += value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>())
                                          : std::to_string(value.get<std::int64_t>());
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

}

// Needs each record's canonical text already made. The vector is taken by value, so sorting it
// does not disturb the caller's order. With no records and no direct line the hashed text is
// {"conversations":[],"direct":null}.
std::string listed_digest(std::vector<ListedRecord const*> records, ListedRecord const* direct)
{
    // By kind, then by conversation id, so "contact" with id "z" comes before "group" with id "a"
    // however they were listed. Records equal in both keep their given order.
    std::stable_sort(records.begin(), records.end(), [](ListedRecord const* a, ListedRecord const* b) {
        if (a->kind != b->kind)
            return a->kind < b->kind;
        return a->conversation_id < b->conversation_id;
    });
    // The fixed parts take 30 bytes, so 40 leaves some room; each record adds one more for its
    // comma.
    std::size_t size = 40 + (direct ? direct->canonical.size() : 4);
    for (auto const* record : records)
        size += record->canonical.size() + 1;
    std::string text;
    text.reserve(size);
    text += "{\"conversations\":[";
    bool first = true;
    for (auto const* record : records) {
        if (!first)
            text += ',';
        first = false;
        text += record->canonical;
    }
    text += "],\"direct\":";
    // A direct line that is not an object hashes like none at all.
    text += direct && direct->is_object ? direct->canonical : std::string("null");
    text += '}';
    return common::sha256_hex(text);
}

namespace {

Json const& array_or_empty(Json const& answer, char const* key)
{
    // Static, because the function returns a reference that must stay valid after it returns.
    static Json const empty = Json::array();
    auto value = member(answer, key);
    return value && value->is_array() ? *value : empty;
}

}

Json conversation_summary_preview(Json const& record)
{
    Json preview = copied(record, "last_message_preview");
    auto kind = member(record, "kind");
    // Only a group's text is looked at for an attachment card. A contact's preview, or one that is
    // not a string, goes through unchanged.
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
    // A card of another kind still gets a readable line, so its raw text is not shown as the
    // preview.
    return "Shared an attachment";
}

Json normalize_conversation_owner_device(Json const& record)
{
    auto device = member(record, "owner_device");
    if (!device || !device->is_object())
        return nullptr;
    auto const& d = *device;
    // A device object with missing fields still yields a row with the same ten keys, filled with
    // cautious values: relation "conflict", lifecycle "unknown" and sendable false. Only a real
    // boolean counts for sendable; the text "true" gives false.
    auto sendable = member(d, "sendable");
    Json row = object_of(10);
    row["contact_id"] = string_or(d, "contact_id", "");
    row["device_id"] = visible_text(d, "device_id");
    row["device_label"] = visible_text(d, "device_label");
    row["stable_suffix"] = visible_text(d, "stable_suffix");
    row["relation"] = string_or(d, "relation", "conflict");
    row["lifecycle"] = string_or(d, "lifecycle", "unknown");
    // Shown to the page but left out of the digest, so a device heard from again does not by
    // itself count as a change.
    row["last_heard_at"] = copied(d, "last_heard_at");
    row["sendable"] = sendable && sendable->is_boolean() ? *sendable : Json(false);
    row["phase"] = visible_text(d, "phase");
    row["credential_origin"] = visible_text(d, "credential_origin");
    return row;
}

std::optional<Json> conversation_summary_row(Json const& record)
{
    Json row = object_of(10);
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
    // Tested on the finished row, where a missing or mistyped id has already become an empty
    // string. The kind must match exactly, so "Group" is dropped too.
    if (row["conversation_id"].get_ref<std::string const&>().empty() || (row["kind"] != "contact" && row["kind"] != "group"))
        return std::nullopt;
    return row;
}

std::optional<Json> direct_line_row(Json const& record)
{
    Json row = object_of(5);
    row["identity"] = string_or(record, "identity", "");
    row["owner_unread"] = count(record, "owner_unread");
    row["owner_read_at"] = copied(record, "owner_read_at");
    row["last_activity_at"] = copied(record, "last_activity_at");
    // Copied as it stands: attachment cards are not turned into words here, unlike in a
    // conversation's preview.
    row["last_message_preview"] = copied(record, "last_message_preview");
    // Identity is the one field a direct line cannot do without, as it tells which orvik the line
    // belongs to.
    if (row["identity"].get_ref<std::string const&>().empty())
        return std::nullopt;
    return row;
}

namespace {

// Each record built into a row, kept when the builder keeps it.
Json kept_rows(Json const& records, std::optional<Json> (*build)(Json const&))
{
    Json rows = Json::array();
    // Input that is not an array gives an empty list rather than a failure.
    if (!records.is_array())
        return rows;
    for (auto const& record : records)
        if (auto row = build(record))
            rows.push_back(std::move(*row));
    return rows;
}

}

Json normalize_conversation_summary_rows(Json const& records)
{
    return kept_rows(records, conversation_summary_row);
}

Json normalize_direct_line_rows(Json const& records)
{
    return kept_rows(records, direct_line_row);
}

// Leaves nothing out. The digest's own stripping of identity and last_heard_at happens only in
// stripped_canonical_into.
std::string conversation_activity_canonical(Json const& value)
{
    std::string out;
    canonical_into(value, out);
    return out;
}

ListedRecord listed_conversation(Json const& record)
{
    ListedRecord listed;
    // Can be empty when the record is not fit to show. The canonical text is made regardless, so
    // such a record still counts in the digest.
    listed.row = conversation_summary_row(record);
    listed.identity = text_view(record, "identity");
    listed.kind = text_view(record, "kind");
    listed.conversation_id = text_view(record, "conversation_id");
    listed.is_object = record.is_object();
    stripped_canonical_into(record, listed.canonical);
    return listed;
}

// Sets no kind or conversation id, as a direct line is not sorted among the conversations.
ListedRecord listed_direct_line(Json const& record)
{
    ListedRecord listed;
    listed.row = direct_line_row(record);
    listed.identity = text_view(record, "identity");
    listed.is_object = record.is_object();
    stripped_canonical_into(record, listed.canonical);
    return listed;
}

std::string conversation_activity_digest(Json const& conversations, Json const* direct)
{
    std::vector<ListedRecord> records;
    if (conversations.is_array())
        for (auto const& record : conversations)
            records.push_back(listed_conversation(record));
    // Pointers are taken only after the vector is complete, because a growing vector may move its
    // elements and leave earlier pointers dangling.
    std::vector<ListedRecord const*> pointers;
    for (auto const& record : records)
        pointers.push_back(&record);
    std::optional<ListedRecord> line;
    if (direct)
        line = listed_direct_line(*direct);
    return listed_digest(std::move(pointers), line ? &*line : nullptr);
}

std::vector<std::string> listed_source_ids(Json const& answer)
{
    std::vector<std::string> ids;
    // A source without a usable id adds an empty string, which listed_digests passes over.
    for (auto const& source : array_or_empty(answer, "sources"))
        ids.emplace_back(text_view(source, "orvik_id"));
    return ids;
}

ListedDigests listed_digests(std::vector<std::string> const& source_ids,
                             std::vector<ListedRecord const*> const& conversations,
                             std::vector<ListedRecord const*> const& direct)
{
    // One pass each: an orvik's records in answer order, its first Direct line.
    std::map<std::string, std::pair<std::vector<ListedRecord const*>, ListedRecord const*>, std::less<>> orviks;
    // Finds or creates the orvik's entry, and gives null for an empty id so that records without
    // an owner are dropped. The pointer stays valid while others are added, since a map does not
    // move its elements.
    auto entry = [&](std::string_view id) -> std::pair<std::vector<ListedRecord const*>, ListedRecord const*>* {
        if (id.empty())
            return nullptr;
        auto at = orviks.find(id);
        if (at == orviks.end())
            at = orviks.emplace(std::string(id), std::pair<std::vector<ListedRecord const*>, ListedRecord const*> {}).first;
        return &at->second;
    };
    // Every named source gets an entry even if no record follows. It then has the digest of an
    // empty list, which differs from having none.
    for (auto const& id : source_ids)
        entry(id);
    // A record whose identity is not among the sources opens an entry of its own.
    for (auto const* record : conversations)
        if (auto mine = entry(record->identity))
            mine->first.push_back(record);
    for (auto const* record : direct)
        if (auto mine = entry(record->identity); mine && !mine->second)
            mine->second = record;

    ListedDigests out;
    for (auto const& [id, mine] : orviks)
        out.emplace(id, listed_digest(mine.first, mine.second));
    return out;
}

ListedDigests listed_activity_digests(Json const& answer)
{
    // Both vectors own the records that the pointers refer to, so they must live and stay
    // unchanged until listed_digests has returned.
    std::vector<ListedRecord> conversations, direct;
    for (auto const& record : array_or_empty(answer, "conversations"))
        conversations.push_back(listed_conversation(record));
    for (auto const& record : array_or_empty(answer, "direct"))
        direct.push_back(listed_direct_line(record));
    auto pointers = [](std::vector<ListedRecord> const& records) {
        std::vector<ListedRecord const*> out;
        for (auto const& record : records)
            out.push_back(&record);
        return out;
    };
    return listed_digests(listed_source_ids(answer), pointers(conversations), pointers(direct));
}

void ListedActivity::replace(ListedDigests digests)
{
    // The whole set is swapped at once, so an orvik missing from the newest listing loses its
    // digest and a reader never sees a mix of two listings.
    std::lock_guard hold(m_lock);
    m_digests = std::move(digests);
}

ListedDigests ListedActivity::copy() const
{
    // Copied under the lock, so the caller can take its time over the digests without holding up
    // replace().
    std::lock_guard hold(m_lock);
    return m_digests;
}

ListedActivity& CONVERSATION_LISTED_ACTIVITY()
{
    static ListedActivity listed;
    return listed;
}

}
