#pragma once
// The activation attestation: whether the AI program holding an orvik's seat
// is on duty for one owner-line task. A pure read: the owner line, the
// binding store, the binding's runtime lease, the running daemon's identity
// and the identity the daemon executable reports for the orvik's folder are
// read afresh on every call, and every failure on the way becomes a verdict.

#include "common/clock.h"
#include "common/json.h"
#include "daemon_link/binding_files.h"
#include "daemon_link/registry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::features::focus {

struct ActivationFacts {
    std::optional<std::string> runtime_instance;
    std::optional<std::string> correlation;
    bool task_given { false };
    bool owner_line_intact { false };
    bool owner_line_read { false };
    bool order_delivered { false };
    bool order_answered { false };
    bool service_evidence { false };
    bool identity_selected { false };
    bool binding_live { false };
    bool lease_fresh { false };
    bool epoch_matches { false };
    bool runtime_identity_seen { false };
    bool probe_identity_seen { false };
    bool identities_match { false };
    bool integrity_fault { false };
    bool inbox_empty { false };
};

// The whole verdict: derived findings, then the first row of the table that
// holds. Keys in their fixed order; runtime_instance and correlation only
// when present.
common::Json evaluate_activation_attestation(ActivationFacts const& facts);

// The fixed answer when bindings.json cannot be read, with its `recovery`.
common::Json binding_store_unavailable_attestation(daemon_link::BindingUnavailableReason reason);

bool activation_error_is_data_integrity(std::string_view text);

// Lower-hex SHA-256 of the trimmed task id, a zero byte and the binding id.
std::string activation_correlation(std::string_view task_id, std::string_view binding_id);

// Lower-hex SHA-256 of "owner-task", a zero byte and the task id: the key a
// binding's runtime_task_epochs keeps a task's runtime instance under.
std::string owner_task_epoch_key(std::string_view task_id);
// The keys a task's runtime epoch may be stored under, in the order they are
// tried: today only owner_task_epoch_key.
std::vector<std::string> owner_task_epoch_match_keys(std::string_view task_id);
std::optional<std::string> activation_task_epoch(std::optional<common::Json> const& epochs, std::string_view task_id);

// An unsigned decimal with at most one leading '+'; anything else is none.
std::optional<std::uint64_t> parse_heartbeat_ms(std::string_view text);
bool runtime_lease_is_fresh(daemon_link::BindingRecord const& record, std::uint64_t now_ms);

struct EndpointAttestation {
    std::optional<std::string> quillmere_id;
    bool integrity_fault { false };
};
EndpointAttestation attest_runtime_endpoint(daemon_link::RegistryRecord const& record);

struct KeyedIdentity {
    enum class Kind { Identified, Unavailable, IntegrityFault };
    Kind kind { Kind::Unavailable };
    std::string identity; // as printed, when identified
};
// Runs `id --json` once for the orvik's data folder, bounded in time: a run
// that passes its limit is unavailable, never a wait without end.
KeyedIdentity probe_keyed_identity(daemon_link::RegistryRecord const& record);

struct ActivationRequest {
    std::string orvik_id;
    std::string task_id;
    std::optional<std::int64_t> task_created_at;
    std::optional<std::string> expected_runtime_instance;
};
common::Json activation_attestation_blocking(ActivationRequest const& request,
                                             common::Clock const& clock = common::system_clock());

}
