#pragma once
// The blocking work of desktop_skill_import's phases: the wait for the
// owner's pick, the preview (with the staging of a lone SKILL.md), the
// two-turn confirm and the discard. The command body dispatches the phase
// and chooses the gate; only the confirm changes the orvik's catalog.

#include "features/skills/skill_source_grants.h"

#include "common/json.h"
#include "daemon_link/projection_state.h"

#include <expected>
#include <future>
#include <optional>
#include <string>

namespace quillmere::features::skills {

inline constexpr char const* kPickUnavailable = "Choosing a skill isn't available right now. Try again.";
inline constexpr char const* kUnknownPhase = "Choose Preview or Confirm for this skill.";
inline constexpr char const* kChooseBeforeImport = "Choose a skill before importing it.";
inline constexpr char const* kPreviewBeforeConfirm = "Preview the skill before confirming it.";
inline constexpr char const* kImportFailed = "That skill couldn't be added. Preview the folder again and retry.";
inline constexpr char const* kPickTitle = "Choose the skill's SKILL.md";

// The options of the file dialog the pick shows: one file, filtered to
// ".md" under the name "SKILL.md", no starting folder.
common::Json skill_pick_dialog_options();

// The dialog's one answer: a chosen item, nothing (cancelled), or the
// channel closing without an answer (the future's broken promise).
using SkillPickChannel = std::future<std::optional<std::string>>;

// Waits on the channel without a time limit; grants the chosen SKILL.md's
// folder and answers {phase, path, is_directory} or {phase, cancelled}.
std::expected<common::Json, std::string> skill_pick_wait(SkillPickChannel channel);

std::expected<common::Json, std::string> skill_import_preview(daemon_link::ProjectionLive& live,
                                                              std::string const& orvik_id, std::string const& path,
                                                              SkillPickUnit unit, std::optional<std::string> const& host);

std::expected<common::Json, std::string> skill_import_confirm(daemon_link::ProjectionLive& live,
                                                              std::string const& orvik_id,
                                                              std::string const& preview_id);

common::Json skill_import_discard(std::string const& preview_id);

}
