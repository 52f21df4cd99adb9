#pragma once
// The Chats list's cheap freshness probe: each running daemon's live
// conversation summary, reduced to the same digest the last listing
// recorded. Reads run on short-lived detached threads, at most four alive in
// the whole process, the orviks that waited longest first; the command is
// bounded by its deadline whatever the daemons do.

#include "common/json.h"
#include "daemon_link/registry.h"
#include "features/conversations/conversation_rows.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillmere::features::conversations {

using common::Json;

inline constexpr std::chrono::seconds kActivityDeadline { 3 };
inline constexpr std::size_t kActivityReadBytes = 16 * 1024;
inline constexpr std::size_t kActivityAnswerCap = 8u << 20;
inline constexpr std::size_t kActivityReaders = 4;

class ConversationActivityPool : public std::enable_shared_from_this<ConversationActivityPool> {
public:
    explicit ConversationActivityPool(std::size_t capacity = kActivityReaders) : m_capacity(capacity) {}

    // The ids to start now, in order: never-started ones first, then those
    // whose last start is oldest; each taken id holds a slot until released.
    std::vector<std::string> take(std::vector<std::string> const& ids);
    void release(std::string const& id);

    std::map<std::string, std::uint64_t> turns() const;
    std::size_t running() const;

private:
    std::size_t const m_capacity;
    mutable std::mutex m_lock;
    std::set<std::string> m_running;
    std::map<std::string, std::uint64_t> m_turns;
    std::uint64_t m_turn_counter { 0 };
};

std::shared_ptr<ConversationActivityPool> CONVERSATION_ACTIVITY_POOL();

// The slot one reader thread owns; dropping it frees the slot.
class ConversationActivityRunning {
public:
    ConversationActivityRunning(std::string id, std::shared_ptr<ConversationActivityPool> pool);
    ConversationActivityRunning(ConversationActivityRunning&& other) noexcept = default;
    ConversationActivityRunning& operator=(ConversationActivityRunning&&) = delete;
    ~ConversationActivityRunning() { release(); }
    void release();

private:
    std::string m_id;
    std::shared_ptr<ConversationActivityPool> m_pool;
};

// One orvik's live summary answer, or nothing for any failure.
std::optional<Json> conversation_activity_read(daemon_link::RegistryRecord const& record,
                                               std::chrono::steady_clock::time_point deadline);

// The digest of a live summary answer; none without a `data` object.
std::optional<std::string> live_activity_digest(Json const& answer);

// The fan-out over the registry's records: `{"orviks":[...]}`.
Json conversation_activity_with(std::vector<daemon_link::RegistryRecord> const& records, ListedDigests const& listed,
                                std::shared_ptr<ConversationActivityPool> const& pool,
                                std::chrono::steady_clock::time_point deadline);

// The blocking work of the command: the registry at the orvik root, the
// listed digests, a 3 s deadline.
std::expected<Json, std::string> conversation_activity_blocking();

}
