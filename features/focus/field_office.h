#pragma once
// The field office of one orvik: its roster row, its binding history, a
// filtered page of its journal, the task ids found in both with the
// collaboration topics of the tasks the page knows of, its group cards, its
// skill flow, and its role card as the three dossier sections (role, ways,
// boundaries) with their issues, proposal and history counts.

#include "common/json.h"
#include "features/focus/field_filter.h"
#include "daemon_link/projection_cards.h"
#include "daemon_link/projection_live.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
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

// The orvik's group cards and, when the room list could not be read, why;
// read by the groups area, which itself builds on this one. A reader that
// fails (a room read that could not even start) fails the field office.
struct FieldGroupCards {
    Json cards = Json::array();
    std::optional<std::string> error;
};
using GroupCardsReader = std::function<std::expected<FieldGroupCards, std::string>(daemon_link::ProjectionBot const&)>;

// desktop_projection_field_office: blocking; the orvik is named exactly as
// the page sent it. Only the snapshot, the registry record and a group-card
// read that could not start fail it; every other read reports its failure
// inside the answer.
std::expected<Json, std::string> projection_field_office(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                         FieldOfficeFilter const& filter, GroupCardsReader const& group_cards);

}
