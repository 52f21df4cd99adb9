#pragma once
// The pairing authority: the one orvik whose daemon keeps the phones'
// pairing service. It is found afresh on every call (the home may move
// between two calls): the eligible orviks are probed in order for the home
// holder they know of, within a short budget, and the first eligible orvik
// stands in when none can tell. Nothing here starts a resting runtime.

#include "daemon_link/registry.h"
#include "gateway/surface_errors.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmere::features::devices {

using common::Json;
using daemon_link::RegistryFile;
using daemon_link::RegistryRecord;
using gateway::RuntimeSurfaceError;

inline constexpr char const* kPairingHolderUnknown = "The pairing service is on an ORvik this app does not know.";
inline constexpr char const* kPairingServiceChanged = "The pairing service changed. Try again in a moment.";

// The time limits; tests shorten none of them.
struct PairingAuthorityLimits {
    std::chrono::milliseconds probe_budget { 1500 };
    std::chrono::milliseconds probe { 750 };
    std::chrono::milliseconds authority_list { 5000 };
    std::chrono::milliseconds search_budget { 4000 };
    std::chrono::milliseconds search_read { 2000 };
};

// Records not archived with a non-empty id (taken as stored), sorted by id
// byte for byte and stably, the registry's default (when listed) first.
std::vector<RegistryRecord> pairing_eligibility_order(RegistryFile const& file);

std::expected<RegistryRecord, std::string> record_for_pairing_authority(PairingAuthorityLimits const& limits = {});

// Whether the endpoint text names the record's own address.
bool home_holder_endpoint_matches(RegistryRecord const& record, std::string_view endpoint);

// Equal id, transport and endpoint, absent equal only to absent.
bool same_daemon(RegistryRecord const& a, RegistryRecord const& b);

// The authority for a pending request, refused with service_busy when a
// daemon other than the authority lists the request.
std::expected<RegistryRecord, RuntimeSurfaceError> pairing_authority_for_request(
    std::string_view request_id, PairingAuthorityLimits const& limits = {});

// The first record (in the given order) not archived whose own address the
// endpoint names.
std::optional<RegistryRecord> record_for_pairing_holder(std::vector<RegistryRecord> const& records,
                                                        std::string_view endpoint);

// Where the merged phone list takes its pending pairing requests from.
struct PairingEnvelopeSame {};
struct PairingEnvelopeUnknown {};
struct PairingEnvelopeOther {
    RegistryRecord record;
};
using PairingEnvelope = std::variant<PairingEnvelopeSame, PairingEnvelopeOther, PairingEnvelopeUnknown>;

void owner_device_pairing_envelope(Json& answer, PairingEnvelope const& envelope);
// Copies the source's pending requests into the answer, or removes the
// answer's when the source carries none.
void adopt_pairing_envelope(Json& answer, Json const* source);

// Whether a list answer's pending requests name `id` (as request id or
// rendezvous, exactly).
bool pairing_requests_list(Json const& answer, std::string_view id);

}
