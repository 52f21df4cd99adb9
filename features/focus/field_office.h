#pragma once
// The field office of one orvik, in its least form: the orvik's roster row,
// its binding history, and its role card as the three dossier sections
// (role, ways, boundaries) with their issues, proposal and history counts.
// The task catalog and the skill flow come later; until then they answer
// empty.

#include "common/json.h"
#include "daemon_link/projection_cards.h"
#include "daemon_link/projection_live.h"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmere::features::focus {

using common::Json;

inline constexpr char const* kOlderLayoutIssue
    = "This role card is stored in an older layout. It updates itself the next time the local service starts; the "
      "text is safe.";
inline constexpr char const* kEmptySectionIssue = "This section is empty.";

// Every readable line of bindings_history.jsonl in the data folder, in file
// order; a missing or unreadable file is no history.
std::vector<Json> read_binding_history(std::filesystem::path const& data_dir);

// Exactly three rows, role, ways and boundaries; only the last carries the
// evaluated working boundaries.
Json dossier_sections(daemon_link::RoleCard const& card, std::vector<daemon_link::CardProposal> const& proposals,
                      std::vector<Json> const& history);

// desktop_projection_field_office: blocking; the orvik is named exactly as
// the page sent it.
std::expected<Json, std::string> projection_field_office(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                         Json const& filter);

}
