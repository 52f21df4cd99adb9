/*
 * Looks up one key in a JSON value and copes with any shape it meets: member() gives a pointer or
 * nullptr, and the row readers turn that into a copy or a fixed default.
 */
#include "features/roster/daemon_rows.h"

namespace quillmere::features::roster {

using common::Json;

namespace {

Json const* member(Json const& element, std::string_view key)
{
    if (!element.is_object())
        return nullptr;
    auto found = element.find(key);
    return found == element.end() ? nullptr : &*found;
}

}

Json row_text(Json const& element, std::string_view key)
{
    auto const* value = member(element, key);
    return value && value->is_string() ? *value : Json("");
}

Json row_flag(Json const& element, std::string_view key)
{
    auto const* value = member(element, key);
    return value && value->is_boolean() ? *value : Json(false);
}

Json row_free(Json const& element, std::string_view key)
{
    auto const* value = member(element, key);
    return value ? *value : Json(nullptr);
}

// The pointer leads into `answer` itself, so it holds only while that value lives unchanged.
Json const* answer_list(Json const& answer, std::string_view key)
{
    auto const* value = member(answer, key);
    return value && value->is_array() ? value : nullptr;
}

}
