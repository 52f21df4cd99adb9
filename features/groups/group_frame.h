#pragma once
// What every group command's work begins with: the chosen orvik found in the
// projection snapshot, the room's id checked, and the orvik's daemon
// addressed. Each command builds the snapshot once, here.

#include "common/json.h"
#include "daemon_link/projection_live.h"
#include "daemon_link/registry.h"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::groups {

using common::Json;

inline constexpr char const* kChooseGroupFirst = "Choose a group first.";
inline constexpr char const* kChooseOrvikFirst = "Choose an ORvik first.";
inline constexpr char const* kOrvikNotHere = "That ORvik is not available on this device.";
// Room reads, history and delivery status.
inline constexpr std::chrono::milliseconds kRoomReadLimit { 8000 };

// The group id with Unicode white space trimmed at both ends, or
// "Choose a group first." when nothing is left.
std::expected<std::string, std::string> group_id_arg(std::string_view group_id);

// The orvik a group command speaks as: its id as the snapshot has it and
// the record its daemon is reached at.
struct GroupOrvik {
    std::string orvik_id;
    daemon_link::RegistryRecord record;
};

// The orvik's roster row as a snapshot built now would have it (without
// asking any daemon), then the registry record of the row: "Choose an ORvik first." for a blank id,
// "That ORvik is not available on this device." for one no row has, or the
// snapshot's own failure.
std::expected<GroupOrvik, std::string> group_orvik_for(daemon_link::ProjectionLive& live, std::string const& orvik_id);

// Called by every group work as it starts, with its worker label. Tests set
// a hook that throws, to see how a dead worker is answered; the application
// never sets one.
void set_group_work_hook(std::function<void(std::string_view label)> hook);
void group_work_started(std::string_view label);

// Member readers shared by the row builders: a text copied as it stands
// (empty when absent or not a text), and a text that holds something other
// than white space (else empty).
std::string plain_text(Json const& object, std::string_view key);
std::string non_blank_text(Json const& object, std::string_view key);
// The same texts where they stand in the object, for a row written as it
// is read.
std::string_view plain_view(Json const& object, std::string_view key);
std::string_view non_blank_view(Json const& object, std::string_view key);
// The member copied whatever its type; null when absent.
Json copied(Json const& object, std::string_view key);
// The member where it stands; null when absent.
Json const& member_or_null(Json const& object, std::string_view key);

}
