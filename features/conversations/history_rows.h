#pragma once
// The rows of one conversation's history as the page draws them, built from
// the daemon's loosely typed history rows. Each builder writes a fixed set
// of keys in a fixed order and copies nothing else, so message bodies of
// internal kinds, archives, paths and digests never reach the page by
// accident.

#include "common/json.h"
#include "common/json_text.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quillmere::features::conversations {

using common::Json;

// One message, whatever the daemon gave: never fails, never drops a row.
Json normalize_history_row(Json const& message);
// The same row written straight into the page's text, of a tree or of a
// view of the daemon's bytes.
void write_history_row(common::RowText& row, Json const& message);
void write_history_row(common::RowText& row, common::JsonValueView const& message);

// The `delivery` of that row: the first non-blank of the message's
// `delivery_state` and `status`, else "".
std::string history_delivery(Json const& message);
std::string history_delivery(common::JsonValueView const& message);

// One connection event (its `type` is not checked here).
Json normalize_connection_event(Json const& event);
// The kept connection events of the daemon's array, in its order: only
// `type` exactly "connection_event" with a non-empty `event_id`.
Json normalize_connection_events(Json const& events);

// One shared skill, or nothing when it does not name itself fully.
std::optional<Json> normalize_skill_activity(Json const& activity);
// One waiting file offer, or nothing when it is not one.
std::optional<Json> normalize_file_offer_activity(Json const& activity);
// Every element of the daemon's array through the builder, in order.
Json normalize_skill_activities(Json const& activities);
Json normalize_file_offer_activities(Json const& activities);

// A message row's sort time: its `created_at` when that is a JSON integer
// that fits a signed 64-bit number, else 0.
std::int64_t history_created_at(Json const& row);
std::int64_t history_created_at(common::JsonValueView const& row);

}
