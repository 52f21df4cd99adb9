/*
 * Looks up a command's arguments by key in a JSON object and turns each into a C++ value or a
 * refusal text. The typed readers share one path: find() locates the value, its JSON type is
 * checked, and a mismatch goes through wrong_type() or missing() into invalid(), which gives
 * refusals their common prefix. The optional readers treat an absent key and null alike, while the
 * required ones refuse both, except value(), which takes null as a value. The object keeps a view
 * of the command name and a reference to the arguments, so both must outlive it.
 */
#include "gateway/command_args.h"

namespace quillmere::gateway {

namespace {

// How the JSON reader names what it found instead of what it wanted.
std::string describe(common::Json const& value)
{
    switch (value.type()) {
    case common::Json::value_t::null:
        return "null";
    case common::Json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    // Signed and unsigned storage read the same in the message, since the sender wrote just a
    // whole number.
    case common::Json::value_t::number_integer:
    case common::Json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case common::Json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case common::Json::value_t::string:
        // dump() adds the quotes and escapes, so the text abc reads as: string "abc".
        return "string " + value.dump();
    case common::Json::value_t::array:
        return "sequence";
    case common::Json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

}

// Returns a pointer into the argument tree, not a copy, or null when the key is absent. Arguments
// that are not an object have no keys, so a required reader then reports its key as missing rather
// than failing on the lookup.
common::Json const* CommandArgs::find(std::string_view key) const
{
    if (!m_args.is_object())
        return nullptr;
    auto found = m_args.find(std::string(key));
    return found == m_args.end() ? nullptr : &*found;
}

std::string CommandArgs::invalid(std::string_view key, std::string const& reason) const
{
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(m_command).append("`: ").append(reason);
    return text;
}

// The key and command appear twice, once in the common prefix and once in the reason: invalid args
// `id` for command `c`: command c missing required key id.
std::string CommandArgs::missing(std::string_view key) const
{
    std::string reason = "command ";
    reason.append(m_command).append(" missing required key ").append(key);
    return invalid(key, reason);
}

// For key limit holding the string "5" where an integer is wanted, the reason reads: invalid type:
// string "5", expected i64.
std::string CommandArgs::wrong_type(std::string_view key, common::Json const& found, char const* expected) const
{
    return invalid(key, "invalid type: " + describe(found) + ", expected " + expected);
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const
{
    auto found = find(key);
    if (!found)
        return std::unexpected(missing(key));
    // A null lands here too, since it is present but not a string, and is refused as a wrong type
    // instead of a missing key.
    if (!found->is_string())
        return std::unexpected(wrong_type(key, *found, "a string"));
    return found->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_text(std::string_view key) const
{
    auto found = find(key);
    if (!found || found->is_null())
        return std::optional<std::string>();
    if (!found->is_string())
        return std::unexpected(wrong_type(key, *found, "a string"));
    return std::optional(found->get<std::string>());
}

std::expected<bool, std::string> CommandArgs::boolean(std::string_view key) const
{
    auto found = find(key);
    if (!found)
        return std::unexpected(missing(key));
    if (!found->is_boolean())
        return std::unexpected(wrong_type(key, *found, "a boolean"));
    return found->get<bool>();
}

std::expected<std::optional<bool>, std::string> CommandArgs::optional_boolean(std::string_view key) const
{
    auto found = find(key);
    if (!found || found->is_null())
        return std::optional<bool>();
    if (!found->is_boolean())
        return std::unexpected(wrong_type(key, *found, "a boolean"));
    return std::optional(found->get<bool>());
}

std::expected<std::optional<std::int64_t>, std::string> CommandArgs::optional_integer(std::string_view key) const
{
    auto found = find(key);
    if (!found || found->is_null())
        return std::optional<std::int64_t>();
    // is_number_integer() is true for both storage kinds, so an unsigned value is compared with
    // INT64_MAX before the conversion. 9223372036854775808 is one too large and is refused;
    // without the test it would come out negative.
    if (found->is_number_integer() && !(found->is_number_unsigned() && found->get<std::uint64_t>() > INT64_MAX))
        return std::optional(found->get<std::int64_t>());
    return std::unexpected(wrong_type(key, *found, "i64"));
}

std::expected<std::optional<std::uint64_t>, std::string> CommandArgs::optional_unsigned(std::string_view key) const
{
    auto found = find(key);
    if (!found || found->is_null())
        return std::optional<std::uint64_t>();
    // A non-negative number may be stored as signed when the tree was built in code, so the sign
    // decides here, not the storage kind.
    if (found->is_number_unsigned() || (found->is_number_integer() && found->get<std::int64_t>() >= 0))
        return std::optional(found->get<std::uint64_t>());
    // What is left among integers is negative: the type is right but the value is not. So -1 gives
    // "invalid value: integer `-1`, expected u64", while 1.5 falls through to "invalid type:
    // floating point `1.5`, expected u64".
    if (found->is_number_integer())
        return std::unexpected(invalid(key, "invalid value: " + describe(*found) + ", expected u64"));
    return std::unexpected(wrong_type(key, *found, "u64"));
}

namespace {

// Turns an optional read into a required one. A read error passes through unchanged, an empty
// result becomes the text in `missing`, and a present value is unwrapped.
template<typename T>
std::expected<T, std::string> required(std::expected<std::optional<T>, std::string> read, std::string missing)
{
    if (!read)
        return std::unexpected(std::move(read.error()));
    if (!*read)
        return std::unexpected(std::move(missing));
    return **read;
}

}

std::expected<std::int64_t, std::string> CommandArgs::integer(std::string_view key) const
{
    auto found = find(key);
    // The optional reader returns empty for both null and an absent key, so the second lookup
    // tells them apart: null is reported as a wrong type, an absent key as missing. The text is
    // built on success as well and then dropped.
    return required(optional_integer(key), found ? wrong_type(key, *found, "i64") : missing(key));
}

std::expected<std::uint64_t, std::string> CommandArgs::unsigned_integer(std::string_view key) const
{
    auto found = find(key);
    return required(optional_unsigned(key), found ? wrong_type(key, *found, "u64") : missing(key));
}

// Reads all or nothing: the first element that is not a string refuses the whole list, and the
// message describes that element under the list's key. An empty array gives an empty vector.
std::expected<std::vector<std::string>, std::string> CommandArgs::read_texts(std::string_view key,
                                                                            common::Json const& found) const
{
    if (!found.is_array())
        return std::unexpected(wrong_type(key, found, "a sequence"));
    std::vector<std::string> out;
    out.reserve(found.size());
    for (auto const& item : found) {
        if (!item.is_string())
            return std::unexpected(wrong_type(key, item, "a string"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::expected<std::vector<std::string>, std::string> CommandArgs::texts(std::string_view key) const
{
    auto found = find(key);
    if (!found)
        return std::unexpected(missing(key));
    return read_texts(key, *found);
}

std::expected<std::optional<std::vector<std::string>>, std::string> CommandArgs::optional_texts(
    std::string_view key) const
{
    auto found = find(key);
    if (!found || found->is_null())
        return std::optional<std::vector<std::string>>();
    // An empty array stays distinct from null here: it yields a present, empty list, while null
    // yields no list.
    auto read = read_texts(key, *found);
    if (!read)
        return std::unexpected(read.error());
    return std::optional(std::move(*read));
}

std::expected<common::Json, std::string> CommandArgs::value(std::string_view key) const
{
    auto found = find(key);
    if (!found)
        return std::unexpected(missing(key));
    // Arguments come through the JSON reader, which bounds their nesting; a
    // tree built any other way is checked here, because the copy recurses
    // once per level.
    if (!common::json_depth_within(*found))
        return std::unexpected(
            invalid(key, "nesting deeper than " + std::to_string(common::kJsonMaxDepth) + " levels"));
    return *found;
}

}
