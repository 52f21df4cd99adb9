#include "uninstall_protocol/canonical_json.h"

#include <string_view>
#include <unordered_map>

namespace quillmere::uninstall_protocol {

using common::Json;

Result<Json> parse_record_json(std::string_view bytes)
{
    auto value = common::read_json(bytes, common::DuplicateKeys::Refuse);
    if (!value)
        return contract_failure();
    return std::move(*value);
}

Result<std::string> canonical_json(Json const& value)
{
    try {
        return value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (...) {
        return contract_failure();
    }
}

bool json_values_equal(Json const& a, Json const& b)
{
    if (a.is_number() || b.is_number()) {
        if (!a.is_number() || !b.is_number())
            return false;
        if (a.is_number_float() != b.is_number_float())
            return false;
        if (a.is_number_float())
            return a.get<double>() == b.get<double>();
        if (a.is_number_unsigned() && b.is_number_unsigned())
            return a.get<std::uint64_t>() == b.get<std::uint64_t>();
        if (!a.is_number_unsigned() && !b.is_number_unsigned())
            return a.get<std::int64_t>() == b.get<std::int64_t>();
        // One signed, one unsigned: the signed one is negative after parsing,
        // or both are small; compare through the signed value.
        auto const& s = a.is_number_unsigned() ? b : a;
        auto const& u = a.is_number_unsigned() ? a : b;
        auto sv = s.get<std::int64_t>();
        return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
    }
    if (a.type() != b.type())
        return false;
    if (a.is_object()) {
        if (a.size() != b.size())
            return false;
        // The ordered map finds a key by scanning, so matching member by
        // member through it would be quadratic in the object's size.
        std::unordered_map<std::string_view, Json const*> members_of_b;
        members_of_b.reserve(b.size());
        for (auto it = b.begin(); it != b.end(); ++it)
            members_of_b.emplace(it.key(), &*it);
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = members_of_b.find(it.key());
            if (other == members_of_b.end() || !json_values_equal(*it, *other->second))
                return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!json_values_equal(a[i], b[i]))
                return false;
        return true;
    }
    return a == b;
}

}
