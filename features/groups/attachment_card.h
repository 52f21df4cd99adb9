#pragma once
// The group attachment card carried in a group message's text: a file
// (version "v2") or a skill (version "v1") shared into a room. Text that
// carries the card's marker but breaks its rules is the unsupported card,
// so raw card JSON never reaches a room's stream as chat text.

#include "common/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::groups {

// A card as read: a file, a skill or the unsupported card, its texts trimmed.
struct GroupAttachmentCard {
    enum class Kind { File, Skill, Unsupported };
    Kind kind { Kind::Unsupported };
    std::string fanout_id;
    std::string name; // the file's or the skill's
    std::uint64_t file_size { 0 };
    std::string store;
    std::uint64_t share_expires_at_ms { 0 };

    // The card's members in their order, put into a row (common/json_text.h).
    template<typename Row>
    void put(Row& row) const
    {
        if (kind == Kind::Unsupported) {
            row.string("version", "unsupported");
            row.string("kind", "unsupported");
            return;
        }
        bool const file = kind == Kind::File;
        row.string("version", file ? "v2" : "v1");
        row.string("kind", file ? "file" : "skill");
        row.string("fanout_id", fanout_id);
        if (!file) {
            row.string("skill_name", name);
            return;
        }
        row.string("file_name", name);
        row.value("file_size", common::Json(file_size));
        row.string("store", store);
        row.value("share_expires_at_ms", common::Json(share_expires_at_ms));
    }
};

// The card when `content_type` is "json" (trimmed, any letter case) and
// `body` is a card or carries its marker; nothing otherwise. Never fails.
std::optional<GroupAttachmentCard> read_group_attachment_card(std::string_view content_type, std::string_view body);

// The card read_group_attachment_card reads, as its members' tree.
std::optional<common::Json> normalize_group_attachment_card(std::string_view content_type, std::string_view body);

}
