#pragma once
// Team templates: role cards that contacts shared with an orvik. The daemon
// holds every offer and decides everything about it; these four calls
// forward the owner's reads and decisions, fetch the owner-only difference
// view of a preview, and answer the daemon's confirmation of an import
// themselves, since the owner already decided on the page.

#include "common/json.h"
#include "daemon_link/registry.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::roster {

inline constexpr char const* kTemplateNotImported = "That template couldn't be imported — please try again.";
inline constexpr std::chrono::seconds kTemplateInboxLimit { 4 };
inline constexpr std::chrono::seconds kTemplatePreviewLimit { 6 };
inline constexpr std::chrono::seconds kTemplateDiffLimit { 4 };
inline constexpr std::chrono::seconds kTemplateImportLimit { 6 };
inline constexpr std::chrono::seconds kTemplateConfirmLimit { 10 };
inline constexpr std::chrono::seconds kTemplateRejectLimit { 4 };

struct TemplateInboxQuery {
    std::optional<std::string> state;
    std::optional<std::string> cursor;
    std::optional<std::uint64_t> limit;
};

struct TemplatePreviewQuery {
    std::string import_id;
    std::optional<std::string> action;
    std::optional<std::string> update_template_id;
};

// One tool call whose answer passes the template tools' error reading: a
// `status` "error" is the failure of its `user_message`.
std::expected<common::Json, std::string> classified_tool_call(daemon_link::RegistryRecord const& record,
                                                              std::string_view tool, common::Json const& arguments,
                                                              std::chrono::seconds limit);

// The tool arguments, keys in order; a key left out when not given. Texts
// go as the page sent them: the daemon judges them.
common::Json template_inbox_arguments(TemplateInboxQuery const& query);
common::Json template_preview_arguments(TemplatePreviewQuery const& query);

// The preview answer with `owner_diff` set: in its place when the answer
// already has one, else last.
common::Json with_owner_diff(common::Json preview, common::Json diff);

std::expected<common::Json, std::string> desktop_team_template_inbox(std::string const& orvik_id,
                                                                     TemplateInboxQuery const& query);
std::expected<common::Json, std::string> desktop_team_template_preview(std::string const& orvik_id,
                                                                       TemplatePreviewQuery const& query);
// Both turns back to back: the bind as the first turn's arguments, then
// `confirm` with the pending id; only an "accepted" answer commits.
std::expected<common::Json, std::string> desktop_team_template_import_confirm(std::string const& orvik_id,
                                                                              common::Json const& bind);
std::expected<common::Json, std::string> desktop_team_template_reject(std::string const& orvik_id,
                                                                      std::string const& import_id);

}
