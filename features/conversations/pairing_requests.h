#pragma once
// Connection requests of one orvik: the four lists its daemon keeps
// (incoming still waiting, outgoing still waiting, and the recent settled
// ones of each direction), each row given a fixed shape; and the owner's yes
// or no to one incoming request, answered as evidence (the decision call,
// an exact read-back, the new contact's pairing state) that the page judges.
// The daemon owns every request; nothing here keeps state between calls.

#include "common/json.h"
#include "daemon_link/projection_live.h"
#include "daemon_link/registry.h"
#include "gateway/surface_errors.h"

#include <cstdint>
#include <expected>
#include <string>

namespace quillmere::features::conversations {

using common::Json;

// Incoming rows still waiting for the owner, as PairingRequestRow values.
Json normalize_pairing_request_rows(Json const& list);
// Outgoing rows and both recent lists, as OutgoingPairingRequestRow values.
Json normalize_outgoing_pairing_request_rows(Json const& list);
// {"kind":"pairing_contact","contact_id":…} for an approved row whose
// effect names a well-formed contact id; null otherwise.
Json pairing_contact_ref(Json const& row);
// The command's answer from the tool's payload.
Json pairing_requests_answer(std::string const& orvik_id, Json const& payload);

// desktop_pairing_requests {orvikId}.
std::expected<Json, std::string> pairing_requests_blocking(daemon_link::ProjectionLive& live, std::string const& orvik_id);

// The owner-approve route's refusal for a status outside 2xx.
gateway::DaemonToolPayloadFailure owner_approve_refusal(std::uint16_t status, Json const& body);
// POST /api/v1/pairing/owner-approve: the approval result, or the failure.
std::expected<Json, gateway::DaemonToolPayloadFailure> owner_approve(daemon_link::RegistryRecord const& record,
                                                                     Json const& arguments);

// desktop_pairing_request_decide {orvikId, requestId, decision}: the
// evidence, or a text for the checks made before the daemon is addressed.
std::expected<Json, std::string> pairing_request_decide_blocking(daemon_link::ProjectionLive& live,
                                                                 std::string const& orvik_id,
                                                                 std::string const& request_id,
                                                                 std::string const& decision);

}
