#pragma once
// What an orvik's skills look like to the field office right now: the
// answers of the catalog, received-skills and pending-subscription tools,
// which skill actions are usable, and whether shared skills wait for the
// owner's review. A tool that fails marks only its own part unavailable.

#include "common/json.h"
#include "daemon_link/projection_records.h"

#include <chrono>
#include <string_view>

namespace quillmere::features::roster {

inline constexpr std::chrono::seconds kSkillFlowToolLimit { 3 };

// {available, source_tool, count, payload[, error]} of one tool.
common::Json skill_flow_tool_status(daemon_link::ProjectionBot const& bot, std::string_view tool,
                                    common::Json const& arguments);

// The whole `skill_flow` object; never fails.
common::Json read_skill_flow_for_bot(daemon_link::ProjectionBot const& bot);

}
