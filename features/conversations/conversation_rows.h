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

namespace quillmere::features::conversations {

using common::Json;

// The kept rows, in input order; records that cannot name their
// conversation (or orvik, for Direct lines) are left out.
Json normalize_conversation_summary_rows(Json const& records);
Json normalize_direct_line_rows(Json const& records);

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
