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
#include "common/json_on_demand.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
class OpaqueRef {
public:
    // The reference in `text`, or "invalid reference".
    static std::expected<OpaqueRef, std::string> make(std::string text);
    std::string const& text() const { return text_; }
    bool operator==(OpaqueRef const&) const = default;

private:
    explicit OpaqueRef(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// A JSON string through `OpaqueRef::make`; another type is the wrong type.
std::expected<std::string, std::string> read_opaque_ref(Json const& value);

enum class AccountState : std::uint8_t { SignedOut, Waitlisted, Active, Suspended, Closed, Unavailable, RecoveryRequired };
enum class EmailStartRefusal : std::uint8_t { AddressLimit, NetworkLimit, DailyLimit, DisposableAddress, UndeliverableDomain };
enum class QuotaChangeKind : std::uint8_t { Raised, LoweringScheduled, LoweringCancelled, Lowered, Reset };

std::string_view account_state_name(AccountState state);
std::string_view email_start_refusal_name(EmailStartRefusal reason);
std::string_view quota_change_kind_name(QuotaChangeKind kind);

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
    // The nine keys after `op_ref`, put into a row (common/json_text.h).
    template<typename Row>
    void put_without_ref(Row& row) const;
};

template<typename Row>
void OperationQuotaView::put_without_ref(Row& row) const
{
    row.value("net_bytes_per_copy", Json(net_bytes_per_copy));
    row.value("legs_total", Json(legs_total));
    row.value("legs_charged", Json(legs_charged));
    row.value("charged_bytes", Json(charged_bytes));
    row.string("path", path_evidence_name(path));
    if (wait)
        row.string("wait", operation_wait_name(*wait));
    else
        row.value("wait", Json(nullptr));
    row.value("resets_at_unix_secs", resets_at_unix_secs ? Json(*resets_at_unix_secs) : Json(nullptr));
    row.value("completed", Json(completed));
    if (via_home)
        row.row("via_home", [this](Row& note) { note.value("same_account", Json(via_home->same_account)); });
    else
        row.value("via_home", Json(nullptr));
}

enum class OpRefRule {
    Checked, // `op_ref` must be a reference
    Ignored, // whatever `op_ref` holds, or its absence, passes; the view's is left empty
};

std::expected<OperationQuotaView, std::string> read_operation_quota_view(Json const& value,
                                                                        OpRefRule op_ref = OpRefRule::Checked);
// The same of a record seen where it stands (a row's member read on
// demand): it reads exactly when its tree reads, into the same view.
std::expected<OperationQuotaView, std::string> read_operation_quota_view(common::JsonValueView const& value,
                                                                        OpRefRule op_ref = OpRefRule::Checked);

// `code`, `retry_after_secs`, `resets_at_unix_secs`.
std::expected<Json, std::string> read_service_error(Json const& value);

// Each record below reads through the same rules (`from_json`) and
// `to_json` writes every key in its order, absent optional values as null.

struct ServiceError {
    // By the record's reader; the error names the first fault.
    static std::expected<ServiceError, std::string> from_json(Json const& value);

    ServiceErrorCode code { ServiceErrorCode::ServiceUnavailable };
    std::optional<std::uint32_t> retry_after_secs;
    std::optional<std::uint64_t> resets_at_unix_secs;

    Json to_json() const;
};

struct ScheduledLimit {
    std::uint64_t limit_bytes { 0 };
    std::uint64_t effective_utc_day { 0 };

    bool operator==(ScheduledLimit const&) const = default;
    Json to_json() const;
};

struct QuotaChangeNotice {
    // By the record's reader; the error names the first fault.
    static std::expected<QuotaChangeNotice, std::string> from_json(Json const& value);

    OpaqueRef notice_ref;
    QuotaChangeKind kind { QuotaChangeKind::Raised };
    std::uint64_t recorded_at_unix_secs { 0 };
    std::uint64_t effective_utc_day { 0 };
    std::uint64_t limit_bytes_before { 0 };
    std::uint64_t limit_bytes_after { 0 };
    std::uint64_t quota_generation { 0 };

    bool operator==(QuotaChangeNotice const&) const = default;
    Json to_json() const;
    // The notice as the owner should see it on `utc_day`: a scheduled
    // lowering from its recorded day until the day before it takes effect,
    // as `lowered` on that day; every other kind on its effective day only.
    std::optional<QuotaChangeNotice> visible_on(std::uint64_t utc_day) const;
};

struct SendQuotaSnapshot {
    // By the record's reader; the error names the first fault.
    static std::expected<SendQuotaSnapshot, std::string> from_json(Json const& value);

    std::uint64_t limit_bytes { 0 };
    std::uint64_t committed_bytes { 0 };
    std::uint64_t reserved_bytes { 0 };
    std::uint64_t available_bytes { 0 };
    std::uint64_t quota_generation { 0 };
    std::uint64_t policy_revision { 0 };
    std::optional<ScheduledLimit> scheduled_change;
    std::optional<QuotaChangeNotice> last_change;

    Json to_json() const;
    // The figures add up, a scheduled change lowers the limit on a later
    // day, and the change notice is the one visible on `utc_day`.
    bool validate(std::uint64_t utc_day) const;
};

struct AccountSnapshot {
    // By the record's reader; the error names the first fault.
    static std::expected<AccountSnapshot, std::string> from_json(Json const& value);

    AccountState state { AccountState::SignedOut };
    std::optional<std::string> masked_email;
    std::uint64_t server_unix_secs { 0 };
    std::uint64_t utc_day { 0 };
    std::uint64_t resets_at_unix_secs { 0 };
    std::uint64_t daily_limit_points { 0 };
    std::uint64_t debited_points { 0 };
    std::uint64_t allocated_to_connections_points { 0 };
    std::optional<std::uint32_t> waiting_position;
    bool password_set { false };
    std::optional<ServiceError> error;
    std::optional<SendQuotaSnapshot> send_quota;

    Json to_json() const;
    // No allowance, or an allowance of an active account that resets at the
    // next UTC midnight after the snapshot's day and holds together on it.
    bool validate_send_quota() const;
};

struct ServiceDeviceSummary {
    // By the record's reader; the error names the first fault.
    static std::expected<ServiceDeviceSummary, std::string> from_json(Json const& value);

    OpaqueRef device_ref;
    std::uint64_t created_at_unix_secs { 0 };
    std::uint64_t last_used_at_unix_secs { 0 };
    std::uint64_t expires_at_unix_secs { 0 };
    bool is_current { false };
    bool let_in_by_you { false };
    std::optional<OpaqueRef> join_ref;

    Json to_json() const;
};

struct ServiceDevicesResponse {
    // By the record's reader; the error names the first fault.
    static std::expected<ServiceDevicesResponse, std::string> from_json(Json const& value);

    std::uint64_t server_unix_secs { 0 };
    std::vector<ServiceDeviceSummary> devices;
    bool you_can_remove_others { false };

    Json to_json() const;
    // 1 to 16 devices, exactly one of them this computer, times in order
    // around the service's clock, references unique, and a join reference
    // exactly on the devices this computer let in.
    bool validate() const;
};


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
