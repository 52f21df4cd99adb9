#pragma once
// One short card per room an orvik is in, for its field office: what
// happened last in the room, in one sentence. Built afresh on every read
// from the daemon's room list and, per room, its latest history, votes and
// broadcast, read side by side with a short limit each.

#include "common/json.h"
#include "daemon_link/projection_records.h"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::features::groups {

using common::Json;

inline constexpr std::chrono::milliseconds kCardReadLimit { 3000 };
inline constexpr std::size_t kCardRooms = 8;
inline constexpr std::size_t kCardRoomsAtOnce = 4;
inline constexpr char const* kCardStatusSource = "group_list + group_history + group_vote_list + group_broadcast_status";

struct GroupCards {
    std::vector<Json> cards; // in the daemon's room order
    std::optional<std::string> failure; // "group_list unavailable: ..." when the list failed
};

// The cards of the orvik's first 8 rooms, at most 4 rooms read at once.
// Fails as a whole only when a worker thread cannot be started.
std::expected<GroupCards, std::string> read_group_cards(daemon_link::ProjectionBot const& bot);
// One room's card; never fails.
Json read_group_card(daemon_link::ProjectionBot const& bot, Json const& room);

// Called on the reading thread just before each worker thread of the cards
// starts. Tests set a hook that throws std::system_error, standing for a
// thread the system refuses; the application never sets one.
void set_group_thread_start_hook(std::function<void()> hook);

}
