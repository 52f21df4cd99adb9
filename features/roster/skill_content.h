#pragma once
// A skill's own text: read from the orvik's daemon for one catalog skill or
// one skill a contact shared, and saved back under the daemon's two-turn
// confirmation. Saving a skill that follows a contact's subscription makes
// it the owner's own version; the daemon asks for that consent first, and
// the save reports the question as its own phase.

#include "common/json.h"
#include "daemon_link/projection_live.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace quillmere::features::roster {

inline constexpr char const* kPickSkillToOpen = "Pick a skill to open first.";
inline constexpr char const* kChooseOneSharedSkill = "Choose one shared skill to view.";
inline constexpr char const* kPickSkillToSave = "Pick a skill to save first.";
inline constexpr char const* kWriteBeforeSaving = "Write something before saving.";
inline constexpr char const* kSkillNotSaved = "That skill couldn't be saved. Your text is kept — try Save again.";
inline constexpr std::chrono::seconds kSkillContentReadLimit { 15 };
inline constexpr std::chrono::seconds kSkillContentWriteLimit { 20 };

// The one key that names the skill to read, or the sentence of what is missing.
std::expected<common::Json, std::string> skill_content_read_args(std::optional<std::string> const& catalog_id,
                                                                 std::optional<std::string> const& skill_name,
                                                                 std::optional<std::string> const& message_id);

// "saved", "fork_confirmation_needed", or the failure text of the confirm turn's answer.
std::expected<std::string, std::string> classify_skill_content_write_committed(common::Json const& answer);

std::expected<common::Json, std::string> desktop_skill_content_read(daemon_link::ProjectionLive& live,
                                                                    std::string const& orvik_id,
                                                                    std::optional<std::string> const& catalog_id,
                                                                    std::optional<std::string> const& skill_name,
                                                                    std::optional<std::string> const& message_id);
std::expected<common::Json, std::string> desktop_skill_content_write(daemon_link::ProjectionLive& live,
                                                                     std::string const& orvik_id,
                                                                     std::string const& catalog_id,
                                                                     std::string const& body, bool acknowledge_fork);

}
