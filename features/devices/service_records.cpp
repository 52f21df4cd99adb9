#include "features/devices/service_records.h"

#include <array>
#include <functional>
#include <limits>
#include <set>
#include <vector>

namespace quillmere::features::devices {

namespace {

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

// The position of the value's spelling in `names`.
template<std::size_t N>
std::expected<std::size_t, std::string> read_enumeration(Json const& value, std::array<std::string_view, N> const& names)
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
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == spelling)
            return i;
    return std::unexpected("unknown variant `" + std::string(spelling) + "`");
}

std::expected<std::uint64_t, std::string> read_count(Json const& value, std::uint64_t max)
{
    if (!value.is_number_integer())
        return std::unexpected(std::string("invalid type: expected an unsigned integer"));
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > max)
            return std::unexpected(std::string("integer out of range"));
        return number;
    }
    auto number = value.get<std::int64_t>();
    if (number < 0 || static_cast<std::uint64_t>(number) > max)
        return std::unexpected(std::string("integer out of range"));
    return static_cast<std::uint64_t>(number);
}

std::expected<bool, std::string> read_flag(Json const& value)
{
    if (!value.is_boolean())
        return std::unexpected(std::string("invalid type: expected a boolean"));
    return value.get<bool>();
}

std::expected<std::string, std::string> read_reference(Json const& value)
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

// One field of a record: its key, whether it must be there, and how its
// (non-null) value is read into the record under construction.
struct Field {
    std::string_view key;
    bool required;
    std::function<std::expected<void, std::string>(Json const&)> read;
};

// Reads a record in either of its shapes: an object walked entry by entry
// (unknown keys fail), or an array holding every field in order.
std::expected<void, std::string> read_record(Json const& value, std::vector<Field> const& fields)
{
    auto read_one = [](Field const& field, Json const& item) -> std::expected<void, std::string> {
        if (item.is_null()) {
            if (field.required)
                return std::unexpected("invalid type: null for `" + std::string(field.key) + "`");
            return {};
        }
        if (auto done = field.read(item); !done)
            return std::unexpected("`" + std::string(field.key) + "`: " + done.error());
        return {};
    };
    if (value.is_array()) {
        if (value.size() < fields.size())
            return std::unexpected("missing field `" + std::string(fields[value.size()].key) + "`");
        if (value.size() > fields.size())
            return std::unexpected(std::string("trailing elements"));
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (auto done = read_one(fields[i], value[i]); !done)
                return done;
        return {};
    }
    if (!value.is_object())
        return std::unexpected(std::string("invalid type: expected a record"));
    std::set<std::string_view> seen;
    for (auto const& [key, item] : value.items()) {
        Field const* field = nullptr;
        for (auto const& candidate : fields)
            if (candidate.key == key)
                field = &candidate;
        if (!field)
            return std::unexpected("unknown field `" + key + "`");
        if (!seen.insert(field->key).second)
            return std::unexpected("duplicate field `" + key + "`");
        if (auto done = read_one(*field, item); !done)
            return done;
    }
    for (auto const& field : fields)
        if (field.required && !seen.contains(field.key))
            return std::unexpected("missing field `" + std::string(field.key) + "`");
    return {};
}

template<typename T>
std::function<std::expected<void, std::string>(Json const&)> into(T& target,
                                                                  std::function<std::expected<T, std::string>(Json const&)> reader)
{
    return [&target, reader = std::move(reader)](Json const& item) -> std::expected<void, std::string> {
        auto read = reader(item);
        if (!read)
            return std::unexpected(read.error());
        target = std::move(*read);
        return {};
    };
}

auto count_of(std::uint64_t max)
{
    return [max](Json const& item) { return read_count(item, max); };
}

std::expected<HomeRelayNote, std::string> read_home_relay_note(Json const& value)
{
    HomeRelayNote note;
    auto done = read_record(value, { { "same_account", true, into<bool>(note.same_account, read_flag) } });
    if (!done)
        return std::unexpected(done.error());
    return note;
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
    constexpr auto u64 = std::numeric_limits<std::uint64_t>::max();
    constexpr auto u32 = std::numeric_limits<std::uint32_t>::max();
    OperationQuotaView view;
    std::uint64_t legs_total = 0;
    std::uint64_t legs_charged = 0;
    std::optional<std::uint64_t> resets_at;
    std::optional<OperationWait> wait;
    std::optional<HomeRelayNote> via_home;
    auto path = [&view](Json const& item) -> std::expected<void, std::string> {
        auto index = read_enumeration(item, kPathEvidence);
        if (!index)
            return std::unexpected(index.error());
        view.path = static_cast<PathEvidence>(*index);
        return {};
    };
    auto wait_field = [&wait](Json const& item) -> std::expected<void, std::string> {
        auto index = read_enumeration(item, kOperationWaits);
        if (!index)
            return std::unexpected(index.error());
        wait = static_cast<OperationWait>(*index);
        return {};
    };
    auto done = read_record(
        value, {
                   { "op_ref", true, into<std::string>(view.op_ref, read_reference) },
                   { "net_bytes_per_copy", true, into<std::uint64_t>(view.net_bytes_per_copy, count_of(u64)) },
                   { "legs_total", true, into<std::uint64_t>(legs_total, count_of(u32)) },
                   { "legs_charged", true, into<std::uint64_t>(legs_charged, count_of(u32)) },
                   { "charged_bytes", true, into<std::uint64_t>(view.charged_bytes, count_of(u64)) },
                   { "path", true, path },
                   { "wait", false, wait_field },
                   { "resets_at_unix_secs", false,
                     into<std::optional<std::uint64_t>>(resets_at, [](Json const& item) -> std::expected<std::optional<std::uint64_t>, std::string> {
                         auto count = read_count(item, std::numeric_limits<std::uint64_t>::max());
                         if (!count)
                             return std::unexpected(count.error());
                         return std::optional(*count);
                     }) },
                   { "completed", true, into<bool>(view.completed, read_flag) },
                   { "via_home", false,
                     into<std::optional<HomeRelayNote>>(via_home, [](Json const& item) -> std::expected<std::optional<HomeRelayNote>, std::string> {
                         auto note = read_home_relay_note(item);
                         if (!note)
                             return std::unexpected(note.error());
                         return std::optional(*note);
                     }) },
               });
    if (!done)
        return std::unexpected("operation quota view: " + done.error());
    view.legs_total = static_cast<std::uint32_t>(legs_total);
    view.legs_charged = static_cast<std::uint32_t>(legs_charged);
    view.wait = wait;
    view.resets_at_unix_secs = resets_at;
    view.via_home = via_home;
    return view;
}

}
