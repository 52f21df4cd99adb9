#pragma once
// Saving sections of an orvik's role card. The daemon alone writes card.json;
// the desktop checks the owner's patch, has the daemon preview it, applies
// exactly what was previewed and answers the daemon's confirmation itself,
// since the owner already decided when pressing Save.

#include "common/json.h"
#include "daemon_link/projection_live.h"

#include <chrono>
#include <expected>
#include <string>

namespace quillmere::features::roster {

using common::Json;

inline constexpr char const* kCardPatchEmpty = "Choose what to change before saving.";
inline constexpr char const* kCardPatchUnknownSection = "That section can't be edited here.";
inline constexpr char const* kCardPatchBlankText = "Type the new text before saving.";
inline constexpr char const* kCardPatchNotSaved = "That change couldn't be saved — please try again.";

inline constexpr std::chrono::seconds kCardPreviewLimit { 8 };
inline constexpr std::chrono::seconds kCardApplyLimit { 8 };
inline constexpr std::chrono::seconds kCardConfirmLimit { 12 };

// The patch with its members in the given order and each text trimmed, or
// the sentence of the first member that breaks the rules.
std::expected<Json, std::string> clean_card_patch(Json const& patch);

// desktop_apply_card_patch: blocking; the orvik is resolved before the patch
// is looked at. Answers {status "saved", orvik_id, result}.
std::expected<Json, std::string> desktop_apply_card_patch_blocking(daemon_link::ProjectionLive& live,
                                                                   std::string const& orvik_id, Json const& patch);

}
