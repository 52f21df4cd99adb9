#pragma once
// The rows of the array that is the whole of a text, read on demand, for
// tests of what is made of a long list's rows.

#include "common/json_on_demand.h"

namespace quillmere::testing {

using common::JsonOnDemand;
using common::JsonPart;
using common::JsonRowSource;
using common::JsonValueView;
using common::JsonViewArena;

struct ArrayRows final : JsonRowSource {
    explicit ArrayRows(std::string_view bytes) : text(bytes) {}
    bool each_view(std::function<void(JsonValueView const&)> const& row) override
    {
        return text.read([&](JsonPart& root) { return root.each_view(arena, row); });
    }
    JsonOnDemand text;
    JsonViewArena arena;
};

}
