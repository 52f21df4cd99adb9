#include "daemon_link/strict_json.h"

#include <set>
#include <vector>

namespace quillmere::daemon_link {

std::expected<common::Json, std::string> parse_json_refusing_duplicates(std::string_view text)
{
    using common::Json;
    std::vector<std::set<std::string>> open_objects;
    std::string duplicate;
    auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            if (!open_objects.empty())
                open_objects.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!open_objects.empty() && parsed.is_string()
                && !open_objects.back().insert(parsed.get<std::string>()).second && duplicate.empty())
                duplicate = parsed.get<std::string>();
            break;
        default:
            break;
        }
        return true;
    };
    try {
        auto value = Json::parse(text.begin(), text.end(), watch, true);
        if (!duplicate.empty())
            return std::unexpected("duplicate field `" + duplicate + "`");
        return value;
    } catch (Json::exception const& error) {
        return std::unexpected(std::string(error.what()));
    }
}

}
