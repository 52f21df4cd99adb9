#pragma once
// The projection push: the roster and the clearances of the snapshot handed
// to the daemons that serve the owner's linked devices. Targets are the
// daemons reporting an active device, most recently seen first, remembered
// for 60 s; a background push skips a daemon that already took the same
// payload within 300 s.

#include "common/clock.h"
#include "common/json.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/registry.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::daemon_link {

using common::Json;

// SipHash-1-3, all-zero key, 64-bit result: in-memory change detection only.
std::uint64_t siphash13(std::string_view bytes);

enum class ProjectionPushBasis { OwnerDevices, Fallback };

struct OwnerDeviceReach {
    bool has_active_device { false };
    std::optional<std::int64_t> latest_seen_at;
};
OwnerDeviceReach owner_device_reach(Json const& answer);

struct PushReceipt {
    std::uint64_t digest { 0 };
    std::chrono::steady_clock::time_point at;
};

// Left by a background push to remembered targets after which no target
// was waiting for either payload: until `until`, another background push of
// the same payloads over the same registry file would ask no daemon and post
// nothing, so none is started. A push to fallback targets leaves none, as
// the next push sweeps the daemons again.
struct QuietPush {
    std::array<std::uint64_t, 2> digests {}; // roster, clearances
    std::optional<std::uint64_t> registry_fingerprint;
    std::chrono::steady_clock::time_point until;
};

struct ProjectionPushMemo {
    std::optional<std::uint64_t> registry_fingerprint;
    std::optional<std::pair<std::vector<std::string>, std::chrono::steady_clock::time_point>> resolved_targets;
    std::map<std::string, std::map<std::string, PushReceipt>> receipts; // kind -> orvik id -> receipt
    std::optional<QuietPush> quiet; // dropped by a new sweep and by any post not accepted
};

// The memo and its lock; one per process, or one per test.
struct PushMemory {
    std::mutex lock;
    ProjectionPushMemo memo;
};
PushMemory& projection_push_memory();

std::vector<std::string> resolve_projection_push_targets(std::vector<std::pair<std::string, OwnerDeviceReach>> const& reaches);

struct PushTargets {
    std::vector<RegistryRecord> records;
    ProjectionPushBasis basis { ProjectionPushBasis::Fallback };
    // When the remembered resolution these targets came from was made;
    // nothing for targets no resolution remembers (a fallback).
    std::optional<std::chrono::steady_clock::time_point> resolved_at;
};
std::expected<PushTargets, std::string> projection_push_records(PushMemory& memory = projection_push_memory(),
                                                                common::Clock const& clock = common::system_clock());

struct ProjectionPostResult {
    std::optional<std::string> orvik_id;
    bool accepted { false };
};

// A kind's payload travels as its compact JSON text, written once with the
// snapshot's answer.
std::uint64_t projection_payload_digest(std::string_view kind, std::string_view payload);
std::vector<RegistryRecord> projection_pending_targets(ProjectionPushMemo const& memo, std::string_view kind,
                                                       std::uint64_t digest, std::vector<RegistryRecord> const& targets,
                                                       std::chrono::steady_clock::time_point now);
std::vector<ProjectionPostResult> post_projection_kind(std::vector<RegistryRecord> const& targets, std::string_view kind,
                                                       std::string_view payload, std::uint64_t as_of, bool manual);
void settle_projection_receipts(PushMemory& memory, std::string_view kind,
                                std::vector<ProjectionPostResult> const& results, std::uint64_t digest,
                                common::Clock const& clock = common::system_clock());

// The two payloads of a snapshot, in push order: roster, clearances.
using ProjectionPayloads = std::array<std::pair<std::string, std::string>, 2>;
ProjectionPayloads projection_payloads(SnapshotListTexts lists);
ProjectionPayloads projection_payloads(ProjectionSnapshot const& snapshot);

// The orviks.json fingerprint the target memory is tied to: modification
// time and size.
std::optional<std::uint64_t> registry_fingerprint(std::filesystem::path const& root);

// Background push: copies what it needs, starts its thread and returns;
// starts nothing while the memory's quiet push covers these payloads.
void push_projection_to_daemon(ProjectionPayloads payloads, PushMemory& memory = projection_push_memory(),
                               common::Clock const& clock = common::system_clock());
// Whether a background push of `payloads` would post nothing now.
bool projection_push_is_quiet(ProjectionPayloads const& payloads, PushMemory& memory,
                              common::Clock const& clock);
// The background thread's work, on the caller's thread (the thread body).
void push_projection_background(ProjectionPayloads payloads, std::uint64_t as_of,
                                PushMemory& memory = projection_push_memory(),
                                common::Clock const& clock = common::system_clock());
// Manual push: posts to every target and answers how it went.
Json push_projection_now(ProjectionSnapshot const& snapshot, PushMemory& memory = projection_push_memory(),
                         common::Clock const& clock = common::system_clock());

}
