#include "features/conversations/read_exact_block.h"
#include "common/json_text.h"

namespace quillmere::features::conversations {

bool is_hex32(std::string_view text)
{
    if (text.size() != 32)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

Json ReadExactBlock::to_json() const
{
    Json out = Json::object();
    out["v"] = 1u;
    out["activity_version"] = activity_version;
    out["seen"] = seen;
    return out;
}

namespace {

// The three members of a block, each of its kind; the rule both readers share.
bool block_members(Json const& v, Json const& version, Json const& seen)
{
    // 1 written as 1.0 or true is not the version this reader knows.
    if (!v.is_number_integer() || v.is_number_float() || v != 1)
        return false;
    if (!version.is_string() || !is_hex32(version.get_ref<std::string const&>()))
        return false;
    return seen.is_boolean();
}

}

std::optional<ReadExactBlock> ReadExactBlock::from_json(Json const& value)
{
    if (!value.is_object() || value.size() != 3)
        return std::nullopt;
    auto v = value.find("v");
    auto version = value.find("activity_version");
    auto seen = value.find("seen");
    if (v == value.end() || version == value.end() || seen == value.end())
        return std::nullopt;
    if (!block_members(*v, *version, *seen))
        return std::nullopt;
    return ReadExactBlock { version->get<std::string>(), seen->get<bool>() };
}

bool is_block_as_written(Json const& value)
{
    if (!value.is_object() || value.size() != 3)
        return false;
    auto const* members = &*value.get_ref<Json::object_t const&>().begin();
    return members[0].first == "v" && members[1].first == "activity_version" && members[2].first == "seen"
        && block_members(members[0].second, members[1].second, members[2].second);
}

Json with_read_exact_block(Json row, Json const& source)
{
    if (!row.is_object())
        return row;
    common::RowTree tree(std::move(row));
    put_read_exact_block(tree, source);
    return std::move(tree).take();
}

}
