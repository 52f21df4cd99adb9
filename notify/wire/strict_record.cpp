/*
 * Turns one line of text into a checked JSON object and reads its members through small type
 * checks, each step answering the value or an error text. A caller starts with parse_record_line,
 * asks tag_of first when the record is a variant, takes the members out with members_of, and runs
 * text, unsigned_within or name_in on the single values. No state is kept between calls, but
 * members_of answers pointers into the object it was given, so the parsed object must outlive them
 * and stay unchanged.
 */
#include "notify/wire/strict_record.h"

#include <algorithm>

namespace quillmere::notify::wire {

namespace {

std::string one_of(std::span<std::string_view const> names)
{
    std::string out;
    for (auto name : names) {
        // Each name adds its quotes, so the text is empty only before the first one: a and b give
        // `a`, `b`, and an empty list gives an empty text.
        if (!out.empty())
            out += ", ";
        out.append("`").append(name).append("`");
    }
    return out;
}

}

std::expected<Json, std::string> parse_record_line(std::string_view line)
{
    // A repeated key has to be refused during the parse: the finished object holds one value per
    // key and no longer shows the repeat.
    auto parsed = common::read_json(line, common::DuplicateKeys::Refuse);
    if (!parsed) {
        auto& failure = parsed.error();
        if (failure.kind == common::JsonReadFailure::Kind::DuplicateKey)
            return Failure("duplicate field `" + failure.key + "`");
        return Failure(std::move(failure.reason));
    }
    // Depth comes before the type, so a too deeply nested array gets the recursion error and not
    // the one for a wrong type.
    if (!common::json_depth_within(*parsed, kMaxNesting))
        return Failure("recursion limit exceeded");
    if (!parsed->is_object())
        return Failure("invalid type: " + describe(*parsed) + ", expected a record object");
    return std::move(*parsed);
}

std::string describe(Json const& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    // The parser stores non-negative integers as unsigned and negative ones as signed; both read
    // as integer in the error text.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
        return "string";
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

std::expected<std::vector<Json const*>, std::string> members_of(Json const& value, std::string_view record,
                                                                std::initializer_list<std::string_view> names,
                                                                std::string_view skip)
{
    if (!value.is_object())
        return Failure("invalid type: " + describe(value) + ", expected struct " + std::string(record));
    // Unknown keys are looked for before missing ones, so an object with both faults is reported
    // for its unknown key.
    for (auto const& [key, _] : value.items())
        if (key != skip && std::ranges::find(names, std::string_view(key)) == names.end())
            return Failure("unknown field `" + key + "`, expected one of "
                           + one_of(std::span<std::string_view const>(names.begin(), names.size())));
    std::vector<Json const*> out;
    for (auto name : names) {
        auto found = value.find(std::string(name));
        if (found == value.end())
            return Failure("missing field `" + std::string(name) + "`");
        // The pointer leads to the value inside the object, with no copy. The result follows the
        // order of names, not that of the line: for names id, body the first pointer is the id
        // wherever it stood.
        out.push_back(&*found);
    }
    return out;
}

std::expected<std::string, std::string> text(Json const& value)
{
    if (!value.is_string())
        return Failure("invalid type: " + describe(value) + ", expected a string");
    return value.get<std::string>();
}

std::expected<std::uint64_t, std::string> unsigned_within(Json const& value, std::uint64_t max, char const* width)
{
    // An integer stored as signed passes too when it is not negative; the sign is tested before
    // the unsigned read, which would turn -1 into a huge number.
    bool whole = value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
    if (whole && value.get<std::uint64_t>() <= max)
        return value.get<std::uint64_t>();
    // True for signed and unsigned storage alike. With max 255, 255 has passed above, 256 and -1
    // end here as an invalid value, and 1.0, stored as floating point, falls through to invalid
    // type.
    if (value.is_number_integer())
        return Failure("invalid value: " + describe(value) + ", expected " + width);
    return Failure("invalid type: " + describe(value) + ", expected " + width);
}

std::expected<std::string, std::string> name_in(Json const& value, std::span<std::string_view const> names)
{
    if (!value.is_string())
        return Failure("invalid type: " + describe(value) + ", expected variant identifier");
    auto const& name = value.get_ref<std::string const&>();
    if (std::ranges::find(names, std::string_view(name)) == names.end())
        return Failure("unknown variant `" + name + "`, expected one of " + one_of(names));
    return name;
}

std::expected<std::string, std::string> tag_of(Json const& value, std::string_view record, std::string_view tag,
                                               std::span<std::string_view const> names)
{
    if (!value.is_object())
        return Failure("invalid type: " + describe(value) + ", expected internally tagged enum " + std::string(record));
    // Only the tag is read here. The caller names the same key as skip in members_of, which would
    // otherwise refuse it as unknown.
    auto found = value.find(std::string(tag));
    if (found == value.end())
        return Failure("missing field `" + std::string(tag) + "`");
    return name_in(*found, names);
}

}
