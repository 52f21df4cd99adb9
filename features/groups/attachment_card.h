#pragma once
// The group attachment card carried in a group message's text: a file
// (version "v2") or a skill (version "v1") shared into a room. Text that
// carries the card's marker but breaks its rules is the unsupported card,
// so raw card JSON never reaches a room's stream as chat text.

#include "common/json.h"

#include <optional>
#include <string_view>

namespace quillmere::features::groups {

// The normalised card (file, skill or unsupported) when `content_type` is
// "json" (trimmed, any letter case) and `body` is a card or carries its
// marker; nothing otherwise. Never fails.
std::optional<common::Json> normalize_group_attachment_card(std::string_view content_type, std::string_view body);

}
