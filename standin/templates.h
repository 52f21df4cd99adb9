#pragma once
// The stand-in's team template offers. Each orvik's data folder may hold
// "team-templates.json": {"items": [<offer>, ...]}, an offer carrying the
// inbox fields (import_id, source_contact_id, state, trust_label,
// expires_at, received_at) and what its review shows (display_name,
// description, import_action, sections).
//
// Tools: orvik_template_inbox answers the offers' inbox fields (filtered by
// "state" when given, at most "limit"); orvik_template_preview parks a
// preview in "standin-template-previews.json" and answers its bind fields
// with a fresh preview_id; orvik_template_reject marks the offer
// "rejected"; orvik_template_import_confirm is two-turn, and its confirm
// marks the offer "accepted". Route: POST /api/v1/owner/template-preview-diff
// with {"preview_id"} answers {"available": true, "full_diff": {...}}, or
// {"available": false} for a preview it does not know.

#include "common/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::standin {

std::optional<common::Json> template_tool(std::filesystem::path const& data_dir, std::string const& tool,
                                          common::Json const& arguments);

// The settled answer of a confirmed import, given the first turn's
// arguments (the bind). The caller holds the control lock.
common::Json template_import_committed(std::filesystem::path const& data_dir, common::Json const& bind);

// True when the route is the owner diff route and its answer was written.
bool template_route(int fd, std::filesystem::path const& data_dir, std::string_view method, std::string_view path,
                    std::string_view body);

}
