#pragma once
// The exact-read block a daemon that keeps exact reads puts on each history
// row it hands out: the row's activity version and whether the owner has
// read it. Every builder of history rows the page reads exactly (contact,
// group and transfer history) copies it through with_read_exact_block, so
// one rule decides what counts as a block.

#include "common/json.h"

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

// The row with `read_exact` set from the source row's valid block; any
// other case (no block, a malformed one, a row that is not an object)
// gives the row unchanged. Called last when building a row.
Json with_read_exact_block(Json row, Json const& source);

// Whether `value` is a block whose members already stand as to_json
// writes them (v, activity_version, seen, in that order): the row then
// carries it as it is, the same text, without rebuilding it.
bool is_block_as_written(Json const& value);

// The same for a row put member by member (common::RowTree or RowText):
// puts `read_exact` when the source row holds a valid block.
template<typename Row>
void put_read_exact_block(Row& row, Json const& source)
{
    if (!source.is_object())
        return;
    auto found = source.find("read_exact");
    if (found == source.end())
        return;
    if (is_block_as_written(*found))
        row.value("read_exact", *found);
    else if (auto block = ReadExactBlock::from_json(*found))
        row.value("read_exact", block->to_json());
}

}
