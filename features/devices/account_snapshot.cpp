#include "features/devices/account_snapshot.h"

#include <limits>
#include <optional>

namespace quillmere::features::devices {

namespace {

constexpr std::uint64_t kDaySecs = 86'400;
constexpr auto kU64 = std::numeric_limits<std::uint64_t>::max();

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

std::expected<Json, std::string> read_account_snapshot(Json const& value)
{
    auto read = read_account_snapshot_record(value);
    if (!read)
        return std::unexpected("account snapshot: " + read.error());
    auto& out = *read;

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
    return std::move(out);
}

}
