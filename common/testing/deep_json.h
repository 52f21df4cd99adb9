#pragma once
// Trees nested far deeper than the JSON reader allows, built without
// recursion, as no reader would ever hand them over: for tests of what
// happens when one reaches code some other way.

#include "common/json.h"

#include <cstddef>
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

}
