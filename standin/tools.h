#pragma once
// The stand-in's tool table behind POST /api/v1/mcp/rpc. Built-in tools are
// few ("echo", the two-turn tools and "confirm"); a test scripts any other
// answer through a "tool" rule of the control script. Later areas add their
// tools to the table in tools.cpp.

#include "common/json.h"

#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::standin {

using common::Json;

struct ToolContext {
    std::filesystem::path data_dir; // pending confirmations are kept here
    std::string orvik;
};

// The whole JSON-RPC answer to one tools/call request. `rule` is the
// script's matching tool rule, if any.
Json tool_answer(ToolContext const& context, Json const& request, std::optional<Json> const& rule);

}
