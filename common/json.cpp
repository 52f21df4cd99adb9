#include "common/json.h"

namespace quillmere::common {

std::expected<Json, std::string> parse_json(std::string_view text)
{
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
        return std::unexpected(std::string("malformed JSON"));
    return value;
}

std::string dump_json(Json const& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_json_pretty(Json const& value)
{
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {
Json const* find_member(Json const& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}
}

std::optional<std::string> string_at(Json const& object, std::string_view key)
{
    auto const* member = find_member(object, key);
    if (!member || !member->is_string())
        return std::nullopt;
    return member->get<std::string>();
}

std::optional<std::int64_t> integer_at(Json const& object, std::string_view key)
{
    auto const* member = find_member(object, key);
    if (!member || !member->is_number_integer())
        return std::nullopt;
    if (member->is_number_unsigned() && member->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return member->get<std::int64_t>();
}

std::optional<bool> bool_at(Json const& object, std::string_view key)
{
    auto const* member = find_member(object, key);
    if (!member || !member->is_boolean())
        return std::nullopt;
    return member->get<bool>();
}

StrictReader::StrictReader(Json const& value, std::string context, Unknown unknown)
    : m_value(value)
    , m_context(std::move(context))
    , m_unknown(unknown)
{
    if (!m_value.is_object())
        fail("not an object");
}

void StrictReader::fail(std::string message)
{
    if (m_error.empty())
        m_error = m_context + ": " + message;
}

Json const* StrictReader::lookup(std::string_view key, bool required)
{
    m_read.emplace(key);
    if (!m_value.is_object())
        return nullptr;
    auto const* member = find_member(m_value, key);
    if (!member && required)
        fail("missing key \"" + std::string(key) + "\"");
    return member;
}

std::string StrictReader::string(std::string_view key)
{
    auto const* member = lookup(key, true);
    if (!member)
        return {};
    if (!member->is_string()) {
        fail("\"" + std::string(key) + "\" is not a string");
        return {};
    }
    return member->get<std::string>();
}

std::optional<std::string> StrictReader::optional_string(std::string_view key)
{
    auto const* member = lookup(key, false);
    if (!member || member->is_null())
        return std::nullopt;
    if (!member->is_string()) {
        fail("\"" + std::string(key) + "\" is not a string");
        return std::nullopt;
    }
    return member->get<std::string>();
}

std::int64_t StrictReader::integer(std::string_view key)
{
    auto value = optional_integer(key);
    if (!value && ok() && !find_member(m_value, key))
        fail("missing key \"" + std::string(key) + "\"");
    else if (!value && ok())
        fail("\"" + std::string(key) + "\" is null");
    return value.value_or(0);
}

std::optional<std::int64_t> StrictReader::optional_integer(std::string_view key)
{
    auto const* member = lookup(key, false);
    if (!member || member->is_null())
        return std::nullopt;
    if (!member->is_number_integer()
        || (member->is_number_unsigned() && member->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
        fail("\"" + std::string(key) + "\" is not a whole number");
        return std::nullopt;
    }
    return member->get<std::int64_t>();
}

std::uint64_t StrictReader::unsigned_integer(std::string_view key)
{
    auto value = optional_unsigned(key);
    if (!value && ok() && !find_member(m_value, key))
        fail("missing key \"" + std::string(key) + "\"");
    else if (!value && ok())
        fail("\"" + std::string(key) + "\" is null");
    return value.value_or(0);
}

std::optional<std::uint64_t> StrictReader::optional_unsigned(std::string_view key)
{
    auto const* member = lookup(key, false);
    if (!member || member->is_null())
        return std::nullopt;
    if (!member->is_number_unsigned()) {
        fail("\"" + std::string(key) + "\" is not a non-negative whole number");
        return std::nullopt;
    }
    return member->get<std::uint64_t>();
}

bool StrictReader::boolean(std::string_view key)
{
    auto value = optional_boolean(key);
    if (!value && ok() && !find_member(m_value, key))
        fail("missing key \"" + std::string(key) + "\"");
    else if (!value && ok())
        fail("\"" + std::string(key) + "\" is null");
    return value.value_or(false);
}

std::optional<bool> StrictReader::optional_boolean(std::string_view key)
{
    auto const* member = lookup(key, false);
    if (!member || member->is_null())
        return std::nullopt;
    if (!member->is_boolean()) {
        fail("\"" + std::string(key) + "\" is not a boolean");
        return std::nullopt;
    }
    return member->get<bool>();
}

Json const& StrictReader::any(std::string_view key)
{
    static Json const null_value;
    auto const* member = lookup(key, true);
    return member ? *member : null_value;
}

std::optional<Json> StrictReader::optional_any(std::string_view key)
{
    auto const* member = lookup(key, false);
    if (!member)
        return std::nullopt;
    return *member;
}

std::expected<void, std::string> StrictReader::finish()
{
    if (ok() && m_unknown == Unknown::Refuse && m_value.is_object()) {
        for (auto const& [key, _] : m_value.items()) {
            if (!m_read.contains(key)) {
                fail("unknown key \"" + key + "\"");
                break;
            }
        }
    }
    if (!ok())
        return std::unexpected(m_error);
    return {};
}

}
