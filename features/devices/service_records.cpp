#include "features/devices/service_records.h"

#include <array>
#include <limits>
#include <span>
#include <vector>

namespace quillmere::features::devices {

namespace {

using Read = std::expected<Json, std::string>;

constexpr std::array<std::string_view, 33> kServiceErrorCodes = {
    "invalid_request", "unsupported_protocol", "authentication_required", "service_access_required",
    "service_access_invalid", "mapping_limit", "invalid_proof", "challenge_expired", "challenge_consumed",
    "challenge_superseded", "waitlist_required", "waitlist_full", "invitation_invalid", "invitation_exhausted",
    "waitlisted", "device_limit", "binding_limit", "binding_conflict", "revoked", "expired", "quota_exhausted",
    "rate_limited", "request_conflict", "stale_boot", "stale_day", "stale_epoch", "untrusted_origin",
    "service_unavailable", "recovery_required", "arithmetic_overflow", "paid_bound_exceeded", "descriptor_changed",
    "local_vault_unavailable",
};

constexpr std::array<std::string_view, 3> kPathEvidence = { "unknown", "direct", "official" };

constexpr std::array<std::string_view, 12> kOperationWaits = {
    "connecting", "send_quota_exhausted", "operation_limit", "direct_only_needs_official", "sender_quota_exhausted",
    "sender_not_authorized", "account_unavailable", "outcome_unknown", "permit_expired", "proof_refresh",
    "resource_limited", "ineligible",
};

constexpr std::array<std::string_view, 5> kQuotaChangeKinds = { "raised", "lowering_scheduled", "lowering_cancelled",
                                                                 "lowered", "reset" };

constexpr std::array<std::string_view, 7> kAccountStates = { "signed_out", "waitlisted", "active", "suspended",
                                                              "closed", "unavailable", "recovery_required" };

constexpr std::array<std::string_view, 5> kEmailStartRefusals = { "address_limit", "network_limit", "daily_limit",
                                                                   "disposable_address", "undeliverable_domain" };

// The position of the value's spelling in `names`.
std::expected<std::size_t, std::string> read_enumeration(Json const& value, std::span<std::string_view const> names)
{
    std::string_view spelling;
    if (value.is_string()) {
        spelling = value.get_ref<std::string const&>();
    } else if (value.is_object()) {
        if (value.size() != 1)
            return std::unexpected(std::string("expected exactly one variant key"));
        if (!value.begin().value().is_null())
            return std::unexpected(std::string("a unit variant carries no value"));
        spelling = value.begin().key();
    } else {
        return std::unexpected(std::string("invalid type: expected a variant name"));
    }
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == spelling)
            return i;
    return std::unexpected("unknown variant `" + std::string(spelling) + "`");
}

template<std::span<std::string_view const> const& Names>
Read spelling_of(Json const& value)
{
    auto index = read_enumeration(value, Names);
    if (!index)
        return std::unexpected(index.error());
    return Json(Names[*index]);
}

constexpr std::span<std::string_view const> kPathEvidenceNames { kPathEvidence };
constexpr std::span<std::string_view const> kOperationWaitNames { kOperationWaits };
constexpr std::span<std::string_view const> kQuotaChangeKindNames { kQuotaChangeKinds };
constexpr std::span<std::string_view const> kAccountStateNames { kAccountStates };
constexpr std::span<std::string_view const> kEmailStartRefusalNames { kEmailStartRefusals };
constexpr std::span<std::string_view const> kServiceErrorCodeNames { kServiceErrorCodes };

template<std::uint64_t Max>
Read count(Json const& value)
{
    if (!value.is_number_integer())
        return std::unexpected(std::string("invalid type: expected an unsigned integer"));
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > Max)
            return std::unexpected(std::string("integer out of range"));
        return Json(number);
    }
    auto number = value.get<std::int64_t>();
    if (number < 0 || static_cast<std::uint64_t>(number) > Max)
        return std::unexpected(std::string("integer out of range"));
    return Json(static_cast<std::uint64_t>(number));
}

constexpr auto count64 = count<std::numeric_limits<std::uint64_t>::max()>;
constexpr auto count32 = count<std::numeric_limits<std::uint32_t>::max()>;

Read flag(Json const& value)
{
    if (!value.is_boolean())
        return std::unexpected(std::string("invalid type: expected a boolean"));
    return value;
}

Read text(Json const& value)
{
    if (!value.is_string())
        return std::unexpected(std::string("invalid type: expected a string"));
    return value;
}

Read reference(Json const& value)
{
    auto read = read_opaque_ref(value);
    if (!read)
        return std::unexpected(read.error());
    return Json(std::move(*read));
}

enum class Presence {
    Required, // present and not null
    Optional, // missing or null reads as absent
    KeyRequired, // the key must be there; null reads as absent
};

// One field of a record: its key, its presence rule, and how a value that
// is not null is read into its written form.
struct Field {
    std::string_view key;
    Presence presence;
    Read (*read)(Json const&);
};

enum class UnknownKeys { Fail, Skip };

// Reads a record in either of its shapes into its written object form.
Read read_record(Json const& value, std::span<Field const> fields, UnknownKeys unknown = UnknownKeys::Fail)
{
    std::vector<std::optional<Json>> read(fields.size());
    auto read_one = [&](std::size_t i, Json const& item) -> std::expected<void, std::string> {
        auto const& field = fields[i];
        if (item.is_null()) {
            if (field.presence == Presence::Required)
                return std::unexpected("invalid type: null for `" + std::string(field.key) + "`");
            read[i] = Json(nullptr);
            return {};
        }
        auto done = field.read(item);
        if (!done)
            return std::unexpected("`" + std::string(field.key) + "`: " + done.error());
        read[i] = std::move(*done);
        return {};
    };
    if (value.is_array()) {
        if (value.size() < fields.size())
            return std::unexpected("missing field `" + std::string(fields[value.size()].key) + "`");
        if (value.size() > fields.size())
            return std::unexpected(std::string("trailing elements"));
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (auto done = read_one(i, value[i]); !done)
                return std::unexpected(done.error());
    } else if (value.is_object()) {
        for (auto const& [key, item] : value.items()) {
            std::size_t i = 0;
            while (i < fields.size() && fields[i].key != key)
                ++i;
            if (i == fields.size()) {
                if (unknown == UnknownKeys::Skip)
                    continue;
                return std::unexpected("unknown field `" + key + "`");
            }
            if (read[i])
                return std::unexpected("duplicate field `" + key + "`");
            if (auto done = read_one(i, item); !done)
                return std::unexpected(done.error());
        }
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!read[i] && fields[i].presence != Presence::Optional)
                return std::unexpected("missing field `" + std::string(fields[i].key) + "`");
    } else {
        return std::unexpected(std::string("invalid type: expected a record"));
    }
    Json out = Json::object();
    for (std::size_t i = 0; i < fields.size(); ++i)
        out[std::string(fields[i].key)] = read[i] ? std::move(*read[i]) : Json(nullptr);
    return out;
}

Read home_relay_note(Json const& value)
{
    static constexpr std::array<Field, 1> kFields { { { "same_account", Presence::Required, flag } } };
    return read_record(value, kFields);
}

Read scheduled_limit(Json const& value)
{
    static constexpr std::array<Field, 2> kFields { {
        { "limit_bytes", Presence::Required, count64 },
        { "effective_utc_day", Presence::Required, count64 },
    } };
    return read_record(value, kFields);
}

Read quota_change_notice(Json const& value)
{
    static constexpr std::array<Field, 7> kFields { {
        { "notice_ref", Presence::Required, reference },
        { "kind", Presence::Required, spelling_of<kQuotaChangeKindNames> },
        { "recorded_at_unix_secs", Presence::Required, count64 },
        { "effective_utc_day", Presence::Required, count64 },
        { "limit_bytes_before", Presence::Required, count64 },
        { "limit_bytes_after", Presence::Required, count64 },
        { "quota_generation", Presence::Required, count64 },
    } };
    return read_record(value, kFields);
}

Read send_quota_snapshot(Json const& value)
{
    static constexpr std::array<Field, 8> kFields { {
        { "limit_bytes", Presence::Required, count64 },
        { "committed_bytes", Presence::Required, count64 },
        { "reserved_bytes", Presence::Required, count64 },
        { "available_bytes", Presence::Required, count64 },
        { "quota_generation", Presence::Required, count64 },
        { "policy_revision", Presence::Required, count64 },
        { "scheduled_change", Presence::Optional, scheduled_limit },
        { "last_change", Presence::Optional, quota_change_notice },
    } };
    return read_record(value, kFields);
}

Read quota_view(Json const& value)
{
    static constexpr std::array<Field, 10> kFields { {
        { "op_ref", Presence::Required, reference },
        { "net_bytes_per_copy", Presence::Required, count64 },
        { "legs_total", Presence::Required, count32 },
        { "legs_charged", Presence::Required, count32 },
        { "charged_bytes", Presence::Required, count64 },
        { "path", Presence::Required, spelling_of<kPathEvidenceNames> },
        { "wait", Presence::Optional, spelling_of<kOperationWaitNames> },
        { "resets_at_unix_secs", Presence::Optional, count64 },
        { "completed", Presence::Required, flag },
        { "via_home", Presence::Optional, home_relay_note },
    } };
    return read_record(value, kFields);
}

Read device_list(Json const& value)
{
    if (!value.is_array())
        return std::unexpected(std::string("invalid type: expected a list of devices"));
    Json out = Json::array();
    for (auto const& item : value) {
        auto device = read_service_device_summary(item);
        if (!device)
            return std::unexpected("device " + std::to_string(out.size() + 1) + ": " + device.error());
        out.push_back(std::move(*device));
    }
    return out;
}

template<typename T, std::size_t N>
T position_in(Json const& spelling, std::array<std::string_view, N> const& names)
{
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == spelling.get_ref<std::string const&>())
            return static_cast<T>(i);
    return T {};
}

}

std::string_view service_error_code_name(ServiceErrorCode code) { return kServiceErrorCodes[static_cast<std::size_t>(code)]; }

std::expected<ServiceErrorCode, std::string> read_service_error_code(Json const& value)
{
    auto index = read_enumeration(value, kServiceErrorCodes);
    if (!index)
        return std::unexpected(index.error());
    return static_cast<ServiceErrorCode>(*index);
}

std::expected<std::string, std::string> read_opaque_ref(Json const& value)
{
    if (!value.is_string())
        return std::unexpected(std::string("invalid type: expected a reference"));
    auto const& text = value.get_ref<std::string const&>();
    if (text.empty() || text.size() > 128)
        return std::unexpected(std::string("invalid reference"));
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return std::unexpected(std::string("invalid reference"));
    return text;
}

std::string_view path_evidence_name(PathEvidence path) { return kPathEvidence[static_cast<std::size_t>(path)]; }

std::string_view operation_wait_name(OperationWait wait) { return kOperationWaits[static_cast<std::size_t>(wait)]; }

Json OperationQuotaView::to_json() const
{
    Json out = Json::object();
    out["op_ref"] = op_ref;
    out["net_bytes_per_copy"] = net_bytes_per_copy;
    out["legs_total"] = legs_total;
    out["legs_charged"] = legs_charged;
    out["charged_bytes"] = charged_bytes;
    out["path"] = path_evidence_name(path);
    out["wait"] = wait ? Json(operation_wait_name(*wait)) : Json(nullptr);
    out["resets_at_unix_secs"] = resets_at_unix_secs ? Json(*resets_at_unix_secs) : Json(nullptr);
    out["completed"] = completed;
    out["via_home"] = via_home ? Json { { "same_account", via_home->same_account } } : Json(nullptr);
    return out;
}

std::expected<OperationQuotaView, std::string> read_operation_quota_view(Json const& value)
{
    auto read = quota_view(value);
    if (!read)
        return std::unexpected("operation quota view: " + read.error());
    auto const& record = *read;
    OperationQuotaView view;
    view.op_ref = record["op_ref"].get<std::string>();
    view.net_bytes_per_copy = record["net_bytes_per_copy"].get<std::uint64_t>();
    view.legs_total = record["legs_total"].get<std::uint32_t>();
    view.legs_charged = record["legs_charged"].get<std::uint32_t>();
    view.charged_bytes = record["charged_bytes"].get<std::uint64_t>();
    view.path = position_in<PathEvidence>(record["path"], kPathEvidence);
    if (!record["wait"].is_null())
        view.wait = position_in<OperationWait>(record["wait"], kOperationWaits);
    if (!record["resets_at_unix_secs"].is_null())
        view.resets_at_unix_secs = record["resets_at_unix_secs"].get<std::uint64_t>();
    view.completed = record["completed"].get<bool>();
    if (!record["via_home"].is_null())
        view.via_home = HomeRelayNote { record["via_home"]["same_account"].get<bool>() };
    return view;
}

std::expected<Json, std::string> read_service_error(Json const& value)
{
    static constexpr std::array<Field, 3> kFields { {
        { "code", Presence::Required, spelling_of<kServiceErrorCodeNames> },
        { "retry_after_secs", Presence::Optional, count32 },
        { "resets_at_unix_secs", Presence::Optional, count64 },
    } };
    return read_record(value, kFields, UnknownKeys::Skip);
}

std::expected<Json, std::string> read_account_snapshot_record(Json const& value)
{
    static constexpr std::array<Field, 12> kFields { {
        { "state", Presence::Required, spelling_of<kAccountStateNames> },
        { "masked_email", Presence::Optional, text },
        { "server_unix_secs", Presence::Required, count64 },
        { "utc_day", Presence::Required, count64 },
        { "resets_at_unix_secs", Presence::Required, count64 },
        { "daily_limit_points", Presence::Required, count64 },
        { "debited_points", Presence::Required, count64 },
        { "allocated_to_connections_points", Presence::Required, count64 },
        { "waiting_position", Presence::Optional, count32 },
        { "password_set", Presence::Required, flag },
        { "error", Presence::Optional, read_service_error },
        { "send_quota", Presence::Optional, send_quota_snapshot },
    } };
    return read_record(value, kFields, UnknownKeys::Skip);
}

std::expected<Json, std::string> read_sign_in_start(Json const& value)
{
    static constexpr std::array<Field, 3> kStarted { {
        { "expires_at_unix_secs", Presence::Required, count64 },
        { "retry_after_secs", Presence::Required, count32 },
        { "next_request_at_unix_secs", Presence::Required, count64 },
    } };
    static constexpr std::array<Field, 3> kRefused { {
        { "reason", Presence::Required, spelling_of<kEmailStartRefusalNames> },
        { "retry_after_secs", Presence::Optional, count32 },
        { "resets_at_unix_secs", Presence::Optional, count64 },
    } };
    // The variant's own fields, without `outcome`, in the value's shape.
    std::optional<Json> outcome;
    Json fields;
    if (value.is_array()) {
        if (value.empty())
            return std::unexpected(std::string("missing field `outcome`"));
        outcome = value.front();
        fields = Json(value.begin() + 1, value.end());
    } else if (value.is_object()) {
        fields = Json::object();
        for (auto const& [key, item] : value.items()) {
            if (key != "outcome") {
                fields[key] = item;
            } else if (outcome) {
                return std::unexpected(std::string("duplicate field `outcome`"));
            } else {
                outcome = item;
            }
        }
        if (!outcome)
            return std::unexpected(std::string("missing field `outcome`"));
    } else {
        return std::unexpected(std::string("invalid type: expected a sign-in start"));
    }
    if (!outcome->is_string())
        return std::unexpected(std::string("invalid type: `outcome` is not a variant name"));
    auto const& variant = outcome->get_ref<std::string const&>();
    std::span<Field const> variant_fields;
    if (variant == "started")
        variant_fields = kStarted;
    else if (variant == "refused")
        variant_fields = kRefused;
    else
        return std::unexpected("unknown variant `" + variant + "`");
    auto read = read_record(fields, variant_fields);
    if (!read)
        return read;
    Json out { { "outcome", variant } };
    for (auto& [key, item] : read->items())
        out[key] = std::move(item);
    return out;
}

std::expected<Json, std::string> read_service_device_summary(Json const& value)
{
    static constexpr std::array<Field, 7> kFields { {
        { "device_ref", Presence::Required, reference },
        { "created_at_unix_secs", Presence::Required, count64 },
        { "last_used_at_unix_secs", Presence::Required, count64 },
        { "expires_at_unix_secs", Presence::Required, count64 },
        { "is_current", Presence::Required, flag },
        { "let_in_by_you", Presence::Required, flag },
        { "join_ref", Presence::KeyRequired, reference },
    } };
    return read_record(value, kFields);
}

std::expected<Json, std::string> read_service_devices_response(Json const& value)
{
    static constexpr std::array<Field, 3> kFields { {
        { "server_unix_secs", Presence::Required, count64 },
        { "devices", Presence::Required, device_list },
        { "you_can_remove_others", Presence::Required, flag },
    } };
    return read_record(value, kFields);
}

}
