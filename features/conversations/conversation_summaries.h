#pragma once
// The Chats list's one read: every orvik's conversations and Direct line
// from a single run of the daemon's command line, kept briefly so that the
// page's bursts of reads start one process, not one each.

#include "common/clock.h"
#include "common/json.h"
#include "gateway/surface_errors.h"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quillmere::features::conversations {

using common::Json;

// The last fresh answer and when it was stored. The entry keeps what the
// answer is built from, shared with whoever else holds it, and builds each
// copy it hands out from that.
class SummariesCache {
public:
    // Builds one copy of the kept answer, `cached` as given.
    using Builder = std::function<Json(bool cached)>;

    // A copy of the entry marked `cached` when it is at most 2 whole
    // seconds old at `now`.
    std::optional<Json> fresh_copy(std::chrono::steady_clock::time_point now) const;
    void store(std::chrono::steady_clock::time_point at, Json answer);
    void store(std::chrono::steady_clock::time_point at, Builder answer);
    // After a successful write that changes a conversation.
    void empty();

private:
    mutable std::mutex m_lock;
    std::optional<std::pair<std::chrono::steady_clock::time_point, std::shared_ptr<Builder const>>> m_entry;
};

SummariesCache& CONVERSATION_SUMMARIES_CACHE();

// The answer built from the command line's answer: rows, `sources` as given,
// `cached` false and `as_of_ms`.
Json conversation_summaries_payload(Json const& answer, std::int64_t as_of_ms);

// The blocking work: cache, one run, listed digests, store.
std::expected<Json, gateway::DaemonToolPayloadFailure> conversation_summaries_blocking(
    bool force, common::Clock const& clock = common::system_clock());

}
