#pragma once
// Removing a contact takes two turns with the orvik's daemon, each behind
// one press of the owner: the first asks what the removal would do and
// opens a pending confirmation (and may start a resting orvik), the second
// answers exactly that pending with the owner's consent (and never starts
// one: a freshly started daemon holds no pending).

#include "common/json.h"
#include "daemon_link/projection_state.h"
#include "gateway/surface_errors.h"

#include <expected>
#include <string>

namespace quillmere::features::conversations {

// {status "confirm_required", orvik_id, contact_id, pending_confirmation_id, consequences}
std::expected<common::Json, gateway::RuntimeSurfaceError> desktop_contact_delete_blocking(
    daemon_link::ProjectionLive& live, std::string const& orvik_id, std::string const& contact_id);

// {status "deleted", orvik_id, contact_id}
std::expected<common::Json, gateway::RuntimeSurfaceError> desktop_contact_delete_confirm_blocking(
    daemon_link::ProjectionLive& live, std::string const& orvik_id, std::string const& contact_id,
    std::string const& pending_confirmation_id);

}
