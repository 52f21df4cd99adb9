#pragma once
// Strict readers of the online service's records as they reach this
// computer: the error codes and records, the account snapshot with its daily
// sending allowance, the sign-in start, the service's device list and the
// per-send quota view. A value that does not follow the record's rules is
// not read at all; callers only learn that it was unreadable.
//
// Every record reads from an object (each key once, the required ones
// present, unknown keys failing, except in the service error and the account
// snapshot, which skip them) or from an array holding every field in its
// order. Enumerations read from their snake_case spelling, or from an object
// with that spelling as its one key and null as its value. Counts are JSON
// integers from 0 to their width's maximum; 5.0 is no count.
//
// Records read as JSON come back written in their object form: their own
// keys only, in declaration order, enumerations as their spelling and absent
// optional fields as null.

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

// A reference of the service: 1 to 128 characters, each a letter, a digit,
// "-" or "_". The one check every record's references go through.
std::expected<std::string, std::string> read_opaque_ref(Json const& value);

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

std::expected<OperationQuotaView, std::string> read_operation_quota_view(Json const& value);

// `code`, `retry_after_secs`, `resets_at_unix_secs`.
std::expected<Json, std::string> read_service_error(Json const& value);

// The twelve fields of the account snapshot, its sending allowance with the
// scheduled change and the change notice read by their own rules. Only the
// reading: what the snapshot must hold together is the bridge's check.
std::expected<Json, std::string> read_account_snapshot_record(Json const& value);

// The answer of a sign-in start: `outcome` "started" with
// `expires_at_unix_secs`, `retry_after_secs`, `next_request_at_unix_secs`,
// or "refused" with `reason`, `retry_after_secs`, `resets_at_unix_secs`;
// written with `outcome` first.
std::expected<Json, std::string> read_sign_in_start(Json const& value);

// One device of the service's list; its `join_ref` key must be there even
// when null.
std::expected<Json, std::string> read_service_device_summary(Json const& value);

// `server_unix_secs`, `devices` (one unreadable device fails the list),
// `you_can_remove_others`.
std::expected<Json, std::string> read_service_devices_response(Json const& value);

}
