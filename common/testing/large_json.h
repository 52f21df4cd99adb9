#pragma once
// JSON far beyond any record, for tests and benches of the reader and of
// what meets such input: trees nested deeper than the reader allows (built
// without recursion, as no reader would ever hand them over) and the text of
// objects with very many keys.

#include "common/json.h"

#include <cstddef>
#include <string>
#include <utility>

namespace quillmere::testing {

inline common::Json nested_arrays(std::size_t depth)
{
    common::Json value = common::Json::array();
    for (std::size_t i = 1; i < depth; ++i) {
        common::Json outer = common::Json::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

// [[[...]]] and {"a":{"a":...1}}, `depth` levels.
inline std::string nested_arrays_text(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

inline std::string nested_objects_text(std::size_t depth)
{
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
}

// {"k<count>":0,"k<count-1>":1,...,"k1":<count-1><tail>}: keys in an order no
// sorting would give, `tail` added before the closing brace.
inline std::string object_text(std::size_t count, std::string const& tail = "")
{
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(count - i) + "\":" + std::to_string(i);
    return text + tail + "}";
}

}
