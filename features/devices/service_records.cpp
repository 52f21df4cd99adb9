/*
 * Checks service records given as JSON, turns them into typed values and writes those back. A
 * record is described by a table of `Field` rows; `read_fields` runs a value through the table and
 * `read_record` writes the result as an object with all the table's keys. The `*_of` builders then
 * take the values without checking them again, so reading must come first: a builder given unread
 * JSON can throw or dereference nothing. Reading judges fields one by one; how they must fit
 * together is left to the `validate` methods.
 */
#include "features/devices/service_records.h"
#include "common/json_text.h"

#include <array>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

namespace quillmere::features::devices {

namespace {

using Read = std::expected<Json, std::string>;

// A name's position is the numeric value of its enumerator: reading casts the position to the
// enum, and naming casts the enum back to an index. A name added, removed or moved here needs the
// same change in the enum. The same holds for the tables below.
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
    // Two spellings are taken for a name: "active" and {"active": null}. {"active": 1}, {} and an
    // object with two keys fail, and so does "Active", since the comparison is exact.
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

// The names are a template argument so that each instance is a plain function, which fits the
// `read` pointer of a `Field`. The result is the bare name, so {"active": null} is written as
// "active".
template<std::span<std::string_view const> const& Names>
Read spelling_of(Json const& value)
{
    auto index = read_enumeration(value, Names);
    if (!index)
        return std::unexpected(index.error());
    return Json(Names[*index]);
}

// Named spans are needed because `spelling_of` takes a reference to a span as its template
// argument, and that must name an object with static storage. The arrays themselves have other
// types, one for each length.
constexpr std::span<std::string_view const> kPathEvidenceNames { kPathEvidence };
constexpr std::span<std::string_view const> kOperationWaitNames { kOperationWaits };
constexpr std::span<std::string_view const> kQuotaChangeKindNames { kQuotaChangeKinds };
constexpr std::span<std::string_view const> kAccountStateNames { kAccountStates };
constexpr std::span<std::string_view const> kEmailStartRefusalNames { kEmailStartRefusals };
constexpr std::span<std::string_view const> kServiceErrorCodeNames { kServiceErrorCodes };

template<std::uint64_t Max>
Read count(Json const& value)
{
    // True for signed and unsigned storage, false for a float, so 3.0 fails although it is whole.
    if (!value.is_number_integer())
        return std::unexpected(std::string("invalid type: expected an unsigned integer"));
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > Max)
            return std::unexpected(std::string("integer out of range"));
        return Json(number);
    }
    // A number can be held as signed even when it is not negative, as with a value built from an
    // int. It is written back as unsigned, so both storages give the same form. For `count32`,
    // 4294967295 passes and 4294967296 fails.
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

// An empty string passes here, unlike in `reference`.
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

// The difference shows in the object shape only. In the array shape a value has no key to leave
// out, so an element must stand there for an optional field too, null if need be.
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

// Bears on the keys of an object. An array longer than its table fails under either choice.
enum class UnknownKeys { Fail, Skip };

// The fields of a record in either of its shapes, each in its written form
// (a null one as null, an optional one missing as nothing), in the order of
// `fields`.
using ReadFields = std::expected<std::vector<std::optional<Json>>, std::string>;

// One field's value into its written form.
std::expected<void, std::string> read_field(Field const& field, Json const& item, std::optional<Json>& into)
{
    // A null is stored as a JSON null, not as nothing. `read_fields` relies on that: an empty slot
    // means the key was never seen, so a null still satisfies `KeyRequired` and still counts when
    // the key is repeated.
    if (item.is_null()) {
        if (field.presence == Presence::Required)
            return std::unexpected("invalid type: null for `" + std::string(field.key) + "`");
        into = Json(nullptr);
        return {};
    }
    auto done = field.read(item);
    // Each level puts its key in front, so a nested failure reads as a path: "`last_change`:
    // `kind`: unknown variant `x`".
    if (!done)
        return std::unexpected("`" + std::string(field.key) + "`: " + done.error());
    into = std::move(*done);
    return {};
}

ReadFields read_fields(Json const& value, std::span<Field const> fields, UnknownKeys unknown = UnknownKeys::Fail)
{
    std::vector<std::optional<Json>> read(fields.size());
    auto read_one = [&](std::size_t i, Json const& item) { return read_field(fields[i], item, read[i]); };
    // In an array the element at i belongs to `fields[i]`, so the order of a table's rows is part
    // of the format: moving a row changes what such an array means.
    if (value.is_array()) {
        // The array's length is the index of the first field it lacks: [5] read as a scheduled
        // limit names `effective_utc_day`. The check also keeps the loop below inside the array.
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
        // Runs after all keys were seen, since they may come in any order. Only an optional field
        // may still be empty here; a `KeyRequired` one without its key fails just like a required
        // one.
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!read[i] && fields[i].presence != Presence::Optional)
                return std::unexpected("missing field `" + std::string(fields[i].key) + "`");
    } else {
        return std::unexpected(std::string("invalid type: expected a record"));
    }
    return read;
}

// The same of a record seen where it stands: an object's fields found by
// their keys, each read as its tree; any other value read as its tree. It
// reads exactly when its tree reads (a failure may tell another field).
ReadFields read_fields(common::JsonValueView const& value, std::span<Field const> fields)
{
    if (!value.is_object())
        return read_fields(value.own_tree(), fields);
    std::vector<std::optional<Json>> read(fields.size());
    // Counts the table's fields that were present. Keys outside the table never come up in this
    // loop, so the count is what reveals them afterwards.
    std::size_t found = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto item = value.find(fields[i].key);
        if (!item) {
            if (fields[i].presence != Presence::Optional)
                return std::unexpected("missing field `" + std::string(fields[i].key) + "`");
            continue;
        }
        ++found;
        if (auto done = read_field(fields[i], item->own_tree(), read[i]); !done)
            return std::unexpected(done.error());
    }
    // Every key of the table was looked up, so a size beyond `found` means the object holds
    // something else. The loop never saw that key, which is why the message cannot name it. This
    // overload has no way to skip unknown keys.
    if (found != value.size())
        return std::unexpected(std::string("unknown field"));
    return read;
}

// Reads a record in either of its shapes into its written object form.
Read read_record(Json const& value, std::span<Field const> fields, UnknownKeys unknown = UnknownKeys::Fail)
{
    auto read = read_fields(value, fields, unknown);
    if (!read)
        return std::unexpected(read.error());
    Json out = Json::object();
    // Writes all keys in the table's order, a missing optional field as null, so later `at` calls
    // find each key. Both shapes end alike: [5, 20000] and the object with the same two values
    // give {"limit_bytes": 5, "effective_utc_day": 20000} as a scheduled limit.
    for (std::size_t i = 0; i < fields.size(); ++i)
        out[std::string(fields[i].key)] = (*read)[i] ? std::move(*(*read)[i]) : Json(nullptr);
    return out;
}

// One field still makes a record, so [true] and {"same_account": true} read alike, while a bare
// true fails.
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

// Serves the notice on its own and as `last_change` of a send quota. Nothing here compares the
// days or the two limits; whether the notice fits a given day is for `visible_on`.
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

// The four byte counts are read independently. That they add up is checked by
// `SendQuotaSnapshot::validate`, so a snapshot that reads is not yet a consistent one.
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

// A field read and let go: whatever it holds, or its absence, passes.
Read ignored(Json const&) { return Json(nullptr); }

// The operation quota view's fields, in their order; the second table takes
// `op_ref` as ignored.
constexpr std::array<Field, 10> kQuotaViewFields { {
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

// Copied from the first table and changed in one row, so both keep the same length and positions,
// on which `quota_view_of` depends. The ignored field may be missing from an object, but an array
// still needs an element in its place.
constexpr auto kQuotaViewFieldsRefIgnored = [] {
    auto fields = kQuotaViewFields;
    fields[0] = { "op_ref", Presence::Optional, ignored };
    return fields;
}();

// Both tables have static storage, so the span stays valid after the return.
std::span<Field const> quota_view_fields(OpRefRule op_ref)
{
    return op_ref == OpRefRule::Checked ? std::span<Field const>(kQuotaViewFields)
                                        : std::span<Field const>(kQuotaViewFieldsRefIgnored);
}

Read device_list(Json const& value)
{
    if (!value.is_array())
        return std::unexpected(std::string("invalid type: expected a list of devices"));
    Json out = Json::array();
    for (auto const& item : value) {
        auto device = read_service_device_summary(item);
        // `out` holds the devices read so far, so its size plus one is the place of the failing
        // one, counted from 1: a bad third entry gives "device 3: ...". One bad device fails the
        // whole list. An empty list passes here and is refused by
        // `ServiceDevicesResponse::validate`.
        if (!device)
            return std::unexpected("device " + std::to_string(out.size() + 1) + ": " + device.error());
        out.push_back(std::move(*device));
    }
    return out;
}

// Meant for a name that `spelling_of` has already checked against the same table. The value must
// be a string, since `get_ref` throws on another type. The fallback after the loop is the
// enumerator with value 0 and is not reached for a checked name.
template<typename T, std::size_t N>
T position_in(Json const& spelling, std::array<std::string_view, N> const& names)
{
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == spelling.get_ref<std::string const&>())
            return static_cast<T>(i);
    return T {};
}

}

// `code` must be one of the enumerators, as it indexes the table directly. The other `_name`
// functions below work the same way.
std::string_view service_error_code_name(ServiceErrorCode code) { return kServiceErrorCodes[static_cast<std::size_t>(code)]; }

std::expected<ServiceErrorCode, std::string> read_service_error_code(Json const& value)
{
    auto index = read_enumeration(value, kServiceErrorCodes);
    if (!index)
        return std::unexpected(index.error());
    return static_cast<ServiceErrorCode>(*index);
}

// Builds a reference from 1 to 128 characters out of ASCII letters, digits, '-' and '_'. 128
// characters pass, 129 and an empty text fail. The message does not repeat the refused text.
std::expected<OpaqueRef, std::string> OpaqueRef::make(std::string text)
{
    if (text.empty() || text.size() > 128)
        return std::unexpected(std::string("invalid reference"));
    // The ranges are spelled out so that the answer does not depend on the locale, as it could
    // with the character functions of the C library.
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return std::unexpected(std::string("invalid reference"));
    return OpaqueRef(std::move(text));
}

std::expected<std::string, std::string> read_opaque_ref(Json const& value)
{
    if (!value.is_string())
        return std::unexpected(std::string("invalid type: expected a reference"));
    auto read = OpaqueRef::make(value.get<std::string>());
    if (!read)
        return std::unexpected(read.error());
    return read->text();
}

std::string_view account_state_name(AccountState state) { return kAccountStates[static_cast<std::size_t>(state)]; }

std::string_view email_start_refusal_name(EmailStartRefusal reason)
{
    return kEmailStartRefusals[static_cast<std::size_t>(reason)];
}

std::string_view quota_change_kind_name(QuotaChangeKind kind) { return kQuotaChangeKinds[static_cast<std::size_t>(kind)]; }

std::string_view path_evidence_name(PathEvidence path) { return kPathEvidence[static_cast<std::size_t>(path)]; }

std::string_view operation_wait_name(OperationWait wait) { return kOperationWaits[static_cast<std::size_t>(wait)]; }

std::expected<Json, std::string> read_service_error(Json const& value)
{
    static constexpr std::array<Field, 3> kFields { {
        { "code", Presence::Required, spelling_of<kServiceErrorCodeNames> },
        { "retry_after_secs", Presence::Optional, count32 },
        { "resets_at_unix_secs", Presence::Optional, count64 },
    } };
    // Keys outside the table are dropped and do not appear in the written form. The array shape
    // gets no such leniency and must have exactly three elements.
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
    // Skipping covers this level, and `error` skips unknown keys by its own rule. `send_quota` is
    // read strictly, so an unknown key in there fails the whole snapshot.
    return read_record(value, kFields, UnknownKeys::Skip);
}

// The `outcome` picks the table for the rest, so it is split off first and the remaining fields
// are read as a record of their own. ["started", 100, 30, 90] becomes outcome "started" and [100,
// 30, 90], and is written with 100 as the expiry, 30 as the retry delay and 90 as the next request
// time.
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
        // The first element is the outcome and the rest keep their positions. With nothing after
        // the outcome this is an empty array, and the variant's first field is then reported as
        // missing.
        fields = Json(value.begin() + 1, value.end());
    } else if (value.is_object()) {
        fields = Json::object();
        // The outcome may stand anywhere among the keys, so all are gone through before the
        // variant is known. The others are copied unchecked and judged by the variant's table
        // later.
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
    // Only a bare string will do here: {"started": null}, which `read_enumeration` would take for
    // a name, is refused, and so is a null.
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
    // Unknown keys fail, so a field of the other variant is refused: a "refused" answer that
    // carries `expires_at_unix_secs` does not read.
    auto read = read_record(fields, variant_fields);
    if (!read)
        return read;
    // The outcome goes in first and the variant's fields follow in their table's order.
    Json out { { "outcome", variant } };
    for (auto& [key, item] : read->items())
        out[key] = std::move(item);
    return out;
}

// `join_ref` is the one field here that may be null but not left out, so an object without the key
// fails instead of reading as a device without a join reference.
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

// `device_list` reads the rows into their written form as part of this record, which lets
// `ServiceDevicesResponse::from_json` build them without reading them again.
std::expected<Json, std::string> read_service_devices_response(Json const& value)
{
    static constexpr std::array<Field, 3> kFields { {
        { "server_unix_secs", Presence::Required, count64 },
        { "devices", Presence::Required, device_list },
        { "you_can_remove_others", Presence::Required, flag },
    } };
    return read_record(value, kFields);
}


namespace {

// Links the seconds fields to the day fields: a day is the seconds since the Unix epoch divided by
// this. Second 172,799 lies in day 1 and second 172,800 begins day 2.
constexpr std::uint64_t kDaySecs = 86'400;

// Field values of a record already read into its written form.
std::uint64_t u64(Json const& record, char const* key) { return record.at(key).get<std::uint64_t>(); }

// An optional field: nothing when null, else what `build` makes of it.
template<typename Build>
auto maybe_of(Json const& record, char const* key, Build build) -> std::optional<std::invoke_result_t<Build, Json const&>>
{
    // `at` throws on a missing key. A record written by `read_record` has all its keys, with null
    // for what was absent, so the null check is enough.
    auto const& value = record.at(key);
    if (value.is_null())
        return std::nullopt;
    return build(value);
}

template<typename T>
std::optional<T> maybe(Json const& record, char const* key)
{
    return maybe_of(record, key, [](Json const& value) { return value.get<T>(); });
}

// The result is dereferenced unchecked, so the value must have passed `reference` before: the same
// text then passes `make` a second time.
OpaqueRef ref_of(Json const& value) { return *OpaqueRef::make(value.get<std::string>()); }

template<typename T>
Json or_null(std::optional<T> const& value)
{
    return value ? Json(*value) : Json(nullptr);
}

// The counterpart of `or_null` for types that write themselves through their own `to_json`.
template<typename T>
Json json_or_null(std::optional<T> const& value)
{
    return value ? value->to_json() : Json(nullptr);
}

ServiceError service_error_of(Json const& record)
{
    return ServiceError { position_in<ServiceErrorCode>(record.at("code"), kServiceErrorCodes),
                          maybe<std::uint32_t>(record, "retry_after_secs"), maybe<std::uint64_t>(record, "resets_at_unix_secs") };
}

QuotaChangeNotice notice_of(Json const& record)
{
    // The values go in by position. The last five are plain 64-bit counts, so two of them swapped
    // would still compile and only the meaning would be wrong.
    return QuotaChangeNotice { ref_of(record.at("notice_ref")),
                               position_in<QuotaChangeKind>(record.at("kind"), kQuotaChangeKinds),
                               u64(record, "recorded_at_unix_secs"),
                               u64(record, "effective_utc_day"),
                               u64(record, "limit_bytes_before"),
                               u64(record, "limit_bytes_after"),
                               u64(record, "quota_generation") };
}

SendQuotaSnapshot send_quota_of(Json const& record)
{
    SendQuotaSnapshot quota;
    quota.limit_bytes = u64(record, "limit_bytes");
    quota.committed_bytes = u64(record, "committed_bytes");
    quota.reserved_bytes = u64(record, "reserved_bytes");
    quota.available_bytes = u64(record, "available_bytes");
    quota.quota_generation = u64(record, "quota_generation");
    quota.policy_revision = u64(record, "policy_revision");
    quota.scheduled_change = maybe_of(record, "scheduled_change", [](Json const& scheduled) {
        return ScheduledLimit { u64(scheduled, "limit_bytes"), u64(scheduled, "effective_utc_day") };
    });
    quota.last_change = maybe_of(record, "last_change", notice_of);
    return quota;
}

ServiceDeviceSummary device_of(Json const& record)
{
    // By position again: three times in a row and then two flags, where a swap would not be
    // noticed by the compiler.
    return ServiceDeviceSummary { ref_of(record.at("device_ref")),
                                  u64(record, "created_at_unix_secs"),
                                  u64(record, "last_used_at_unix_secs"),
                                  u64(record, "expires_at_unix_secs"),
                                  record.at("is_current").get<bool>(),
                                  record.at("let_in_by_you").get<bool>(),
                                  maybe_of(record, "join_ref", ref_of) };
}

// A record read by `read` into its written form, then built by `build`.
template<typename T, typename Build>
std::expected<T, std::string> typed(Read read, Build build)
{
    // `build` runs only on a record that was read, which is what lets the builders skip their own
    // checks. A failure passes through with its text unchanged.
    if (!read)
        return std::unexpected(read.error());
    return build(*read);
}

}

namespace {

// Built from the fields as read, not from a record of them: a list of
// transfers reads one view a row.
std::expected<OperationQuotaView, std::string> quota_view_of(ReadFields const& read, OpRefRule op_ref)
{
    if (!read)
        return std::unexpected("operation quota view: " + read.error());
    auto const& fields = *read;
    // Brings the two ways of being absent together: an empty slot for a missing key and a JSON
    // null for a null one. Required fields are dereferenced directly below, because reading
    // succeeds only when they hold a value.
    auto present = [&](std::size_t i) -> Json const* {
        return fields[i] && !fields[i]->is_null() ? &*fields[i] : nullptr;
    };
    OperationQuotaView view;
    // Under the other rule slot 0 may be empty or null, so it is not touched and `view.op_ref`
    // keeps its initial value.
    if (op_ref == OpRefRule::Checked)
        view.op_ref = fields[0]->get<std::string>();
    // The numbers from here on are row positions in `kQuotaViewFields`, so 4 is `charged_bytes`
    // and 6 is `wait`. A row added or moved there has to be followed here.
    view.net_bytes_per_copy = fields[1]->get<std::uint64_t>();
    // The table read this field with `count32`, so the narrower type cannot cut the number.
    view.legs_total = fields[2]->get<std::uint32_t>();
    view.legs_charged = fields[3]->get<std::uint32_t>();
    view.charged_bytes = fields[4]->get<std::uint64_t>();
    view.path = position_in<PathEvidence>(*fields[5], kPathEvidence);
    if (auto const* wait = present(6))
        view.wait = position_in<OperationWait>(*wait, kOperationWaits);
    if (auto const* resets = present(7))
        view.resets_at_unix_secs = resets->get<std::uint64_t>();
    view.completed = fields[8]->get<bool>();
    // `home_relay_note` has already written this as an object, even when it arrived as [true], so
    // the key can be looked up.
    if (auto const* note = present(9))
        view.via_home = HomeRelayNote { note->at("same_account").get<bool>() };
    return view;
}

}

std::expected<OperationQuotaView, std::string> read_operation_quota_view(Json const& value, OpRefRule op_ref)
{
    // `op_ref` is passed twice on purpose: the table that reads the fields and the builder that
    // uses slot 0 must follow the same rule.
    return quota_view_of(read_fields(value, quota_view_fields(op_ref)), op_ref);
}

std::expected<OperationQuotaView, std::string> read_operation_quota_view(common::JsonValueView const& value,
                                                                        OpRefRule op_ref)
{
    return quota_view_of(read_fields(value, quota_view_fields(op_ref)), op_ref);
}

Json OperationQuotaView::to_json() const
{
    // `op_ref` is written on its own and `put_without_ref` then works on the same row. `take` is
    // called on the moved row, which is not to be used afterwards.
    common::RowTree row;
    row.value("op_ref", Json(op_ref));
    put_without_ref(row);
    return std::move(row).take();
}

std::expected<ServiceError, std::string> ServiceError::from_json(Json const& value)
{
    return typed<ServiceError>(read_service_error(value), service_error_of);
}

Json ServiceError::to_json() const
{
    // Absent values are written as null rather than left out, the same form reading produces, so
    // `from_json` accepts this output.
    return Json { { "code", service_error_code_name(code) }, { "retry_after_secs", or_null(retry_after_secs) },
                  { "resets_at_unix_secs", or_null(resets_at_unix_secs) } };
}

Json ScheduledLimit::to_json() const
{
    Json out = Json::object();
    out["limit_bytes"] = limit_bytes;
    out["effective_utc_day"] = effective_utc_day;
    return out;
}

std::expected<QuotaChangeNotice, std::string> QuotaChangeNotice::from_json(Json const& value)
{
    return typed<QuotaChangeNotice>(quota_change_notice(value), notice_of);
}

Json QuotaChangeNotice::to_json() const
{
    Json out = Json::object();
    out["notice_ref"] = notice_ref.text();
    out["kind"] = quota_change_kind_name(kind);
    out["recorded_at_unix_secs"] = recorded_at_unix_secs;
    out["effective_utc_day"] = effective_utc_day;
    out["limit_bytes_before"] = limit_bytes_before;
    out["limit_bytes_after"] = limit_bytes_after;
    out["quota_generation"] = quota_generation;
    return out;
}

// Gives the notice as it is to be shown on a day, or nothing. Take a lowering recorded at second
// 864,000, which is day 10, and effective on day 12: days 10 and 11 give it unchanged, day 12
// gives it as `Lowered`, and days 9 and 13 give nothing.
std::optional<QuotaChangeNotice> QuotaChangeNotice::visible_on(std::uint64_t utc_day) const
{
    if (kind == QuotaChangeKind::LoweringScheduled) {
        auto const recorded_day = recorded_at_unix_secs / kDaySecs;
        if (recorded_day <= utc_day && utc_day < effective_utc_day)
            return *this;
        if (utc_day == effective_utc_day) {
            // The kind is changed on a copy, so the stored notice stays a scheduled one and can be
            // asked about another day.
            auto lowered = *this;
            lowered.kind = QuotaChangeKind::Lowered;
            return lowered;
        }
        return std::nullopt;
    }
    // The other kinds show on their effective day alone; the day they were recorded plays no part.
    if (utc_day == effective_utc_day)
        return *this;
    return std::nullopt;
}

std::expected<SendQuotaSnapshot, std::string> SendQuotaSnapshot::from_json(Json const& value)
{
    return typed<SendQuotaSnapshot>(send_quota_snapshot(value), send_quota_of);
}

Json SendQuotaSnapshot::to_json() const
{
    Json out = Json::object();
    out["limit_bytes"] = limit_bytes;
    out["committed_bytes"] = committed_bytes;
    out["reserved_bytes"] = reserved_bytes;
    out["available_bytes"] = available_bytes;
    out["quota_generation"] = quota_generation;
    out["policy_revision"] = policy_revision;
    out["scheduled_change"] = json_or_null(scheduled_change);
    out["last_change"] = json_or_null(last_change);
    return out;
}

bool SendQuotaSnapshot::validate(std::uint64_t utc_day) const
{
    // Tests for overflow without causing it: the sum in the next check would wrap around and could
    // then look as if it were within the limit.
    if (committed_bytes > std::numeric_limits<std::uint64_t>::max() - reserved_bytes)
        return false;
    // With a limit of 100, 30 committed and 20 reserved, available must be exactly 50. The order
    // of the two halves matters: the subtraction is reached only when the sum is within the limit,
    // so it cannot go below zero.
    if (committed_bytes + reserved_bytes > limit_bytes || available_bytes != limit_bytes - committed_bytes - reserved_bytes)
        return false;
    // A scheduled change has to be a real lowering and still ahead: one that takes effect today
    // fails, and so does one with the same limit.
    if (scheduled_change && (scheduled_change->effective_utc_day <= utc_day || scheduled_change->limit_bytes >= limit_bytes))
        return false;
    if (last_change) {
        // The notice must already be in the form for this day. A `LoweringScheduled` on its
        // effective day comes back from `visible_on` as `Lowered`, differs from the stored one and
        // fails, so a snapshot for that day has to carry `Lowered` itself.
        auto visible = last_change->visible_on(utc_day);
        if (!visible || *visible != *last_change)
            return false;
    }
    return true;
}

std::expected<AccountSnapshot, std::string> AccountSnapshot::from_json(Json const& value)
{
    return typed<AccountSnapshot>(read_account_snapshot_record(value), [](Json const& record) {
        AccountSnapshot snapshot;
        snapshot.state = position_in<AccountState>(record.at("state"), kAccountStates);
        snapshot.masked_email = maybe<std::string>(record, "masked_email");
        snapshot.server_unix_secs = u64(record, "server_unix_secs");
        snapshot.utc_day = u64(record, "utc_day");
        snapshot.resets_at_unix_secs = u64(record, "resets_at_unix_secs");
        snapshot.daily_limit_points = u64(record, "daily_limit_points");
        snapshot.debited_points = u64(record, "debited_points");
        snapshot.allocated_to_connections_points = u64(record, "allocated_to_connections_points");
        snapshot.waiting_position = maybe<std::uint32_t>(record, "waiting_position");
        snapshot.password_set = record.at("password_set").get<bool>();
        // The account's table has already run the nested readers, so `error` and `send_quota`
        // stand in their written form and go straight to the builders.
        snapshot.error = maybe_of(record, "error", service_error_of);
        snapshot.send_quota = maybe_of(record, "send_quota", send_quota_of);
        return snapshot;
    });
}

Json AccountSnapshot::to_json() const
{
    Json out = Json::object();
    out["state"] = account_state_name(state);
    out["masked_email"] = or_null(masked_email);
    out["server_unix_secs"] = server_unix_secs;
    out["utc_day"] = utc_day;
    out["resets_at_unix_secs"] = resets_at_unix_secs;
    out["daily_limit_points"] = daily_limit_points;
    out["debited_points"] = debited_points;
    out["allocated_to_connections_points"] = allocated_to_connections_points;
    out["waiting_position"] = or_null(waiting_position);
    out["password_set"] = password_set;
    out["error"] = json_or_null(error);
    out["send_quota"] = json_or_null(send_quota);
    return out;
}

// An account without a send quota passes whatever its other fields say. With one, the account must
// be active, the reset must fall on the start of the next day, and the quota must hold for that
// day.
bool AccountSnapshot::validate_send_quota() const
{
    if (!send_quota)
        return true;
    // For day 20,000 the reset must be 20,001 times 86,400, which is 1,728,086,400. The bound is
    // tested first so that neither the addition nor the multiplication can wrap around.
    bool const next_midnight = utc_day < std::numeric_limits<std::uint64_t>::max() / kDaySecs - 1
                               && resets_at_unix_secs == (utc_day + 1) * kDaySecs;
    return state == AccountState::Active && next_midnight && send_quota->validate(utc_day);
}

std::expected<ServiceDeviceSummary, std::string> ServiceDeviceSummary::from_json(Json const& value)
{
    return typed<ServiceDeviceSummary>(read_service_device_summary(value), device_of);
}

Json ServiceDeviceSummary::to_json() const
{
    Json out = Json::object();
    out["device_ref"] = device_ref.text();
    out["created_at_unix_secs"] = created_at_unix_secs;
    out["last_used_at_unix_secs"] = last_used_at_unix_secs;
    out["expires_at_unix_secs"] = expires_at_unix_secs;
    out["is_current"] = is_current;
    out["let_in_by_you"] = let_in_by_you;
    // The null must be written: `join_ref` is `KeyRequired`, so an object without the key would
    // not read back.
    out["join_ref"] = join_ref ? Json(join_ref->text()) : Json(nullptr);
    return out;
}

std::expected<ServiceDevicesResponse, std::string> ServiceDevicesResponse::from_json(Json const& value)
{
    return typed<ServiceDevicesResponse>(read_service_devices_response(value), [](Json const& record) {
        ServiceDevicesResponse response;
        response.server_unix_secs = u64(record, "server_unix_secs");
        // The rows were written by `read_service_device_summary` while the response was read, so
        // `device_of` can take them as they are.
        for (auto const& device : record.at("devices"))
            response.devices.push_back(device_of(device));
        response.you_can_remove_others = record.at("you_can_remove_others").get<bool>();
        return response;
    });
}

Json ServiceDevicesResponse::to_json() const
{
    Json list = Json::array();
    for (auto const& device : devices)
        list.push_back(device.to_json());
    Json out = Json::object();
    out["server_unix_secs"] = server_unix_secs;
    out["devices"] = std::move(list);
    out["you_can_remove_others"] = you_can_remove_others;
    return out;
}

// Checks what reading cannot see: the size of the list, each device against the server's time, and
// the devices against one another.
bool ServiceDevicesResponse::validate() const
{
    // From 1 to 16 devices. An empty list could not hold the one current device that the end of
    // the method asks for.
    if (devices.empty() || devices.size() > 16)
        return false;
    std::size_t current = 0;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        auto const& device = devices[i];
        if (device.is_current)
            ++current;
        // The times must run created, last used, server time, expiry. The first three may be
        // equal, but the expiry must be later: with the server at 300, an expiry of 301 passes and
        // 300 fails. The server's own time is used, so the local clock has no say.
        if (device.created_at_unix_secs > device.last_used_at_unix_secs || device.last_used_at_unix_secs > server_unix_secs
            || server_unix_secs >= device.expires_at_unix_secs)
            return false;
        // The current device cannot be one that it let in itself.
        if (device.is_current && device.let_in_by_you)
            return false;
        // The flag and the reference go together: a device let in by you has a `join_ref`, and
        // another one has none.
        if (device.let_in_by_you != device.join_ref.has_value())
            return false;
        // Compares with the earlier devices only, which covers each pair once; 16 devices make at
        // most 120 comparisons.
        for (std::size_t j = 0; j < i; ++j) {
            if (devices[j].device_ref == device.device_ref)
                return false;
            // The presence test is needed because two empty optionals compare equal: without it, a
            // second device without a `join_ref` would be taken for a duplicate.
            if (device.join_ref && devices[j].join_ref == device.join_ref)
                return false;
        }
    }
    return current == 1;
}

}
