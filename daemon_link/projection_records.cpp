/*
 * Turns projection records into JSON and puts the whole snapshot answer together as text. Each
 * record type has a to_json that builds one object; snapshot_list_texts writes roster and
 * clearances with them, taking over the texts of unchanged rows, and snapshot_answer places these
 * finished lists between the members it writes itself. The same list texts serve as push payloads,
 * so reusing them keeps both the answer and the push cheap. What is kept between calls is the last
 * rows of each list and the call catalogue with its text.
 */
#include "daemon_link/projection_records.h"
#include "common/json_text.h"

#include <memory>
#include <mutex>

namespace quillmere::daemon_link {

namespace {

// An empty optional becomes an explicit null, so the member stays in the object and a reader finds
// the same set of names whether or not a value is known.
template<typename T>
Json or_null(std::optional<T> const& value)
{
    return value ? Json(*value) : Json(nullptr);
}

// An ordinary function wins over the template when both match equally well, so optional wide
// numbers come here without the callers naming it. Without this overload they would go to the
// plain Json constructor instead of wide_unsigned_json.
Json or_null(std::optional<common::WideUnsigned> const& value)
{
    return value ? common::wide_unsigned_json(*value) : Json(nullptr);
}

// One UTF-8 character at `at`: its code point and length; a broken byte
// reads as itself with length 1 (never white space).
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at)
{
    // `at` must be below text.size(), as the first byte is read without a check.
    auto byte = static_cast<unsigned char>(text[at]);
    // The leading bits give the length: 110 means 2 bytes, 1110 means 3, 11110 means 4. A stray
    // continuation byte such as 0x80 fits none of them and falls through to 1.
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is handled like a broken byte. Length 1 covers
    // both ASCII and bytes that cannot start a character, so the byte's value decides between the
    // character itself and U+FFFD.
    if (at + length > text.size() || length == 1)
        return { byte < 0x80 ? char32_t(byte) : char32_t(0xFFFD), 1 };
    // Keeps the lead byte's own bits. For length 3 the mask is 0xFF >> 4 = 0x0F, so 0xE2 leaves 2.
    char32_t point = byte & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        auto next = static_cast<unsigned char>(text[at + i]);
        // A byte that does not continue the sequence gives length 1 and not `length`. The caller
        // then goes on at the very next byte and does not swallow a good character behind a broken
        // lead.
        if ((next & 0xC0) != 0x80)
            return { char32_t(0xFFFD), 1 };
        // Each following byte adds six bits. For E2 80 94 the value goes from 0x2 to 0x80 to
        // 0x2014.
        point = (point << 6) | (next & 0x3F);
    }
    return { point, length };
}

}

// Takes the first line that is not blank after trimming and limits it to 90 characters. It counts
// decoded characters, not bytes, so the cut does not fall inside a multi-byte one. Text with no
// such line gives an empty string.
std::string one_line_preview(std::string_view text)
{
    std::string_view chosen;
    std::size_t at = 0;
    // The bound includes text.size(), because a text ending in a line feed leaves `at` exactly
    // there. substr accepts that position and gives an empty last line, and an empty text passes
    // through once in the same way.
    while (at <= text.size()) {
        auto feed = text.find('\n', at);
        auto line = text.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at);
        // Removes the carriage return of a CRLF pair. One at the end of the text, with no line
        // feed after it, is left to the trimming.
        if (feed != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        auto trimmed = trim_unicode(line);
        if (!trimmed.empty()) {
            chosen = trimmed;
            break;
        }
        // The last line was blank too. Without this break npos + 1 would wrap to 0 and the search
        // would start over without end.
        if (feed == std::string_view::npos)
            break;
        at = feed + 1;
    }
    std::size_t characters = 0;
    std::size_t cut = 0;
    // decode_at returns at least 1 and not more than the bytes left, so the loop ends exactly at
    // the end of the line, even when the text is not valid UTF-8.
    for (std::size_t pos = 0; pos < chosen.size();) {
        auto length = decode_at(chosen, pos).second;
        pos += length;
        ++characters;
        // Remembers the byte where character 87 ends, since 87 characters and three dots make 90.
        // Of a line with 91 characters, the last 4 give way to the dots.
        if (characters == 87)
            cut = pos;
    }
    // A line of exactly 90 characters stays whole. Past this test the count is at least 91, so
    // character 87 was reached and `cut` has been set.
    if (characters <= 90)
        return std::string(chosen);
    return std::string(chosen.substr(0, cut)) + "...";
}

// last_seen_ms goes through wide_unsigned_json, as optional wide numbers do in or_null. Bindings
// are nested in a roster row, so a change in any value written here also changes that row's text
// and the digest of the roster payload.
Json to_json(ProjectionBinding const& row)
{
    Json out = Json::object();
    out["binding_id"] = row.binding_id;
    out["host_id"] = row.host_id;
    out["host_program"] = or_null(row.host_program);
    out["host_program_kind"] = or_null(row.host_program_kind);
    out["host_identity_disputed"] = row.host_identity_disputed;
    out["connection_reference"] = or_null(row.connection_reference);
    out["context_generation"] = row.context_generation;
    out["compact_count"] = row.compact_count;
    out["last_seen_ms"] = common::wide_unsigned_json(row.last_seen_ms);
    out["ttl_secs"] = row.ttl_secs;
    out["state"] = row.state;
    out["retired"] = row.retired;
    out["live"] = row.live;
    return out;
}

// expires_at is copied from the row, not worked out from created_at and ttl_secs. Whoever fills
// the row has to keep the three in agreement.
Json to_json(ProjectionDeployIntent const& row)
{
    Json out = Json::object();
    out["intent_id"] = row.intent_id;
    out["orvik_id"] = row.orvik_id;
    out["host_kind_hint"] = row.host_kind_hint;
    out["cwd_hint"] = or_null(row.cwd_hint);
    out["created_at"] = row.created_at;
    out["ttl_secs"] = row.ttl_secs;
    out["expires_at"] = row.expires_at;
    return out;
}

// RowTexts takes the old text again when two rows compare equal. The output must therefore depend
// on the row alone, with no clock or global state, and a field written here must also take part in
// the row's comparison; otherwise a change in it would not reach the page or the daemons.
Json to_json(ProjectionBot const& row)
{
    Json out = Json::object();
    out["orvik_id"] = row.orvik_id;
    out["display_name"] = row.display_name;
    out["canonical_id"] = or_null(row.canonical_id);
    out["quillmere_id"] = or_null(row.quillmere_id);
    out["division"] = row.division;
    out["role"] = row.role;
    out["focus"] = row.focus;
    out["template_origin"] = or_null(row.template_origin);
    out["card_version"] = row.card_version;
    out["card_hash"] = row.card_hash;
    out["boundary_state"] = row.boundary_state;
    out["data_dir"] = row.data_dir;
    out["ipc_transport"] = row.ipc_transport;
    out["ipc_endpoint"] = row.ipc_endpoint;
    out["service_label"] = row.service_label;
    out["service_managed"] = row.service_managed;
    out["archived"] = row.archived;
    out["created_at_unix"] = or_null(row.created_at_unix);
    out["archived_at_unix"] = or_null(row.archived_at_unix);
    out["is_default"] = row.is_default;
    out["workspace_missing"] = row.workspace_missing;
    out["status"] = row.status;
    out["binding_count"] = row.binding_count;
    out["live_binding_count"] = row.live_binding_count;
    out["stale_binding_count"] = row.stale_binding_count;
    out["standby_sessions"] = or_null(row.standby_sessions);
    out["last_seen_ms"] = or_null(row.last_seen_ms);
    out["last_activity_ms"] = or_null(row.last_activity_ms);
    out["latest_message_at_ms"] = or_null(row.latest_message_at_ms);
    out["unread_count"] = row.unread_count;
    out["message_cache_status"] = row.message_cache_status;
    out["deploy_requested"] = row.deploy_requested;
    // Starts as an array, so a row without intents gives [] where a default-made Json would give
    // null.
    Json intents = Json::array();
    for (auto const& intent : row.deploy_intents)
        intents.push_back(to_json(intent));
    out["deploy_intents"] = std::move(intents);
    out["storage_bytes"] = or_null(row.storage_bytes);
    out["storage_truncated"] = row.storage_truncated;
    out["storage_error"] = row.storage_error;
    out["daemon_status"] = row.daemon_status;
    out["daemon_version"] = row.daemon_version;
    out["last_journal"] = row.last_journal;
    // The bindings keep the order they have in the row. The same bindings in another order make
    // other bytes, hence another payload digest and another push, so the order should be stable
    // from one snapshot to the next.
    Json bindings = Json::array();
    for (auto const& binding : row.bindings)
        bindings.push_back(to_json(binding));
    out["bindings"] = std::move(bindings);
    return out;
}

// Clearance rows are remembered by RowTexts like roster rows, so the same rule holds: whatever is
// written here must be covered by the row's comparison.
Json to_json(ProjectionClearance const& row)
{
    Json out = Json::object();
    out["id"] = row.id;
    out["orvik_id"] = row.orvik_id;
    out["kind"] = row.kind;
    out["title"] = row.title;
    out["impact"] = row.impact;
    out["source"] = row.source;
    out["created_at"] = row.created_at;
    out["tone"] = row.tone;
    out["command"] = row.command;
    out["boundary_state"] = row.boundary_state;
    out["proposal"] = row.proposal;
    return out;
}

Json to_json(ProjectionActiveConnection const& row)
{
    Json out = Json::object();
    out["orvik_id"] = row.orvik_id;
    out["started_at_ms"] = row.started_at_ms;
    return out;
}

// Used for the active connections, which are converted afresh for every answer and have no row
// memory. The order of the rows is kept, and an empty list gives [].
Json to_json(std::vector<ProjectionActiveConnection> const& rows)
{
    Json out = Json::array();
    for (auto const& row : rows)
        out.push_back(to_json(row));
    return out;
}

// ipc_calls_text keeps the text made from these objects, so for the snapshot the conversion is
// paid for once per catalogue entry and not at each poll.
Json to_json(IpcCall const& row)
{
    Json out = Json::object();
    out["id"] = row.id;
    out["kind"] = row.kind;
    out["method"] = row.method;
    out["path"] = row.path;
    out["public_surface"] = row.public_surface;
    out["access"] = row.access;
    return out;
}

namespace {

// Each row's text as the last snapshot wrote it, by position. A poll's
// rows are mostly the rows of the poll before; a row equal to the one
// remembered at its place takes its text again instead of being written
// anew. Holds the rows of one snapshot at most.
template<typename Row>
class RowTexts {
public:
    // The row is kept beside its text as the proof that the text still fits. Entries are shared
    // and const, so a running call can go on reading one that another call has already replaced.
    struct Written {
        Row row;
        std::string text;
    };

    // Returns the rows as one JSON array and remembers them for the next call. Rows are matched by
    // position: one added at the end costs one new text, one inserted at the front shifts all the
    // others, and a shifted row is written anew unless it equals the row remembered at its new
    // place. Calls may overlap; the last to finish leaves its rows behind, which affects how much
    // is reused later but not what is returned.
    std::string list_text(std::vector<Row> const& rows)
    {
        // Copies pointers, not rows, so the lock is held briefly. The copies keep the old entries
        // alive while this call compares against them, even if another call replaces m_last
        // meanwhile.
        std::vector<std::shared_ptr<Written const>> last;
        {
            std::lock_guard lock(m_lock);
            last = m_last;
        }
        std::vector<std::shared_ptr<Written const>> now;
        now.reserve(rows.size());
        std::string text = "[";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // The index is tested first, as a list that has grown has no remembered row at its new
            // places. With a, b, c remembered and a, x, c given, just x is written again.
            if (i < last.size() && last[i]->row == rows[i])
                now.push_back(last[i]);
            else
                now.push_back(std::make_shared<Written const>(Written { rows[i], common::dump_json(to_json(rows[i])) }));
            if (i)
                text += ',';
            // The entry just added is the last one, whether taken over or newly written, so both
            // branches share this append.
            text += now.back()->text;
        }
        text += ']';
        // Taken a second time after all rows are written, so a slow conversion does not hold up
        // another call.
        std::lock_guard lock(m_lock);
        // Replaces the whole memory, not single places. When a list shrinks from five rows to
        // three, three entries remain and the other two are freed once no running call holds them.
        m_last = std::move(now);
        return text;
    }

private:
    std::mutex m_lock;
    // Entry i belongs to row i of the call that finished last. The pointers are not null, which
    // list_text relies on when it reads them without a check.
    std::vector<std::shared_ptr<Written const>> m_last;
};

// Writes the same form as RowTexts, compact objects joined by commas, but remembers nothing. It
// suits a list that is turned into text a single time.
template<typename Row>
std::string rows_text(std::vector<Row> const& rows)
{
    std::string text = "[";
    for (auto const& row : rows) {
        // Longer than the opening bracket means a row has been written, and from then on each
        // further row needs a comma before it.
        if (text.size() > 1)
            text += ',';
        text += common::dump_json(to_json(row));
    }
    text += ']';
    return text;
}

// The catalogue never changes: written once for every snapshot after.
std::string const& ipc_calls_text()
{
    // Made on the first call; threads arriving at the same moment wait until it is finished. A
    // later change to the catalogue would not show here, so its rows must stay fixed while the
    // process runs.
    static std::string const text = rows_text(ipc_calls());
    return text;
}

}

// This is the step that fills the row memories. snapshot_answer and projection_payloads can both
// work from one result, which saves comparing all rows a second time.
SnapshotListTexts snapshot_list_texts(ProjectionSnapshot const& snapshot)
{
    // One memory per list for the whole process. Snapshots from different sources share it without
    // mixing their contents, because a text is taken over only for an equal row; alternating
    // between sources merely costs more writing.
    static RowTexts<ProjectionBot> roster;
    static RowTexts<ProjectionClearance> clearances;
    return { roster.list_text(snapshot.roster), clearances.list_text(snapshot.clearances) };
}

// Writes the answer directly as text, so the two long lists go in as they are instead of being
// built into a tree and written out again. `lists` must have been made from this same snapshot:
// nothing here compares the texts with its rows.
Json snapshot_answer(ProjectionSnapshot const& snapshot, SnapshotListTexts const& lists)
{
    common::JsonTextWriter out;
    bool first = true;
    // Starts a member. The first call writes the opening brace and later ones a comma, so the
    // final brace fits because root_dir is written without condition.
    auto key = [&](std::string_view name) {
        out.text(first ? "{" : ",");
        first = false;
        out.key(name);
    };
    // For values that still have to be written. The three lists that already exist as text call
    // `key` themselves and add their text, because passing them here would turn them into quoted
    // strings.
    auto member = [&](std::string_view name, Json const& value) {
        key(name);
        out.value(value);
    };
    // Members appear in the text in the order of these calls. Moving one changes the bytes of the
    // answer, though not its meaning as a JSON object.
    member("root_dir", snapshot.root_dir);
    member("registry_path", snapshot.registry_path);
    member("bindings_path", snapshot.bindings_path);
    member("deploy_intents_path", snapshot.deploy_intents_path);
    member("registry_exists", snapshot.registry_exists);
    member("bindings_exists", snapshot.bindings_exists);
    member("deploy_intents_exists", snapshot.deploy_intents_exists);
    member("registry_schema_version", or_null(snapshot.registry_schema_version));
    member("bindings_schema_version", or_null(snapshot.bindings_schema_version));
    member("deploy_intents_schema_version", or_null(snapshot.deploy_intents_schema_version));
    member("binding_store_state", snapshot.binding_store_state);
    // Left out altogether when there is no value, and so is the recovery member below. Members
    // written through or_null stay in the answer as null, so a reader has to test these two for
    // presence instead.
    if (snapshot.binding_store_unavailable_reason)
        member("binding_store_unavailable_reason", *snapshot.binding_store_unavailable_reason);
    if (snapshot.binding_store_recovery)
        member("binding_store_recovery", *snapshot.binding_store_recovery);
    member("default_orvik", or_null(snapshot.default_orvik));
    member("divisions", snapshot.divisions);
    member("max_active_bots", snapshot.max_active_bots);
    member("registry_mtime_ms", or_null(snapshot.registry_mtime_ms));
    member("bindings_mtime_ms", or_null(snapshot.bindings_mtime_ms));
    member("deploy_intents_mtime_ms", or_null(snapshot.deploy_intents_mtime_ms));
    member("app_version", snapshot.app_version);
    member("core_version", snapshot.core_version);
    member("roster_status_source", snapshot.roster_status_source);
    // The list text follows its key unchecked. It has to be exactly one complete JSON value, or
    // the whole answer stops being valid JSON.
    key("roster");
    out.text(lists.roster);
    // Starts as an object, so a snapshot without letters gives {} and not null.
    Json letters = Json::object();
    for (auto const& [id, text] : snapshot.icon_letters)
        letters[id] = text;
    member("icon_letters", letters);
    member("active_connections", to_json(snapshot.active_connections));
    key("clearances");
    out.text(lists.clearances);
    // These two values are fixed: the snapshot reports skill_flow as not available and carries no
    // skill data of its own.
    Json skill_flow = Json::object();
    skill_flow["available"] = false;
    skill_flow["source"] = "workspace_on_demand";
    member("skill_flow", skill_flow);
    // Apart from generated_at_ms this block is constant, with a window of 24 and two empty arrays.
    // That time stands here and not in the list texts, so a new snapshot of unchanged rows gives a
    // new answer while the roster and clearances stay byte for byte the same; the digests and the
    // quiet push depend on that.
    Json replay = Json::object();
    replay["generated_at_ms"] = snapshot.generated_at_ms;
    replay["window_hours"] = 24;
    replay["sources"] = Json::array();
    replay["bots"] = Json::array();
    member("ops_replay", replay);
    key("ipc_calls");
    out.text(ipc_calls_text());
    member("errors", snapshot.errors);
    // Closes the object opened by the first key. Any new member has to be written before this.
    out.text("}");
    // The writer is given up here and must not be used after this call.
    return std::move(out).finish();
}

// Builds the tree by writing the answer and reading it back, so the two forms cannot drift apart
// when a member is added to snapshot_answer. It costs a full write and parse; where text is
// enough, snapshot_answer is the cheaper choice.
Json to_json(ProjectionSnapshot const& snapshot)
{
    auto answer = snapshot_answer(snapshot, snapshot_list_texts(snapshot));
    // Both steps are unwrapped without a test. They rely on snapshot_answer returning prewritten
    // text and on that text being valid JSON, including the list texts placed in it unchecked.
    return common::read_json(*common::prewritten_json_text(answer), common::DuplicateKeys::LastWins,
                             common::WideIntegers::Keep)
        .value();
}

// The table is built on the first call and shared from then on. A new row appears in the
// snapshot's ipc_calls with no other change here, since snapshot_answer takes the whole table
// through ipc_calls_text.
std::vector<IpcCall> const& ipc_calls()
{
    // Each row gives id, kind, method, path, public_surface and access, in that order. All six are
    // strings, so two swapped values would compile without complaint. A shell_command row uses
    // invoke and repeats its id as the path; a daemon_ipc row has either tool with a tool name or
    // an HTTP verb with a route; a cli row has exec with a command. Rows can share a
    // public_surface: desktop_reception_snapshot and daemon_pairing_check both name pairing_check.
    // The access words in use are read, write, draft_only and gated_write.
    static std::vector<IpcCall> const rows {
    {"desktop_file_send_quote", "shell_command", "invoke", "desktop_file_send_quote", "owner_local_file_intent", "read"},
    {"desktop_file_send_defer", "shell_command", "invoke", "desktop_file_send_defer", "owner_local_file_intent", "write"},
    {"desktop_file_send_status", "shell_command", "invoke", "desktop_file_send_status", "owner_local_file_intent", "read"},
    {"desktop_file_send_resume", "shell_command", "invoke", "desktop_file_send_resume", "owner_local_file_intent", "write"},
    {"desktop_file_send_cancel", "shell_command", "invoke", "desktop_file_send_cancel", "owner_local_file_intent", "write"},
    {"desktop_projection_snapshot", "shell_command", "invoke", "desktop_projection_snapshot", "orvik list --json + orvik sessions --json + orvik card proposals --json", "read"},
    {"desktop_projection_connect_bot", "shell_command", "invoke", "desktop_projection_connect_bot", "status + watch --json / subscribe", "read"},
    {"desktop_projection_disconnect_bot", "shell_command", "invoke", "desktop_projection_disconnect_bot", "watch --json / subscribe", "read"},
    {"desktop_projection_field_office", "shell_command", "invoke", "desktop_projection_field_office", "orvik sessions <id> --history --json + orvik worklog list --json + orvik worklog search --json + message_search source=journal + Collaboration owner surface (owner-side, no agent tool) + group_list + group_history + group_vote_list + group_broadcast_status + orvik card show + orvik card history + orvik card lint + orvik card proposals", "read"},
    {"desktop_reception_snapshot", "shell_command", "invoke", "desktop_reception_snapshot", "pairing_check", "read"},
    {"desktop_reception_invite_records", "shell_command", "invoke", "desktop_reception_invite_records", "pairing_check", "read"},
    {"desktop_reception_rotate_invite", "shell_command", "invoke", "desktop_reception_rotate_invite", "pairing_invite_qr", "write"},
    {"desktop_reception_revoke_invite", "shell_command", "invoke", "desktop_reception_revoke_invite", "pairing_revoke", "write"},
    {"desktop_reception_review_request", "shell_command", "invoke", "desktop_reception_review_request", "pairing_request_approve + pairing_request_decline", "write"},
    {"desktop_invite_accept", "shell_command", "invoke", "desktop_invite_accept", "pairing_accept + pairing_check", "write"},
    {"desktop_introduction_options", "shell_command", "invoke", "desktop_introduction_options", "teammate introduction verdict (owner-side, no agent tool)", "read"},
    {"desktop_introduce_teammate", "shell_command", "invoke", "desktop_introduce_teammate", "teammate introduction (owner-side, no agent tool)", "write"},
    {"desktop_verify_install", "shell_command", "invoke", "desktop_verify_install", "doctor + setup-status", "read"},
    {"desktop_update_check", "shell_command", "invoke", "desktop_update_check", "integrated installer repair guidance", "read"},
    {"skill_catalog_read", "daemon_ipc", "tool", "skill_catalog", "skill_catalog", "read"},
    {"skill_received_read", "daemon_ipc", "tool", "skill_list_received", "skill_list_received", "read"},
    {"skill_subscribe_pending_read", "daemon_ipc", "tool", "skill_subscribe_pending", "skill_subscribe_pending", "read"},
    {"skill_share_draft", "daemon_ipc", "tool", "skill_share", "skill_share", "draft_only"},
    {"skill_subscribe_request_draft", "daemon_ipc", "tool", "skill_subscribe_request", "skill_subscribe_request", "draft_only"},
    {"skill_import_review", "daemon_ipc", "tool", "skill_install", "skill_install + confirm", "gated_write"},
    {"desktop_recruitment_templates", "shell_command", "invoke", "desktop_recruitment_templates", "orvik templates --json", "read"},
    {"desktop_recruitment_create_orvik", "shell_command", "invoke", "desktop_recruitment_create_orvik", "orvik create <id> --display-name <name> [--template <template>] --json", "write"},
    {"desktop_create_default_orvik", "shell_command", "invoke", "desktop_create_default_orvik", "orvik create-default --json", "write"},
    {"desktop_set_orvik_division", "shell_command", "invoke", "desktop_set_orvik_division", "orvik set division <orvik> [<name>|--clear] --json", "write"},
    {"desktop_set_orvik_name", "shell_command", "invoke", "desktop_set_orvik_name", "orvik set name <orvik> <name> --json", "write"},
    {"desktop_set_orvik_icon_letters", "shell_command", "invoke", "desktop_set_orvik_icon_letters", "orvik set icon-letters <orvik> [<letters>|--clear] --json", "write"},
    {"desktop_contact_list", "shell_command", "invoke", "desktop_contact_list", "contact_list", "read"},
    {"desktop_contact_delete", "shell_command", "invoke", "desktop_contact_delete", "contact_delete", "gated_write"},
    {"desktop_contact_delete_confirm", "shell_command", "invoke", "desktop_contact_delete_confirm", "confirm", "gated_write"},
    {"desktop_contact_set_alias", "shell_command", "invoke", "desktop_contact_set_alias", "contact_set_alias", "write"},
    {"desktop_contact_set_note", "shell_command", "invoke", "desktop_contact_set_note", "contact_set_note", "write"},
    {"desktop_pairing_requests", "shell_command", "invoke", "desktop_pairing_requests", "pairing_request_list", "read"},
    {"desktop_pairing_request_decide", "shell_command", "invoke", "desktop_pairing_request_decide", "pairing_request_approve / pairing_request_decline", "write"},
    {"desktop_transfer_offers", "shell_command", "invoke", "desktop_transfer_offers", "transfer_offers", "read"},
    {"desktop_transfer_decide", "shell_command", "invoke", "desktop_transfer_decide", "transfer_accept + confirm / transfer_decline", "gated_write"},
    {"desktop_transfer_send", "shell_command", "invoke", "desktop_transfer_send", "transfer_send", "write"},
    {"desktop_transfer_history", "shell_command", "invoke", "desktop_transfer_history", "transfer_list", "read"},
    {"desktop_feedback_contact_add", "shell_command", "invoke", "desktop_feedback_contact_add", "feedback_contact_add", "write"},
    {"desktop_contact_history", "shell_command", "invoke", "desktop_contact_history", "message_history", "read"},
    {"desktop_message_search", "shell_command", "invoke", "desktop_message_search", "message_search source=messages", "read"},
    {"desktop_send_as", "shell_command", "invoke", "desktop_send_as", "message_send", "write"},
    {"desktop_apply_card_patch", "shell_command", "invoke", "desktop_apply_card_patch", "orvik_template_apply_preview", "write"},
    {"desktop_orvik_archive", "shell_command", "invoke", "desktop_orvik_archive", "orvik archive <id> --json", "write"},
    {"desktop_orvik_unarchive", "shell_command", "invoke", "desktop_orvik_unarchive", "orvik unarchive <id> --json", "write"},
    {"desktop_orvik_default_set", "shell_command", "invoke", "desktop_orvik_default_set", "orvik default <id> --json", "write"},
    {"desktop_backup_export", "shell_command", "invoke", "desktop_backup_export", "backup_export + confirm", "write"},
    {"desktop_backup_restore", "shell_command", "invoke", "desktop_backup_restore", "backup_restore + confirm", "write"},
    {"desktop_owner_line_since", "shell_command", "invoke", "desktop_owner_line_since", "orvik reports <id> --json + subscribe --since", "read"},
    {"desktop_owner_line_pending", "shell_command", "invoke", "desktop_owner_line_pending", "owner_line_inbox (read-only count)", "read"},
    {"desktop_owner_task_projection", "shell_command", "invoke", "desktop_owner_task_projection", "owner_line_inbox (task progress, read-only)", "read"},
    {"desktop_owner_line_tell", "shell_command", "invoke", "desktop_owner_line_tell", "orvik tell <id> <order>", "write"},
    {"desktop_owner_line_operation_status", "shell_command", "invoke", "desktop_owner_line_operation_status", "owner line operation status (owner-side, no agent tool)", "read"},
    {"desktop_owner_line_cancel", "shell_command", "invoke", "desktop_owner_line_cancel", "owner line cancel (owner-side, no agent tool)", "write"},
    {"desktop_owner_line_confirm", "shell_command", "invoke", "desktop_owner_line_confirm", "confirm", "write"},
    {"desktop_pairing_code_create", "shell_command", "invoke", "desktop_pairing_code_create", "pairing_code_create", "write"},
    {"desktop_connect_code_create", "shell_command", "invoke", "desktop_connect_code_create", "orvik connect-code", "write"},
    {"desktop_connect_code_status", "shell_command", "invoke", "desktop_connect_code_status", "orvik connect-code", "read"},
    {"desktop_connect_code_revoke", "shell_command", "invoke", "desktop_connect_code_revoke", "orvik connect-code", "write"},
    {"desktop_connect_code_revoke_unused", "shell_command", "invoke", "desktop_connect_code_revoke_unused", "orvik connect-code", "write"},
    {"desktop_seat_rules_list", "shell_command", "invoke", "desktop_seat_rules_list", "orvik seat-rule", "read"},
    {"desktop_seat_rule_allow", "shell_command", "invoke", "desktop_seat_rule_allow", "orvik seat-rule", "write"},
    {"desktop_seat_rule_switch", "shell_command", "invoke", "desktop_seat_rule_switch", "orvik seat-rule", "write"},
    {"desktop_seat_rule_remove", "shell_command", "invoke", "desktop_seat_rule_remove", "orvik seat-rule", "write"},
    {"desktop_contact_continuation", "shell_command", "invoke", "desktop_contact_continuation", "contact-continuation", "read"},
    {"desktop_contact_continuation_set", "shell_command", "invoke", "desktop_contact_continuation_set", "contact-continuation", "write"},
    {"desktop_launch_apps_list", "shell_command", "invoke", "desktop_launch_apps_list", "integrated host setup", "read"},
    {"desktop_launch_app", "shell_command", "invoke", "desktop_launch_app", "orvik seat-rule + integrated host setup", "write"},
    {"desktop_session_context_status", "shell_command", "invoke", "desktop_session_context_status", "session recording status (owner-side, no agent tool)", "read"},
    {"desktop_session_context_switch", "shell_command", "invoke", "desktop_session_context_switch", "session recording switch (owner-side, no agent tool)", "write"},
    {"desktop_session_context_delete", "shell_command", "invoke", "desktop_session_context_delete", "session recording delete (owner-side, no agent tool)", "write"},
    {"desktop_session_details_list", "shell_command", "invoke", "desktop_session_details_list", "which sessions drove this ORvik (owner-side, no agent tool)", "read"},
    {"desktop_agentd_entrypoint", "shell_command", "invoke", "desktop_agentd_entrypoint", "integrated agentd entry point for another AI program (owner-side, no agent tool)", "read"},
    {"desktop_official_account", "shell_command", "invoke", "desktop_official_account", "official service account via owned agentd helper (owner-side, no agent tool)", "write"},
    {"desktop_official_account_entitlement", "shell_command", "invoke", "desktop_official_account_entitlement", "status", "read"},
    {"desktop_session_archive_create", "shell_command", "invoke", "desktop_session_archive_create", "keep one session's transcript, on request (owner-side, no agent tool)", "write"},
    {"desktop_session_archive_list", "shell_command", "invoke", "desktop_session_archive_list", "the kept copies of one session (owner-side, no agent tool)", "read"},
    {"desktop_session_archive_read", "shell_command", "invoke", "desktop_session_archive_read", "open one kept copy (owner-side, no agent tool)", "read"},
    {"desktop_session_archive_delete", "shell_command", "invoke", "desktop_session_archive_delete", "delete one session's kept copies (owner-side, no agent tool)", "write"},
    {"desktop_local_delete", "shell_command", "invoke", "desktop_local_delete", "local history delete (owner-side, no agent tool)", "write"},
    {"desktop_local_network_status", "shell_command", "invoke", "desktop_local_network_status", "local network access (owner-side, no agent tool)", "read"},
    {"desktop_local_network_retry", "shell_command", "invoke", "desktop_local_network_retry", "local network access (owner-side, no agent tool)", "write"},
    {"desktop_network_mode_get", "shell_command", "invoke", "desktop_network_mode_get", "network", "read"},
    {"desktop_network_mode_set", "shell_command", "invoke", "desktop_network_mode_set", "network", "write"},
    {"desktop_system_status", "shell_command", "invoke", "desktop_system_status", "status", "read"},
    {"desktop_owner_device_list", "shell_command", "invoke", "desktop_owner_device_list", "owner_device_list", "read"},
    {"desktop_owner_device_reconcile_jobs", "shell_command", "invoke", "desktop_owner_device_reconcile_jobs", "owner_device_reconcile_jobs", "read"},
    {"desktop_owner_device_reconcile_job_revive", "shell_command", "invoke", "desktop_owner_device_reconcile_job_revive", "owner_device_reconcile_jobs", "write"},
    {"desktop_owner_device_pair", "shell_command", "invoke", "desktop_owner_device_pair", "owner_device_pair", "write"},
    {"desktop_owner_device_pair_accept", "shell_command", "invoke", "desktop_owner_device_pair_accept", "owner_device_pair", "write"},
    {"desktop_owner_device_revoke", "shell_command", "invoke", "desktop_owner_device_revoke", "owner_device_revoke", "write"},
    {"desktop_owner_device_revoke_on_orvik", "shell_command", "invoke", "desktop_owner_device_revoke_on_orvik", "owner_device_revoke", "write"},
    {"desktop_owner_device_rename", "shell_command", "invoke", "desktop_owner_device_rename", "owner_device_rename", "write"},
    {"desktop_owner_device_pair_offer", "shell_command", "invoke", "desktop_owner_device_pair_offer", "owner_device_pair", "write"},
    {"desktop_device_connect_offer", "shell_command", "invoke", "desktop_device_connect_offer", "owner_device_pair", "write"},
    {"daemon_owner_device_pair_offer", "daemon_ipc", "POST", "/api/v1/owner-device/pair-offer", "owner_device_pair", "write"},
    {"daemon_device_connect_offer", "daemon_ipc", "POST", "/api/v1/device-sync/connect-offer", "owner_device_pair", "write"},
    {"daemon_pairing_accept", "daemon_ipc", "POST", "/api/v1/pairing/accept", "pairing_accept", "write"},
    {"daemon_pairing_check", "daemon_ipc", "GET", "/api/v1/pairing/check", "pairing_check", "read"},
    {"daemon_pairing_revoke", "daemon_ipc", "tool", "pairing_revoke", "pairing_revoke", "write"},
    {"daemon_pairing_request_approve", "daemon_ipc", "tool", "pairing_request_approve", "pairing_request_approve", "write"},
    {"daemon_pairing_request_decline", "daemon_ipc", "tool", "pairing_request_decline", "pairing_request_decline", "write"},
    {"desktop_upgrade_import", "shell_command", "invoke", "desktop_upgrade_import", "upgrade", "write"},
    {"daemon_system_status", "daemon_ipc", "GET", "/api/v1/system/status", "status", "read"},
    {"daemon_system_network_mode", "daemon_ipc", "GET", "/api/v1/system/network-mode", "network", "read"},
    {"daemon_owner_device_list", "daemon_ipc", "GET", "/api/v1/owner-device/list", "owner_device_list", "read"},
    {"daemon_owner_device_reconcile_jobs", "daemon_ipc", "GET", "/api/v1/owner-device/reconcile-jobs", "owner_device_reconcile_jobs", "read"},
    {"daemon_owner_device_reconcile_job_revive", "daemon_ipc", "POST", "/api/v1/owner-device/reconcile-jobs/revive", "owner_device_reconcile_jobs", "write"},
    {"daemon_owner_device_pair", "daemon_ipc", "POST", "/api/v1/owner-device/pair", "owner_device_pair", "write"},
    {"daemon_owner_device_pair_accept", "daemon_ipc", "POST", "/api/v1/owner-device/pair-accept", "owner_device_pair", "write"},
    {"daemon_owner_device_revoke", "daemon_ipc", "POST", "/api/v1/owner-device/revoke", "owner_device_revoke", "write"},
    {"daemon_owner_device_rename", "daemon_ipc", "POST", "/api/v1/owner-device/rename", "owner_device_rename", "write"},
    {"daemon_owner_device_names_follow_home", "daemon_ipc", "POST", "/api/v1/owner-device/names/follow-home", "owner_device_rename", "write"},
    {"daemon_events_subscribe", "daemon_ipc", "GET", "/api/v1/events", "watch --json / subscribe", "read"},
    {"journal_worklog_list", "cli", "exec", "orvik worklog list", "orvik worklog list --json", "read"},
    {"journal_worklog_search", "cli", "exec", "orvik worklog search", "orvik worklog search --json", "read"},
    {"journal_message_search", "daemon_ipc", "tool", "message_search", "message_search source=journal", "read"},
    {"field_collaboration_catalog", "daemon_ipc", "POST", "/api/v1/collaboration/catalog", "Collaboration owner surface (owner-side, no agent tool)", "read"},
    {"field_group_list", "daemon_ipc", "tool", "group_list", "group_list", "read"},
    {"field_group_history", "daemon_ipc", "tool", "group_history", "group_history", "read"},
    {"field_group_vote_list", "daemon_ipc", "tool", "group_vote_list", "group_vote_list", "read"},
    {"field_group_broadcast_status", "daemon_ipc", "tool", "group_broadcast_status", "group_broadcast_status", "read"},
    {"field_dossier_card_read", "cli", "exec", "orvik card show", "orvik card show + orvik card history + orvik card lint + orvik card proposals", "read"},
    {"daemon_backup_export", "daemon_ipc", "tool", "backup_export", "backup_export", "write"},
    {"daemon_backup_restore", "daemon_ipc", "tool", "backup_restore", "backup_restore", "write"},
    {"daemon_confirm", "daemon_ipc", "tool", "confirm", "confirm", "write"},
    {"desktop_group_metadata_update", "shell_command", "invoke", "desktop_group_metadata_update", "group_rename + group_announcement_set + group_announcement_clear", "write"},
    {"daemon_group_metadata_update", "daemon_ipc", "POST", "/api/v1/tool/{name}", "group_rename + group_announcement_set + group_announcement_clear", "write"},
    };
    // Hands out the static table itself, not a copy, so a caller may keep the reference after the
    // call.
    return rows;
}

}
