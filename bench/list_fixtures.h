#pragma once
// The daemon's long lists the benches read, as the daemon writes them: the
// Chats listing, a group's history and a conversation's files.

#include "common/json.h"

#include <string>

namespace bench_kit {

using quillmere::common::Json;

// The Chats listing: 20 orviks x 100 conversations (every tenth a group), a
// Direct line and a source each; `variant` moves the last activity of one
// record (orvik 7's conversation 42) on by that much.
inline Json chats_listing(int variant)
{
    Json answer { { "conversations", Json::array() }, { "direct", Json::array() }, { "sources", Json::array() } };
    for (int o = 0; o < 20; ++o) {
        auto id = "orvik-" + std::to_string(o);
        for (int c = 0; c < 100; ++c) {
            bool group = c % 10 == 0;
            answer["conversations"].push_back(Json {
                { "identity", id },
                { "conversation_id", (group ? "group-" : "contact-") + std::to_string(c) },
                { "kind", group ? "group" : "contact" },
                { "display_name", "Conversation " + std::to_string(c) },
                { "last_message_preview", "A message of moderate length that a person might send." },
                { "last_activity_at", 1'700'000'000 + c + (o == 7 && c == 42 ? variant : 0) },
                { "owner_unread_count", c % 7 },
                { "teammate_unread_count", c % 3 },
                { "owner_read_at", 1'700'000'000 },
                { "owner_device", c == 1 ? Json { { "contact_id", "contact-1" }, { "device_id", "d" },
                                                  { "last_heard_at", 5 }, { "sendable", true } }
                                         : Json(nullptr) } });
        }
        answer["direct"].push_back(Json { { "identity", id }, { "owner_unread", o % 4 }, { "owner_read_at", nullptr },
                                          { "last_activity_at", 1'700'000'000 }, { "last_message_preview", "hi" } });
        answer["sources"].push_back(Json { { "orvik_id", id }, { "status", "ok" }, { "source", "live" } });
    }
    return answer;
}

// A group's history of `count` entries, newest first, each with its
// exact-read block; every second one a file attachment card, the others text.
inline Json group_history_entries(int count)
{
    Json entries = Json::array();
    for (int i = 0; i < count; ++i) {
        auto id = std::to_string(i);
        Json entry { { "message_id", "m" + id }, { "direction", i % 3 ? "incoming" : "outgoing" },
                     { "created_at", 1'700'000'000'000 - i * 1000 }, { "sender_contact_id", "c" + id },
                     { "delivery_state", "delivered" },
                     { "read_exact", { { "v", 1 }, { "activity_version", std::string(32, 'a') }, { "seen", true } } } };
        if (i % 2) {
            entry["content_type"] = "json";
            entry["body"] = Json { { "qm_group_attachment", "v2" }, { "kind", "file" }, { "fanout_id", "f" + id },
                                   { "file_name", "report-" + id + ".pdf" }, { "file_size", 1000 + i },
                                   { "sha256", std::string(64, 'a') }, { "store", "uploading" },
                                   { "share_expires_at_ms", 1'800'000'000'000 } }
                                .dump();
        } else {
            entry["content_type"] = "text";
            entry["body"] = "Message " + id + " about the plan for this week, with a few more words.";
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// A conversation's `count` files, each with its exact-read block; half of
// them outgoing with an allowance view and a next step.
inline Json transfer_records(int count)
{
    Json rows = Json::array();
    for (int i = 0; i < count; ++i) {
        auto id = std::to_string(i);
        Json row { { "transfer_id", "t" + id }, { "direction", i % 2 ? "incoming" : "outgoing" },
                   { "file_name", "report-" + id + ".pdf" }, { "file_size", 10'000 + i },
                   { "status", i % 7 ? "completed" : "streaming" }, { "progress", 0.5 },
                   { "created_at", 1'700'000'000 + i }, { "still_trying", false },
                   { "read_exact", { { "v", 1 }, { "activity_version", std::string(32, 'a') }, { "seen", true } } } };
        if (i % 2 == 0) {
            row["send_quota"] = { { "op_ref", "op-" + id }, { "net_bytes_per_copy", 10'000 }, { "legs_total", 1 },
                                  { "legs_charged", 1 }, { "charged_bytes", 10'000 }, { "path", "official" },
                                  { "wait", nullptr }, { "resets_at_unix_secs", nullptr }, { "completed", true },
                                  { "via_home", nullptr } };
            row["next_step"] = "Check the connection, then try again.";
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}
