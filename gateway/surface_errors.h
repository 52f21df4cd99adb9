#pragma once
// The error objects of daemon-facing commands, kept here so the gates and
// runners answer with the same objects the daemon link builds. RuntimeSurfaceError tells the
// page, in the owner's words, what went wrong with an orvik's local service,
// how lasting it is and what to do next; DaemonToolPayloadFailure keeps the
// technical text of a failed tool call beside the owner-facing one.

#include "common/clock.h"
#include "common/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::gateway {

using common::Json;

enum class RuntimeFailureCategory : std::uint8_t {
    NotRunning,
    Unreachable,
    Authentication,
    DataIntegrity,
    Permission,
    InvalidInput,
    ServerRejected,
    RuntimeCrash,
    ServiceBusy,
    TransportTimeout,
    HealthTimeout,
    WorkspaceMissing,
};

std::string_view category_name(RuntimeFailureCategory category);
// "still_unavailable" or "failed".
std::string_view category_state(RuntimeFailureCategory category);
std::string_view category_next_action(RuntimeFailureCategory category);

// One orvik's setup state as the daemon's setup helper reports it.
struct ProvisioningVerdict {
    std::string state;
    std::string reason_code;
};

struct RuntimeFailureDetail {
    std::optional<std::string> holder_ipc_endpoint; // for the caller only, never written
    std::optional<ProvisioningVerdict> provisioning;
    std::optional<std::string> subject_orvik_id;
    std::optional<std::string> subject_display_name;
    std::optional<bool> auto_relaunch;
};

struct RuntimeSurfaceError {
    std::string state;
    RuntimeFailureCategory category { RuntimeFailureCategory::RuntimeCrash };
    std::string message;
    std::string next_action;
    std::uint64_t checked_at_ms { 0 };
    std::uint8_t request_attempts { 1 };
    bool spawn_attempted { false };
    std::optional<RuntimeFailureDetail> detail;

    // State and next step from the category, judged now, one attempt, no start.
    static RuntimeSurfaceError make(RuntimeFailureCategory category, std::string message,
                                    common::Clock const& clock = common::system_clock());
    // The mapping of a daemon's HTTP error answer (any status outside 2xx).
    static RuntimeSurfaceError from_http(std::uint16_t status, Json const& body,
                                         common::Clock const& clock = common::system_clock());

    // Names the orvik (trimmed id and display name) in the detail. Takes any
    // record with optional `orvik_id` and `display_name` texts, so the
    // gateway need not know the registry.
    template<typename Record>
    RuntimeSurfaceError about_orvik(Record const& record) const
    {
        return about_subject(record.orvik_id, record.display_name);
    }
    RuntimeSurfaceError about_subject(std::optional<std::string> const& orvik_id,
                                      std::optional<std::string> const& display_name) const;
    // Marks the outcome of a request that started the runtime.
    RuntimeSurfaceError with_attempts(common::Clock const& clock = common::system_clock()) const;
    // Reworded for commands that act with a teammate orvik.
    RuntimeSurfaceError for_teammate_action() const;

    // The page's form: seven base keys, then the detail's present fields.
    Json to_json() const;
};

enum class DaemonToolPayloadFailureKind { Rejected, Malformed };
enum class DaemonToolPayloadProvenance { Bridge, Transport, Handler, PreGate };

struct DaemonToolPayloadFailure {
    DaemonToolPayloadFailureKind kind { DaemonToolPayloadFailureKind::Malformed };
    std::string legacy_message;
    std::string typed_message;
    std::optional<Json> data;
    std::optional<std::string> code;
    std::optional<std::uint64_t> wait_seconds;
    DaemonToolPayloadProvenance provenance { DaemonToolPayloadProvenance::Bridge };

    // A technical text as a malformed bridge failure.
    static DaemonToolPayloadFailure from(std::string text);

    // Every field, absent ones as null.
    Json to_json() const;
};

}
