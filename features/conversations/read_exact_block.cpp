#include "features/conversations/read_exact_block.h"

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

std::optional<ReadExactBlock> ReadExactBlock::from_json(Json const& value)
{
    if (!value.is_object() || value.size() != 3)
        return std::nullopt;
    auto v = value.find("v");
    auto version = value.find("activity_version");
    auto seen = value.find("seen");
    if (v == value.end() || version == value.end() || seen == value.end())
        return std::nullopt;
    // 1 written as 1.0 or true is not the version this reader knows.
    if (!v->is_number_integer() || v->is_number_float() || *v != 1)
        return std::nullopt;
    if (!version->is_string() || !is_hex32(version->get_ref<std::string const&>()))
        return std::nullopt;
    if (!seen->is_boolean())
        return std::nullopt;
    return ReadExactBlock { version->get<std::string>(), seen->get<bool>() };
}

Json with_read_exact_block(Json row, Json const& source)
{
    if (!row.is_object() || !source.is_object())
        return row;
    auto found = source.find("read_exact");
    if (found == source.end())
        return row;
    if (auto block = ReadExactBlock::from_json(*found))
        row["read_exact"] = block->to_json();
    return row;
}

}
