/*
 * Builds one phone list out of several daemons' answers. The primary is read first and its failure
 * ends the call; the others are then read in turn within a time window, and their rows are merged
 * into the primary answer by phone id before the pairing envelope is applied. If teammates are
 * wanted and a merged row holds a record with home transport, further registry orviks are read in
 * parallel, and those answers go to the first-use fold instead of the row merge. Every answer is
 * annotated with its orvik's id before it is merged or folded.
 */
#include "features/devices/owner_device_surface.h"
#include "features/devices/home_first_use.h"
#include "daemon_link/projection_push.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/transport.h"
#include "runtime/acquisition.h"
#include "runtime/relaunch.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <thread>

#include <unordered_map>
namespace quillmere::features::devices {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char const* kListRoute = "/api/v1/owner-device/list";

std::string trimmed_id(RegistryRecord const& record)
{
    return record.orvik_id ? std::string(daemon_link::trim_unicode(*record.orvik_id)) : std::string();
}

bool is_text(Json const& row, char const* key)
{
    auto found = row.find(key);
    return found != row.end() && found->is_string();
}

bool status_is(Json const& row, std::string_view status)
{
    auto found = row.find("status");
    return found != row.end() && found->is_string() && found->get_ref<std::string const&>() == status;
}

// The class decides first, then the later time, and a known time beats none: {1, none} beats {0,
// 900}. A full tie is false, so the row already in the list stays.
bool outranks(std::pair<int, std::optional<std::int64_t>> const& incoming,
              std::pair<int, std::optional<std::int64_t>> const& existing)
{
    if (incoming.first != existing.first)
        return incoming.first > existing.first;
    if (!incoming.second)
        return false;
    return !existing.second || *incoming.second > *existing.second;
}

}

// Without a usable push order the pairing authority stands alone as primary, and failing to find
// it is an error. With a usable order the same failure just makes the envelope unknown.
std::expected<OwnerDeviceSurfaceRecords, std::string> records_for_owner_device_surface()
{
    auto order = daemon_link::projection_push_records();
    // The test for an empty order also guards front() and begin() + 1 below.
    if (!order || order->basis == daemon_link::ProjectionPushBasis::Fallback || order->records.empty()) {
        auto authority = record_for_pairing_authority();
        if (!authority)
            return std::unexpected(authority.error());
        return OwnerDeviceSurfaceRecords { std::move(*authority), {}, PairingEnvelopeSame {} };
    }
    OwnerDeviceSurfaceRecords records;
    records.primary = order->records.front();
    records.others.assign(order->records.begin() + 1, order->records.end());
    auto authority = record_for_pairing_authority();
    if (!authority)
        records.envelope = PairingEnvelopeUnknown {};
    else if (same_daemon(*authority, records.primary))
        records.envelope = PairingEnvelopeSame {};
    else
        records.envelope = PairingEnvelopeOther { std::move(*authority) };
    return records;
}

// Class 2 is revoked, 1 a relay endpoint mismatch, 0 the rest. A revoked row without a time, {2,
// none}, therefore wins over an active one seen at 1700, {0, 1700}.
std::pair<int, std::optional<std::int64_t>> owner_device_row_rank(Json const& row)
{
    int rank_class = 0;
    if (status_is(row, "revoked"))
        rank_class = 2;
    else if (auto refusal = row.find("home_channel_refusal");
             refusal != row.end() && refusal->is_string() && *refusal == "home_relay_endpoint_mismatch")
        rank_class = 1;
    std::optional<std::int64_t> seen;
    if (auto value = row.find("last_seen_at"); value != row.end()) {
        // Zero, negative and too large values count as no time. Signed and unsigned numbers are
        // tested apart so that the cast below stays in range.
        if (value->is_number_integer() && !value->is_number_unsigned() && value->get<std::int64_t>() > 0)
            seen = value->get<std::int64_t>();
        else if (value->is_number_unsigned()
                 && value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 && value->get<std::uint64_t>() > 0)
            seen = static_cast<std::int64_t>(value->get<std::uint64_t>());
    }
    return { rank_class, seen };
}

void merge_owner_device_surface(Json& primary, std::vector<Json> const& sides)
{
    bool any_side_rows = std::ranges::any_of(sides, [](Json const& side) {
        auto rows = owner_device_rows(side);
        return rows && !rows->empty();
    });
    // The primary answer then keeps its own rows and counts untouched.
    if (!any_side_rows)
        return;
    auto own = owner_device_rows(primary);
    // A copy: the primary answer is not changed until all sides are merged and a place to write
    // them is found.
    Json merged = own ? *own : Json::array();
    // Where each phone id first stands in the merged rows: a lookup per side
    // row instead of a walk over every row kept so far.
    std::unordered_map<std::string, std::size_t> at;
    // Rows without a text id stay in the list but are not matched. If an id occurs twice here, the
    // first row is the one that side rows merge into.
    for (std::size_t i = 0; i < merged.size(); ++i)
        if (merged[i].is_object() && is_text(merged[i], "id"))
            at.try_emplace(merged[i]["id"].get<std::string>(), i);
    for (auto const& side : sides) {
        auto rows = owner_device_rows(side);
        if (!rows)
            continue;
        for (auto const& row : *rows) {
            if (!row.is_object() || !is_text(row, "id"))
                continue;
            // One call both looks the id up and claims it. The size before the push is the index
            // the new row will get.
            auto [place, added] = at.try_emplace(row["id"].get<std::string>(), merged.size());
            if (added) {
                merged.push_back(row);
                continue;
            }
            // Taken anew from the index for each row, because a push_back may move the array and
            // leave older iterators dangling.
            auto existing = merged.begin() + static_cast<std::ptrdiff_t>(place->second);
            // Joined before the row may be replaced, since the replacement would drop the existing
            // row's map. The union is then written to whichever row won.
            auto joined = home_first_use_by_orvik_union(*existing, row);
            if (outranks(owner_device_row_rank(row), owner_device_row_rank(*existing)))
                *existing = row;
            if (joined && existing->is_object())
                (*existing)["home_first_use_by_orvik"] = std::move(*joined);
        }
    }
    std::int64_t active = 0;
    std::int64_t revoked = 0;
    for (auto const& row : merged) {
        if (!row.is_object())
            continue;
        // A bool adds 1 or 0, and a row with some other status counts in neither sum.
        active += status_is(row, "active");
        revoked += status_is(row, "revoked");
    }
    if (!primary.is_object())
        return;
    auto data = primary.find("data");
    Json& target = data != primary.end() ? *data : primary;
    if (!target.is_object())
        return;
    target["devices"] = std::move(merged);
    target["active_count"] = active;
    target["revoked_count"] = revoked;
}

std::vector<Json> owner_device_surface_side_reads(std::vector<RegistryRecord> const& others, Clock::time_point deadline,
                                                  std::chrono::milliseconds per_read)
{
    std::vector<Json> answers;
    for (auto const& record : others) {
        // A read starts only if its full limit still fits. With 2000 ms to go and 1500 ms per
        // read, a first read that takes 600 ms leaves 1400, and the loop ends.
        if (deadline - Clock::now() < per_read)
            break;
        auto answer = daemon_link::request_system_json_typed_with(record, "GET", kListRoute, std::nullopt, per_read, false);
        if (!answer)
            continue;
        // Must happen here, because the collected answers no longer tell which record they came
        // from.
        annotate_home_first_use_by_orvik(*answer, record.orvik_id);
        answers.push_back(std::move(*answer));
    }
    return answers;
}

// One home record in one row is enough. Asked of the merged answer, so that a record from a side
// read counts as well.
bool owner_device_wants_teammate_reads(bool teammates, Json const& answer)
{
    if (!teammates)
        return false;
    auto rows = owner_device_rows(answer);
    if (!rows)
        return false;
    return std::ranges::any_of(*rows, [](Json const& row) {
        if (!row.is_object())
            return false;
        auto map = row.find("home_first_use_by_orvik");
        if (map == row.end() || !map->is_object())
            return false;
        return std::ranges::any_of(map->items(), [](auto const& entry) {
            auto const& record = entry.value();
            return record.is_object() && record.contains("transport_mode") && record["transport_mode"] == "home";
        });
    });
}

// The ids in read_ids must be trimmed, as the registry ids are trimmed before the comparison: " a
// " is skipped when "a" was read.
std::vector<RegistryRecord> owner_device_first_use_extra_records(std::vector<RegistryRecord> const& registry,
                                                                 std::set<std::string> const& read_ids)
{
    std::vector<RegistryRecord> out;
    for (auto const& record : registry) {
        auto id = trimmed_id(record);
        if (!record.is_archived() && !id.empty() && !read_ids.contains(id))
            out.push_back(record);
    }
    return out;
}

std::vector<Json> owner_device_first_use_extra_reads(std::vector<RegistryRecord> const& records,
                                                     OwnerDeviceSurfaceLimits const& limits)
{
    if (records.empty())
        return {};
    auto const deadline = Clock::now() + limits.extra_budget;
    std::mutex lock;
    std::size_t next = 0;
    std::vector<std::pair<std::size_t, Json>> results;
    auto worker = [&] {
        for (;;) {
            std::size_t index;
            {
                std::lock_guard held(lock);
                // Claiming an index and testing the time share one lock hold. With a budget of
                // 3000 ms and reads of 1000 ms, no read is claimed later than 2000 ms in; records
                // still unclaimed then are left out.
                if (next >= records.size() || Clock::now() + limits.extra_read > deadline)
                    return;
                index = next++;
            }
            auto answer = daemon_link::request_system_json_typed_with(records[index], "GET", kListRoute, std::nullopt,
                                                                      limits.extra_read, false);
            if (!answer)
                continue;
            annotate_home_first_use_by_orvik(*answer, records[index].orvik_id);
            std::lock_guard held(lock);
            results.emplace_back(index, std::move(*answer));
        }
    };
    {
        // Leaving this block joins the threads, so the sort below needs no lock.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < std::min(records.size(), limits.extra_threads); ++i)
            threads.emplace_back(worker);
    }
    // Reads finish in varying order; sorting by index gives the fold the order of the records.
    std::ranges::sort(results, {}, &std::pair<std::size_t, Json>::first);
    std::vector<Json> out;
    out.reserve(results.size());
    for (auto& [index, answer] : results)
        out.push_back(std::move(answer));
    return out;
}

std::expected<Json, RuntimeSurfaceError> owner_device_list_work(OwnerDeviceSurfaceRecords const& records,
                                                                OwnerDeviceListFlags flags,
                                                                OwnerDeviceSurfaceLimits const& limits)
{
    auto primary = runtime::mark_auto_relaunch(
        runtime::request_with_runtime_acquisition(records.primary, "GET", kListRoute, std::nullopt, limits.primary,
                                                  flags.start_allowed),
        flags.relaunch_granted);
    if (!primary)
        return primary;
    // Taken after the primary has answered, so a slow primary does not use up the side window.
    auto const returned = Clock::now();
    annotate_home_first_use_by_orvik(*primary, records.primary.orvik_id);
    auto sides = owner_device_surface_side_reads(records.others, returned + limits.side_window, limits.side_read);
    merge_owner_device_surface(*primary, sides);
    owner_device_pairing_envelope(*primary, records.envelope);
    if (!owner_device_wants_teammate_reads(flags.teammates, *primary))
        return primary;

    // Holds all the others, even those whose read failed or never started, so they are not asked a
    // second time.
    std::set<std::string> read_ids { trimmed_id(records.primary) };
    for (auto const& other : records.others)
        read_ids.insert(trimmed_id(other));
    auto registry = daemon_link::read_registry(daemon_link::orvik_root_dir());
    // The merged list is complete enough to return by itself, so a registry that cannot be read is
    // no error here.
    if (!registry || !*registry)
        return primary;
    auto extra = owner_device_first_use_extra_reads(owner_device_first_use_extra_records((*registry)->orviks, read_ids),
                                                    limits);
    fold_home_first_use_by_orvik(*primary, extra);
    return primary;
}

}
