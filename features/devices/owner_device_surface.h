#pragma once
// The owner's phones as one surface: every daemon keeps its own list of the
// phones linked to its orvik, and `desktop_owner_device_list` turns them
// into one row per phone. One orvik is read in full (the primary, whose
// daemon most recently saw an active phone), the other phone-holding orviks
// briefly, the rows merged by phone id (a revoked or refused row outranks a
// fine one, a later sighting an earlier one), the pending pairing requests
// taken from the pairing authority, and, on request, the first-use records
// of the remaining orviks folded in. Only the primary read may start a
// resting runtime.

#include "features/devices/pairing_authority.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::features::devices {

struct OwnerDeviceSurfaceLimits {
    std::chrono::milliseconds primary { 3000 };
    std::chrono::milliseconds side_window { 1200 };
    std::chrono::milliseconds side_read { 400 };
    std::chrono::milliseconds extra_budget { 3000 };
    std::chrono::milliseconds extra_read { 1000 };
    std::size_t extra_threads { 4 };
};

struct OwnerDeviceSurfaceRecords {
    RegistryRecord primary;
    std::vector<RegistryRecord> others; // push order
    PairingEnvelope envelope;
};

std::expected<OwnerDeviceSurfaceRecords, std::string> records_for_owner_device_surface();

// (class, last seen): revoked 2, refused by the home channel 1, else 0; last
// seen only when a positive 64-bit integer.
std::pair<int, std::optional<std::int64_t>> owner_device_row_rank(Json const& row);

void merge_owner_device_surface(Json& primary, std::vector<Json> const& sides);

std::vector<Json> owner_device_surface_side_reads(std::vector<RegistryRecord> const& others,
                                                  std::chrono::steady_clock::time_point deadline,
                                                  std::chrono::milliseconds per_read = std::chrono::milliseconds(400));

bool owner_device_wants_teammate_reads(bool teammates, Json const& answer);

std::vector<RegistryRecord> owner_device_first_use_extra_records(std::vector<RegistryRecord> const& registry,
                                                                 std::set<std::string> const& read_ids);
// In the order of the records; failures dropped.
std::vector<Json> owner_device_first_use_extra_reads(std::vector<RegistryRecord> const& records,
                                                     OwnerDeviceSurfaceLimits const& limits = {});

struct OwnerDeviceListFlags {
    bool start_allowed { false };
    bool relaunch_granted { false };
    bool teammates { false };
};

// The blocking work of the list, from the primary read on.
std::expected<Json, RuntimeSurfaceError> owner_device_list_work(OwnerDeviceSurfaceRecords const& records,
                                                                OwnerDeviceListFlags flags,
                                                                OwnerDeviceSurfaceLimits const& limits = {});

}
