/*
 * Lists an orvik's contacts and saves or clears the alias or note of one contact through daemon
 * calls. Each listed record is mapped to a row with a fixed set of keys, whichever of several
 * spellings the record used, and a record that yields no contact id is dropped. The list call
 * writes those rows straight into the answer text, while normalize_contact_rows applies the same
 * mapping to an array in place, so both give the same row shape. The two setters share one path
 * that trims the text, sends it, and reports success only after checking the daemon's status and
 * echo.
 */
#include "features/conversations/contacts.h"
#include "common/json_text.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/tool_call.h"
#include "daemon_link/transport.h"

#include <array>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string_view>

namespace quillmere::features::conversations {

namespace {

using daemon_link::trim_unicode;
using namespace std::chrono_literals;

// One limit for the list call and for both writes.
constexpr auto kContactCallLimit = 8s;
constexpr char kChooseContact[] = "Choose a contact first.";

// The pointer refers into `record` and is good only while that value lives unchanged. Null means
// the key is absent or `record` is no object; a member holding JSON null still gives a pointer,
// which callers have to tell apart.
Json const* member(Json const& record, std::string_view key)
{
    if (!record.is_object())
        return nullptr;
    auto found = record.find(key);
    return found == record.end() ? nullptr : &*found;
}

// The first listed key holding a string that is not blank; copied as it was.
std::string first_non_blank(Json const& record, std::initializer_list<std::string_view> keys,
                            std::string fallback = {})
{
    // Keys are tried in the order given, and blank or non-string values are passed over: with {
    // "name": "  ", "alias": "Ann" } the name lookup returns "Ann". The fallback is used when no
    // key qualifies.
    for (auto key : keys)
        if (auto const* value = member(record, key); value && value->is_string()) {
            auto const& text = value->get_ref<std::string const&>();
            if (!trim_unicode(text).empty())
                return text;
        }
    return fallback;
}

// Unusable values don't stop the search: { "unread_count": -1, "unread": 3 } gives 3. Text and
// fractional numbers are passed over too, and 0 is the result when nothing fits.
std::uint64_t first_count(Json const& record)
{
    for (auto key : { "unread_count", "unread", "unreadCount" }) {
        auto const* value = member(record, key);
        if (!value)
            continue;
        if (value->is_number_unsigned())
            return value->get<std::uint64_t>();
        // Json keeps signed and unsigned integers apart, so a non-negative count stored as signed
        // is accepted here, after the sign check that makes the cast keep its value.
        if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
            return static_cast<std::uint64_t>(value->get<std::int64_t>());
    }
    return 0;
}

Json contact_row(Json const& record)
{
    std::string contact_id;
    // The first key holding a string ends the search even if that string is empty, unlike
    // first_non_blank. { "contact_id": "", "id": "c7" } gives an empty id, and listed_contact then
    // drops the record.
    for (auto key : { "contact_id", "contactId", "id" })
        if (auto const* value = member(record, key); value && value->is_string()) {
            contact_id = value->get<std::string>();
            break;
        }
    Json row = Json::object();
    row["contact_id"] = std::move(contact_id);
    row["name"] = first_non_blank(record, { "name", "display_name", "alias", "quillmere_id_short" }, "New contact");
    row["pairing_state"] = first_non_blank(record, { "pairing_state", "pairingState", "status" });
    row["quillmere_id_short"] = first_non_blank(record, { "quillmere_id_short", "quillmereIdShort" });
    row["contact_class"] = first_non_blank(record, { "contact_class", "contactClass" });
    row["name_source"] = first_non_blank(record, { "name_source", "nameSource" });
    row["service_account"] = normalize_service_account_badge(member(record, "service_account"));
    auto const* note = member(record, "note");
    row["note"] = note ? *note : Json(nullptr);
    row["unread_count"] = first_count(record);
    row["last_summary"] = first_non_blank(record, { "last_message", "last_summary", "preview", "summary" });
    Json last_at = nullptr;
    // The first key present wins whatever its type, null included, and its value is copied
    // unconverted; null also stands for no key found.
    for (auto key : { "last_message_at_ms", "latest_message_at_ms", "updated_at_ms" })
        if (auto const* value = member(record, key)) {
            last_at = *value;
            break;
        }
    row["last_at_ms"] = std::move(last_at);
    return row;
}

// The row of a record the list keeps: one whose contact id is not empty.
std::optional<Json> listed_contact(Json const& record)
{
    auto row = contact_row(record);
    if (row["contact_id"].get_ref<std::string const&>().empty())
        return std::nullopt;
    return row;
}

// What the owner's text means once sent: the answers carry what was sent.
enum class Field { Alias, Note };

// Every pointer refers to a string literal, so a copy can be kept without caring about lifetime.
struct FieldWords {
    char const* key;
    char const* tool;
    char const* not_saved;
    char const* not_removed;
};

FieldWords words(Field field)
{
    if (field == Field::Alias)
        return { "alias", "contact_set_alias", "That name could not be saved. Try again.",
                 "That name could not be removed. Try again." };
    return { "note", "contact_set_note", "That note could not be saved. Try again.",
             "That note could not be removed. Try again." };
}

// The daemon stored what was sent: an accepted status, and an echo that,
// when present, says the same once trimmed.
bool write_accepted(Json const& payload, char const* key, std::string const& sent)
{
    // An absent status compares unequal to both words and so counts as a refusal.
    auto status = common::string_at(payload, "status");
    if (status != "saved" && status != "ok")
        return false;
    auto const* echo = member(payload, key);
    // Clearing accepts an absent, null or blank echo, since each says that no text is left. An
    // echo that still holds text, or has another type, means the old value may remain.
    if (sent.empty())
        return !echo || echo->is_null() || (echo->is_string() && trim_unicode(echo->get_ref<std::string const&>()).empty());
    if (!echo)
        return true;
    // `sent` was trimmed by the caller, so only the echo needs trimming: " Ann " matches a sent
    // "Ann". A null echo fails here, because text was sent.
    return echo->is_string() && trim_unicode(echo->get_ref<std::string const&>()) == sent;
}

// Shared by both setters. A value that is blank after trimming is still sent, as an empty string,
// and means removal; this also selects the failure wording and how the echo is judged.
std::expected<Json, std::string> set_contact_field(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                   std::string const& contact_id, std::string const& value,
                                                   Field field)
{
    auto contact = std::string(trim_unicode(contact_id));
    if (contact.empty())
        return std::unexpected(std::string(kChooseContact));
    auto sent = std::string(trim_unicode(value));
    auto row = daemon_link::projection_bot_for(live, orvik_id);
    if (!row)
        return std::unexpected(row.error());
    auto record = daemon_link::registry_record_for_projection_bot(*row);
    auto const said = words(field);

    Json request = Json::object();
    request["contact_id"] = contact;
    request[said.key] = sent;
    // Filled by one of the two branches below, so that classification and the echo check are the
    // same for both fields.
    std::expected<Json, std::string> payload;
    if (field == Field::Alias) {
        // The alias goes by a direct POST whose answer has to be unwrapped before it looks like a
        // tool payload; the note's tool call below needs no such step here.
        auto answer = daemon_link::request_json(record, "POST", "/api/v1/contact/set-alias", common::dump_json(request),
                                                kContactCallLimit);
        if (!answer)
            return std::unexpected(answer.error());
        auto unwrapped = daemon_link::daemon_tool_payload(*answer, said.tool);
        // The unwrapping fails with a structured error, but this function reports plain strings,
        // so only its message text is passed on.
        if (!unwrapped)
            return std::unexpected(unwrapped.error().legacy_message);
        payload = std::move(*unwrapped);
    } else {
        payload = daemon_link::daemon_tool_call(record, said.tool, request, kContactCallLimit);
        if (!payload)
            return std::unexpected(payload.error());
    }
    // Classification comes before write_accepted, so an error it recognises keeps its own message
    // in place of the generic "could not be saved" one.
    auto classified = daemon_link::classify_template_response(*payload);
    if (!classified)
        return std::unexpected(classified.error());
    if (!write_accepted(*classified, said.key, sent))
        return std::unexpected(std::string(sent.empty() ? said.not_removed : said.not_saved));

    Json out = Json::object();
    out["status"] = "ok";
    out["orvik_id"] = row->orvik_id;
    out["contact_id"] = contact;
    // A cleared note is answered as null, a cleared alias as an empty string.
    if (field == Field::Note && sent.empty())
        out[said.key] = nullptr;
    else
        out[said.key] = sent;
    return out;
}

}

// A missing or non-object value gives null, meaning no badge at all. An object always gives a
// badge: an account type outside the list becomes "unknown", and `verified` is false unless the
// record says otherwise.
Json normalize_service_account_badge(Json const* value)
{
    if (!value || !value->is_object())
        return nullptr;
    static constexpr std::array<std::string_view, 5> kTypes { "official", "unverified", "first_party", "third_party",
                                                               "unknown" };
    std::string type = "unknown";
    if (auto given = common::string_at(*value, "account_type"))
        for (auto known : kTypes)
            if (*given == known)
                type = *given;
    Json badge = Json::object();
    badge["account_type"] = std::move(type);
    badge["verified"] = common::bool_at(*value, "verified").value_or(false);
    return badge;
}

void normalize_contact_rows(Json& rows)
{
    if (!rows.is_array()) {
        rows = Json::array();
        return;
    }
    // Kept rows are packed towards the front. `kept` never passes `i`, and the new row is complete
    // before it is stored, so no unread record is overwritten. With the middle one of three
    // records lacking an id, the third moves to index 1 and the erase cuts from index 2.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (auto row = listed_contact(rows[i]))
            rows[kept++] = std::move(*row);
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
}

std::expected<Json, std::string> desktop_contact_list_blocking(daemon_link::ProjectionLive& live,
                                                               std::string const& orvik_id)
{
    auto row = daemon_link::projection_bot_for(live, orvik_id);
    if (!row)
        return std::unexpected(row.error());
    auto record = daemon_link::registry_record_for_projection_bot(*row);
    auto payload = daemon_link::daemon_tool_call(record, "contact_list", Json::object(), kContactCallLimit);
    if (!payload)
        return std::unexpected(payload.error());
    // A long list is written for the page row by row as it is read, never
    // built twice as trees.
    Json contacts = Json::array();
    // The array is moved out before the payload is cleared, which frees the rest of the answer
    // early. A missing or non-array member leaves the empty array, so the page still gets a
    // `contacts` list.
    if (auto found = payload->find("contacts"); found != payload->end() && found->is_array())
        contacts = std::move(*found);
    *payload = Json();
    common::JsonTextWriter out;
    out.text("{");
    out.key("orvik_id");
    out.value(row->orvik_id);
    out.text(",");
    out.key("contacts");
    // listed_contact is both the mapping and the filter here: a record for which it returns
    // nothing gets no row.
    common::write_rows_consumed(out, contacts, listed_contact);
    out.text("}");
    return std::move(out).finish();
}

std::expected<Json, std::string> desktop_contact_set_alias_blocking(daemon_link::ProjectionLive& live,
                                                                    std::string const& orvik_id,
                                                                    std::string const& contact_id,
                                                                    std::string const& alias)
{
    return set_contact_field(live, orvik_id, contact_id, alias, Field::Alias);
}

std::expected<Json, std::string> desktop_contact_set_note_blocking(daemon_link::ProjectionLive& live,
                                                                   std::string const& orvik_id,
                                                                   std::string const& contact_id,
                                                                   std::string const& note)
{
    return set_contact_field(live, orvik_id, contact_id, note, Field::Note);
}

}
