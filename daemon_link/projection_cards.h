#pragma once
// What the snapshot needs of an orvik's role card and its card proposals:
// the role text, the evaluated working boundaries, and the proposals waiting
// for the owner. Reading never fails: anything unusable is the empty card or
// no proposals, so one orvik's broken files never hold up the roster.

#include "common/json.h"
#include "daemon_link/registry.h"

#include <string>
#include <vector>

namespace quillmere::daemon_link {

using common::Json;

struct RoleCard {
    std::string role;
    std::string ways;
    std::string boundaries;
    Json boundary_contract;
    Json boundaries_v1_1;
    Json boundary_metadata;
    Json boundary;
    bool needs_migration { false };
};

RoleCard read_card(RegistryRecord const& record);
Json card_boundary_state(RoleCard const& card);

// A role card with the boundary state it gives, as the roster shows both.
struct ShownCard {
    RoleCard card;
    Json boundary_state;
};

struct CardProposal {
    std::string proposal_id;
    std::string section;
    std::string proposed_text;
    std::string note;
    std::string created_at;
    std::string host_id;
};
Json to_json(CardProposal const& proposal);
std::vector<CardProposal> read_card_proposals(RegistryRecord const& record);

}
