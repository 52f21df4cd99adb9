#pragma once
// The exact-read block a daemon that keeps exact reads puts on each history
// row it hands out: the row's activity version and whether the owner has
// read it. Every builder of history rows the page reads exactly (contact,
// group and transfer history) copies it through with_read_exact_block, so
// one rule decides what counts as a block.

#include "common/json.h"
#include "common/json_on_demand.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::conversations {

using common::Json;

// Exactly 32 characters, each 0-9 or a-f (upper case refused). Store
// incarnations, request epochs and activity versions are such tokens.
bool is_hex32(std::string_view text);

// The `read_exact` member of a history row: {"v":1,"activity_version":...,"seen":...}.
struct ReadExactBlock {
    std::string activity_version;
    bool seen { false };

    Json to_json() const;
    // Only an object of exactly `v` 1, a hex-32 `activity_version` and a
    // boolean `seen` is a block.
    static std::optional<ReadExactBlock> from_json(Json const& value);
};

// The members of a block as from_json reads them, pointing into the value
// rather than copied out of it.
struct ReadExactMembers {
    std::string_view activity_version;
    bool seen { false };

    // The block's members in to_json's order, put into a row (common/json_text.h).
    template<typename Row>
    void put(Row& row) const
    {
        row.value("v", Json(1u));
        row.string("activity_version", activity_version);
        row.value("seen", Json(seen));
    }
};
std::optional<ReadExactMembers> read_exact_members(Json const& value);
// The same of a block seen where it stands in the daemon's bytes.
std::optional<ReadExactMembers> read_exact_members(common::JsonValueView const& value);

// The row with `read_exact` set from the source row's valid block; any
// other case (no block, a malformed one, a row that is not an object)
// gives the row unchanged. Called last when building a row.
Json with_read_exact_block(Json row, Json const& source);

// The same for a row put member by member (common::RowTree or RowText),
// of a source row in either form (common::json_find):
// puts `read_exact` when the source row holds a valid block, in to_json's
// form whatever order its members stood in.
template<typename Row, typename Source>
void put_read_exact_block(Row& row, Source const& source)
{
    auto found = common::json_find(source, "read_exact");
    if (!found)
        return;
    if (auto block = read_exact_members(*found))
        row.row("read_exact", [&block](Row& members) { block->put(members); });
}

}
