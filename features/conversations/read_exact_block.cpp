/*
 * Decides whether a JSON value is a valid exact-read block and writes valid blocks out in one
 * member order. The two readers apply the same rule, one to a parsed tree and one to a view of the
 * daemon's bytes. Both return borrowed text, and from_json is the form that owns its copy.
 */
#include "features/conversations/read_exact_block.h"
#include "common/json_text.h"

namespace quillmere::features::conversations {

bool is_hex32(std::string_view text)
{
    if (text.size() != 32)
        return false;
    // Plain ranges rather than isxdigit, which would let A-F through.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

Json ReadExactBlock::to_json() const
{
    common::RowTree row;
    ReadExactMembers { activity_version, seen }.put(row);
    return std::move(row).take();
}

std::optional<ReadExactMembers> read_exact_members(Json const& value)
{
    // Three members here and three names found below leave no room for another key, so a block
    // with a fourth member is refused, not trimmed.
    if (!value.is_object() || value.size() != 3)
        return std::nullopt;
    Json const* v = nullptr;
    Json const* version = nullptr;
    Json const* seen = nullptr;
    for (auto const& [key, member] : value.get_ref<Json::object_t const&>()) {
        if (key == "v")
            v = &member;
        else if (key == "activity_version")
            version = &member;
        else if (key == "seen")
            seen = &member;
    }
    if (!v || !version || !seen)
        return std::nullopt;
    // 1 written as 1.0 or true is not the version this reader knows.
    if (!v->is_number_integer() || v->is_number_float() || *v != 1)
        return std::nullopt;
    if (!version->is_string() || !is_hex32(version->get_ref<std::string const&>()) || !seen->is_boolean())
        return std::nullopt;
    // The result points into value's own string, so it must not be used once value is changed or
    // destroyed.
    return ReadExactMembers { version->get_ref<std::string const&>(), seen->get<bool>() };
}

std::optional<ReadExactMembers> read_exact_members(common::JsonValueView const& value)
{
    using Form = common::JsonValueView::Form;
    if (!value.is_object() || value.size() != 3)
        return std::nullopt;
    auto v = value.find("v");
    auto version = value.find("activity_version");
    auto seen = value.find("seen");
    if (!v || !version || !seen)
        return std::nullopt;
    // Only a plain 1 reads as the version; any other number is read as its
    // tree reads it.
    if (v->form() == Form::Number)
        return read_exact_members(value.tree());
    if (v->form() != Form::Count || v->count() != 1)
        return std::nullopt;
    if (!version->is_string() || !is_hex32(version->text()) || !seen->is_boolean())
        return std::nullopt;
    return ReadExactMembers { version->text(), seen->boolean() };
}

std::optional<ReadExactBlock> ReadExactBlock::from_json(Json const& value)
{
    auto members = read_exact_members(value);
    if (!members)
        return std::nullopt;
    // Copying the text here lets the block outlive the value it was read from.
    return ReadExactBlock { std::string(members->activity_version), members->seen };
}

Json with_read_exact_block(Json row, Json const& source)
{
    // An array, text or null row is handed back before a RowTree is built from it.
    if (!row.is_object())
        return row;
    common::RowTree tree(std::move(row));
    put_read_exact_block(tree, source);
    return std::move(tree).take();
}

}
