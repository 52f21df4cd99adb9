#pragma once
// Strict readers of the online service's records as they reach this
// computer: the error codes and the per-send quota view. A value that does
// not follow the record's rules is not read at all; callers only learn that
// it was unreadable.
//
// Enumerations are read from their snake_case spelling, or from an object
// with that spelling as its one key and null as its value.

#include "common/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::devices {

using common::Json;

enum class ServiceErrorCode : std::uint8_t {
    InvalidRequest,
    UnsupportedProtocol,
    AuthenticationRequired,
    ServiceAccessRequired,
    ServiceAccessInvalid,
    MappingLimit,
    InvalidProof,
    ChallengeExpired,
    ChallengeConsumed,
    ChallengeSuperseded,
    WaitlistRequired,
    WaitlistFull,
    InvitationInvalid,
    InvitationExhausted,
    Waitlisted,
    DeviceLimit,
    BindingLimit,
    BindingConflict,
    Revoked,
    Expired,
    QuotaExhausted,
    RateLimited,
    RequestConflict,
    StaleBoot,
    StaleDay,
    StaleEpoch,
    UntrustedOrigin,
    ServiceUnavailable,
    RecoveryRequired,
    ArithmeticOverflow,
    PaidBoundExceeded,
    DescriptorChanged,
    LocalVaultUnavailable,
};

std::string_view service_error_code_name(ServiceErrorCode code);
std::expected<ServiceErrorCode, std::string> read_service_error_code(Json const& value);

enum class PathEvidence : std::uint8_t { Unknown, Direct, Official };

enum class OperationWait : std::uint8_t {
    Connecting,
    SendQuotaExhausted,
    OperationLimit,
    DirectOnlyNeedsOfficial,
    SenderQuotaExhausted,
    SenderNotAuthorized,
    AccountUnavailable,
    OutcomeUnknown,
    PermitExpired,
    ProofRefresh,
    ResourceLimited,
    Ineligible,
};

std::string_view path_evidence_name(PathEvidence path);
std::string_view operation_wait_name(OperationWait wait);

struct HomeRelayNote {
    bool same_account { false };
};

// What one send costs against the daily sending allowance, as the daemon
// keeps it per send.
struct OperationQuotaView {
    std::string op_ref;
    std::uint64_t net_bytes_per_copy { 0 };
    std::uint32_t legs_total { 0 };
    std::uint32_t legs_charged { 0 };
    std::uint64_t charged_bytes { 0 };
    PathEvidence path { PathEvidence::Unknown };
    std::optional<OperationWait> wait;
    std::optional<std::uint64_t> resets_at_unix_secs;
    bool completed { false };
    std::optional<HomeRelayNote> via_home;

    // The ten keys in their order, absent optional fields as null.
    Json to_json() const;
};

// The object form: each key at most once, the required ones present, no
// key of its own unknown.
std::expected<OperationQuotaView, std::string> read_operation_quota_view(Json const& value);

}
