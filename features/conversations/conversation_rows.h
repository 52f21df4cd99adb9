#pragma once
// The rows of the Chats list, built from the daemon command line's
// conversation listing, and each orvik's activity digest: a SHA-256 over a
// canonical text of that orvik's records, which the activity probe
// recomputes from a daemon's live summary to tell that the list is stale.

#include "common/json.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::features::conversations {

using common::Json;

// The kept rows, in input order; records that cannot name their
// conversation (or orvik, for Direct lines) are left out.
Json normalize_conversation_summary_rows(Json const& records);
Json normalize_direct_line_rows(Json const& records);
// One record's row, or nullopt when the keep rule drops it.
std::optional<Json> conversation_summary_row(Json const& record);
std::optional<Json> direct_line_row(Json const& record);

// One record's preview: a group attachment card becomes a short sentence.
Json conversation_summary_preview(Json const& record);
// One record's owner-device block, or null.
Json normalize_conversation_owner_device(Json const& record);

// Keys sorted at every depth, arrays in order, no white space.
std::string conversation_activity_canonical(Json const& value);
// 64 lower-case hexadecimal characters.
std::string conversation_activity_digest(Json const& conversations, Json const* direct);

using ListedDigests = std::map<std::string, std::string>;
// Orvik id to digest, from the command line's raw answer.
ListedDigests listed_activity_digests(Json const& answer);

// What one listed record gives the Chats list: its row, and what its
// orvik's digest takes from it. Built once per record; a listing that
// brings the same record again can reuse it whole.
struct ListedRecord {
    std::optional<Json> row; // nullopt when the keep rule drops the record
    std::string identity; // the `identity` text; "" when absent or not a text
    std::string kind; // the digest's sort key, "" likewise
    std::string conversation_id;
    bool is_object { false };
    std::string canonical; // without `identity` and the owner device's `last_heard_at`
};
ListedRecord listed_conversation(Json const& record);
ListedRecord listed_direct_line(Json const& record);
// The `orvik_id` texts of the answer's `sources`, "" where there is none.
std::vector<std::string> listed_source_ids(Json const& answer);
// One orvik's digest: its listed records in answer order, and its first
// Direct line record, if any.
std::string listed_digest(std::vector<ListedRecord const*> records, ListedRecord const* direct);
// Orvik id to digest from listed records in answer order.
ListedDigests listed_digests(std::vector<std::string> const& source_ids,
                             std::vector<ListedRecord const*> const& conversations,
                             std::vector<ListedRecord const*> const& direct);

// Each orvik's digest as the last fresh listing recorded it.
class ListedActivity {
public:
    void replace(ListedDigests digests);
    ListedDigests copy() const;

private:
    mutable std::mutex m_lock;
    ListedDigests m_digests;
};

ListedActivity& CONVERSATION_LISTED_ACTIVITY();

}
