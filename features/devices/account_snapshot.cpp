#include "features/devices/account_snapshot.h"
#include "features/devices/service_records.h"

#include <array>
#include <limits>
#include <optional>
#include <string_view>

namespace quillmere::features::devices {

namespace {

constexpr std::uint64_t kDaySecs = 86'400;

using Read = std::expected<Json, std::string>;

bool absent(Json const& object, char const* key) { return !object.contains(key) || object.at(key).is_null(); }

// An unsigned count of the given width, or the reason it is not one.
std::expected<std::uint64_t, std::string> count_at(Json const& object, char const* key, std::uint64_t max)
{
    if (absent(object, key))
        return std::unexpected(std::string("missing field `") + key + "`");
    auto const& value = object.at(key);
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max)
        return std::unexpected(std::string("invalid value for `") + key + "`");
    return value.get<std::uint64_t>();
}

constexpr auto kU64 = std::numeric_limits<std::uint64_t>::max();
constexpr auto kU32 = std::numeric_limits<std::uint32_t>::max();

// An opaque reference of the service: 1 to 128 letters, digits, "-" or "_".
bool opaque_ref(Json const& value)
{
    if (!value.is_string())
        return false;
    auto const& text = value.get_ref<std::string const&>();
    if (text.empty() || text.size() > 128)
        return false;
    for (unsigned char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

bool only_keys(Json const& object, std::initializer_list<std::string_view> keys)
{
    for (auto const& [key, value] : object.items()) {
        bool known = false;
        for (auto one : keys)
            known = known || key == one;
        if (!known)
            return false;
    }
    return true;
}

constexpr std::array kStates { "signed_out", "waitlisted", "active", "suspended", "closed", "unavailable",
                               "recovery_required" };
constexpr std::array kChangeKinds { "raised", "lowering_scheduled", "lowering_cancelled", "lowered", "reset" };

template<std::size_t N>
bool one_of(Json const& value, std::array<char const*, N> const& words)
{
    if (!value.is_string())
        return false;
    for (auto word : words)
        if (value.get_ref<std::string const&>() == word)
            return true;
    return false;
}

Read read_scheduled(Json const& value)
{
    if (!value.is_object() || !only_keys(value, { "limit_bytes", "effective_utc_day" }))
        return std::unexpected("invalid scheduled change");
    auto limit = count_at(value, "limit_bytes", kU64);
    auto day = count_at(value, "effective_utc_day", kU64);
    if (!limit || !day)
        return std::unexpected(!limit ? limit.error() : day.error());
    return Json { { "limit_bytes", *limit }, { "effective_utc_day", *day } };
}

Read read_notice(Json const& value)
{
    constexpr std::array kCounts { "recorded_at_unix_secs", "effective_utc_day", "limit_bytes_before",
                                   "limit_bytes_after", "quota_generation" };
    if (!value.is_object()
        || !only_keys(value, { "notice_ref", "kind", kCounts[0], kCounts[1], kCounts[2], kCounts[3], kCounts[4] }))
        return std::unexpected("invalid change notice");
    if (!value.contains("notice_ref") || !opaque_ref(value.at("notice_ref")))
        return std::unexpected("invalid reference");
    if (!value.contains("kind") || !one_of(value.at("kind"), kChangeKinds))
        return std::unexpected("invalid value for `kind`");
    Json out { { "notice_ref", value.at("notice_ref") }, { "kind", value.at("kind") } };
    for (auto key : kCounts) {
        auto count = count_at(value, key, kU64);
        if (!count)
            return std::unexpected(count.error());
        out[key] = *count;
    }
    return out;
}

Read read_send_quota(Json const& value)
{
    constexpr std::array kCounts { "limit_bytes", "committed_bytes", "reserved_bytes", "available_bytes",
                                   "quota_generation", "policy_revision" };
    if (!value.is_object()
        || !only_keys(value, { kCounts[0], kCounts[1], kCounts[2], kCounts[3], kCounts[4], kCounts[5],
                               "scheduled_change", "last_change" }))
        return std::unexpected("invalid sending allowance");
    Json out = Json::object();
    for (auto key : kCounts) {
        auto count = count_at(value, key, kU64);
        if (!count)
            return std::unexpected(count.error());
        out[key] = *count;
    }
    out["scheduled_change"] = nullptr;
    if (!absent(value, "scheduled_change")) {
        auto scheduled = read_scheduled(value.at("scheduled_change"));
        if (!scheduled)
            return scheduled;
        out["scheduled_change"] = std::move(*scheduled);
    }
    out["last_change"] = nullptr;
    if (!absent(value, "last_change")) {
        auto notice = read_notice(value.at("last_change"));
        if (!notice)
            return notice;
        out["last_change"] = std::move(*notice);
    }
    return out;
}

// The notice as the owner should see it on `day`, or nothing.
std::optional<Json> notice_visible_on(Json notice, std::uint64_t day)
{
    auto const kind = notice.at("kind").get<std::string>();
    auto const effective = notice.at("effective_utc_day").get<std::uint64_t>();
    if (kind == "lowering_scheduled") {
        auto recorded_day = notice.at("recorded_at_unix_secs").get<std::uint64_t>() / kDaySecs;
        if (recorded_day <= day && day < effective)
            return notice;
        if (day == effective) {
            notice["kind"] = "lowered";
            return notice;
        }
        return std::nullopt;
    }
    if (day == effective)
        return notice;
    return std::nullopt;
}

}

Read read_service_error(Json const& value)
{
    if (!value.is_object() || !value.contains("code"))
        return std::unexpected("invalid service error");
    auto code = read_service_error_code(value.at("code"));
    if (!code)
        return std::unexpected(code.error());
    Json out { { "code", std::string(service_error_code_name(*code)) }, { "retry_after_secs", nullptr },
               { "resets_at_unix_secs", nullptr } };
    if (!absent(value, "retry_after_secs")) {
        auto wait = count_at(value, "retry_after_secs", kU32);
        if (!wait)
            return std::unexpected(wait.error());
        out["retry_after_secs"] = *wait;
    }
    if (!absent(value, "resets_at_unix_secs")) {
        auto resets = count_at(value, "resets_at_unix_secs", kU64);
        if (!resets)
            return std::unexpected(resets.error());
        out["resets_at_unix_secs"] = *resets;
    }
    return out;
}

bool send_quota_valid_on(Json const& quota, std::uint64_t utc_day)
{
    auto const limit = quota.at("limit_bytes").get<std::uint64_t>();
    auto const committed = quota.at("committed_bytes").get<std::uint64_t>();
    auto const reserved = quota.at("reserved_bytes").get<std::uint64_t>();
    if (committed > kU64 - reserved)
        return false;
    if (committed + reserved > limit || quota.at("available_bytes").get<std::uint64_t>() != limit - committed - reserved)
        return false;
    auto const& scheduled = quota.at("scheduled_change");
    if (!scheduled.is_null()
        && (scheduled.at("effective_utc_day").get<std::uint64_t>() <= utc_day
            || scheduled.at("limit_bytes").get<std::uint64_t>() >= limit))
        return false;
    auto const& notice = quota.at("last_change");
    if (!notice.is_null()) {
        auto visible = notice_visible_on(notice, utc_day);
        if (!visible || *visible != notice)
            return false;
    }
    return true;
}

Read read_account_snapshot(Json const& value)
{
    if (!value.is_object())
        return std::unexpected("invalid account snapshot");
    if (!value.contains("state") || value.at("state").is_null())
        return std::unexpected("missing field `state`");
    if (!one_of(value.at("state"), kStates))
        return std::unexpected("invalid value for `state`");
    Json out { { "state", value.at("state") } };
    out["masked_email"] = nullptr;
    if (!absent(value, "masked_email")) {
        if (!value.at("masked_email").is_string())
            return std::unexpected("invalid value for `masked_email`");
        out["masked_email"] = value.at("masked_email");
    }
    for (auto key : { "server_unix_secs", "utc_day", "resets_at_unix_secs", "daily_limit_points", "debited_points",
                      "allocated_to_connections_points" }) {
        auto count = count_at(value, key, kU64);
        if (!count)
            return std::unexpected(count.error());
        out[key] = *count;
    }
    out["waiting_position"] = nullptr;
    if (!absent(value, "waiting_position")) {
        auto place = count_at(value, "waiting_position", kU32);
        if (!place)
            return std::unexpected(place.error());
        out["waiting_position"] = *place;
    }
    if (!value.contains("password_set") || !value.at("password_set").is_boolean())
        return std::unexpected(value.contains("password_set") ? "invalid value for `password_set`"
                                                              : "missing field `password_set`");
    out["password_set"] = value.at("password_set");
    out["error"] = nullptr;
    if (!absent(value, "error")) {
        auto error = read_service_error(value.at("error"));
        if (!error)
            return error;
        out["error"] = std::move(*error);
    }
    out["send_quota"] = nullptr;
    if (!absent(value, "send_quota")) {
        auto quota = read_send_quota(value.at("send_quota"));
        if (!quota)
            return quota;
        out["send_quota"] = std::move(*quota);
    }

    // A snapshot that contradicts itself is not the account's state.
    if (out["password_set"] == true && out["masked_email"].is_null())
        return std::unexpected("a password without an address");
    if (!out["waiting_position"].is_null()
        && (out["waiting_position"].get<std::uint64_t>() < 1 || out["state"] != "waitlisted"))
        return std::unexpected("a waiting place outside the waiting list");

    // An allowance that does not hold together is dropped, never shown in part.
    if (!out["send_quota"].is_null()) {
        auto const day = out["utc_day"].get<std::uint64_t>();
        bool const next_midnight = day < kU64 / kDaySecs && out["resets_at_unix_secs"] == (day + 1) * kDaySecs;
        if (out["state"] != "active" || !next_midnight || !send_quota_valid_on(out["send_quota"], day))
            out["send_quota"] = nullptr;
    }
    return out;
}

}
